/*
 * Drives the leaderboard service over real loopback sockets while the tests move its clock and
 * calendar by hand. One suite runs the same posts and list reads against SQLite and Redis, and
 * checks both the HTTP status and what the weekly list holds afterwards. Two stores written here,
 * one that reports busy and one that blocks at a gate, show what a deadline does to calls that are
 * queued or already running. The last tests put a stalling relay before Redis, or call Redis
 * stores directly. Wherever a service runs, its store has to outlive it.
 */
#include "server/leaderboard/service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "leaderboard/support.hpp"
#include "platform/http.hpp"
#include "platform/net.hpp"
#include "server/leaderboard/week.hpp"
#include "server/ops/ops_endpoint.hpp"

#include <hiredis/hiredis.h>
#include <sodium.h>

namespace tambola::leaderboard {
namespace {

using nlohmann::json;
using namespace tambola::testing_support;

// The owner's secret in score() and post(). An id first posted with it is bound to it, so a test
// plays a stranger by passing any other secret.
constexpr const char* kSecret = "device-secret-0123456789";

// Builds an unsigned post in which every default is acceptable. A test can then spoil one field
// and know that the refusal came from that field.
json score(const std::string& id, std::int64_t points, const std::string& name = "Asha",
           int image = 5, const std::string& secret = kSecret) {
  return {{"hello", "leaderboard_values"},
          {"id", id},
          {"name", name},
          {"image", image},
          {"points", points},
          {"secret", secret}};
}

// The service on a real loopback port, driven on the manual clock, with the store the test is
// given: SQLite in a temporary folder or a redis-server of the test's own.
class ServiceTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // For a parameterised test, name() ends in a slash and the parameter, as in /sqlite, so this
    // path is one folder deeper than it looks and needs create_directories. The process id keeps
    // test programs running side by side apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("tambola-lb-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (GetParam() == "redis") {
      redis_ = std::make_unique<RedisProcess>();
      // A skip in SetUp keeps the test body from running, but TearDown still runs. The service and
      // store are null then, and resetting a null pointer does nothing.
      if (!redis_->start()) GTEST_SKIP() << "no redis-server installed";
    }
    open_store();
    net = make_asio_network(loop);
    client = make_http_client(loop, *net);
    start_service();
  }
  void TearDown() override {
    // The service holds a reference to the store and calls it from a thread, so it has to be gone
    // before the store is. The store then closes before its Redis process ends or its database
    // file is deleted.
    service.reset();
    store.reset();
    redis_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Kept apart from SetUp so that a test can play a restart: it resets service and store, then
  // calls this and start_service() again. The folder or the Redis process is still the same, so
  // the data written before is found again.
  void open_store() {
    std::string why;
    if (GetParam() == "redis") {
      RedisConfig c;
      c.port = redis_->port();
      store = open_redis_store(c, why);
    } else {
      store = open_sqlite_store((dir_ / "leaderboard.db").string(), why);
    }
    ASSERT_NE(store, nullptr) << why;
  }

  // Settings that keep the bounds out of the way: no rate limit, and room for many connections
  // from the one loopback address. With a list cache of 0 ms, board() shows a post as soon as it
  // has been answered.
  static ServiceConfig config() {
    ServiceConfig c;
    c.http.port = 0;
    c.http.rate_per_second = 0;  // the tests that need a rate set their own
    c.http.max_per_address = 1024;
    c.list_cache_ms = 0;
    c.store_thread = true;  // as the program runs it
    return c;
  }

  void start_service(ServiceConfig c = config()) {
    // The old service goes before the new one is built, so two services never work on the one
    // store at the same time.
    service.reset();
    service = std::make_unique<LeaderboardService>(loop, *net, calendar, *store, metrics, log,
                                                   std::move(c));
    ASSERT_TRUE(service->start());
  }

  // Starts a request without waiting for it. The handlers write into the caller's vector, which
  // has to live until the reply is in; several calls before serve_until() put several requests in
  // flight together.
  HttpClient::RequestId send(const FormFields& fields, std::vector<HttpReply>& replies) {
    HttpHandlers h;
    h.reply = [&replies](HttpReply r) { replies.push_back(std::move(r)); };
    h.failure = [&replies](HttpFailure, std::string why) { replies.push_back({-1, why}); };
    return client->post_form("127.0.0.1", service->port(), "/index", fields, std::move(h));
  }
  // The store answers from its own thread, in real time: the loop waits for it.
  void serve_until(const std::function<bool()>& done) {
    // Each turn waits up to 1 ms for sockets and the store's thread, then moves the clock 1 ms, so
    // at most 2 s of clock time pass. Running out of turns is not reported; callers look at what
    // arrived.
    for (int i = 0; i < 2000 && !done(); ++i) {
      loop.wait_io(1);
      loop.advance(1);
    }
  }
  // Status -2 means that no reply came at all, -1 that the transport failed. Neither can be
  // mistaken for an HTTP status.
  HttpReply call(const FormFields& fields) {
    std::vector<HttpReply> replies;
    send(fields, replies);
    serve_until([&] { return !replies.empty(); });
    return replies.empty() ? HttpReply{-2, "no reply"} : replies.front();
  }
  HttpReply call(const json& values) { return call(FormFields{{"values", values.dump()}}); }
  int post(const std::string& id, std::int64_t points, const std::string& name = "Asha") {
    return call(score(id, points, name)).status;
  }
  // The weekly list as (id, points) pairs, checked for the exact row shape on the way.
  std::vector<std::pair<std::string, std::int64_t>> board() {
    const HttpReply r = call(json{{"hello", "access_values"}});
    EXPECT_EQ(r.status, 200) << r.body;
    // Without exceptions, a body that is not JSON parses to a discarded value, which is not an
    // object. It is caught below before the const lookup of weekly, which is undefined when the
    // key is missing.
    const json j = json::parse(r.body, nullptr, false);
    std::vector<std::pair<std::string, std::int64_t>> rows;
    if (!j.is_object() || !j.contains("weekly")) {
      ADD_FAILURE() << r.body;
      return rows;
    }
    for (const auto& e : j["weekly"]) {
      // Exactly four fields: a row that also carried its player's secret or key would fail here.
      EXPECT_EQ(e.size(), 4u) << e;
      EXPECT_TRUE(e["id"].is_string() && e["name"].is_string() && e["image"].is_number() &&
                  e["points"].is_number())
          << e;
      rows.emplace_back(e["id"].get<std::string>(), e["points"].get<std::int64_t>());
    }
    return rows;
  }

  Loop loop;
  FixedCalendar calendar{utc_ms(2025, 3, 12, 12)};  // a Wednesday
  ops::Metrics metrics;
  std::vector<std::string> lines;
  ops::Logger log{[this](ops::Level, const std::string& l) { lines.push_back(l); },
                  ops::Level::debug};
  std::unique_ptr<ScoreStore> store;
  std::unique_ptr<Network> net;
  std::unique_ptr<HttpClient> client;
  std::unique_ptr<LeaderboardService> service;

 protected:
  // Seconds to live of a Redis key, as Redis itself tells.
  long long redis_ttl(const std::string& key) {
    redisContext* c = redisConnect("127.0.0.1", redis_->port());
    auto* r = static_cast<redisReply*>(redisCommand(c, "TTL %s", key.c_str()));
    // Redis answers -1 for a key that has no expiry and -2 for a key that does not exist, so -100
    // is kept for a question that failed.
    const long long ttl = r && r->type == REDIS_REPLY_INTEGER ? r->integer : -100;
    if (r) freeReplyObject(r);
    redisFree(c);
    return ttl;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<RedisProcess> redis_;
};

using Board = std::vector<std::pair<std::string, std::int64_t>>;

TEST_P(ServiceTest, UpsertsOneRowPerPlayerAndRanksByPoints) {
  EXPECT_EQ(board(), Board{});
  EXPECT_EQ(post("asha", 12000), 200);
  EXPECT_EQ(post("ravi", 50000), 200);
  EXPECT_EQ(post("meena", 30000), 200);
  EXPECT_EQ(post("asha", 70000, "Asha K"), 200);  // the same player's row, changed
  // The second post for asha replaced 12000 with 70000 and moved the row from last to first. A
  // second row for asha would make four.
  EXPECT_EQ(board(), (Board{{"asha", 70000}, {"ravi", 50000}, {"meena", 30000}}));

  const json j = json::parse(call(json{{"hello", "access_values"}}).body);
  // The name is replaced along with the points, not kept from the first post.
  EXPECT_EQ(j["weekly"][0],
            (json{{"id", "asha"}, {"name", "Asha K"}, {"image", 5}, {"points", 70000}}));
}

TEST_P(ServiceTest, EqualPointsRankTheEarlierFirstAndTheListStopsAtFifty) {
  EXPECT_EQ(post("first", 500), 200);
  EXPECT_EQ(post("second", 500), 200);
  EXPECT_EQ(post("first", 500, "Renamed"), 200);  // same points: keeps its place
  EXPECT_EQ(board(), (Board{{"first", 500}, {"second", 500}}));
  // A lower score replaces a higher one too, so the list shows the latest score and not the best.
  EXPECT_EQ(post("first", 400), 200);
  EXPECT_EQ(post("first", 500), 200);  // reached 500 again, now after "second"
  EXPECT_EQ(board(), (Board{{"second", 500}, {"first", 500}}));

  // These score 1000 to 1054, all above the two rows at 500, so 57 players compete for 50 places.
  // The places go to p54 down to p5, that is 1054 down to 1005; p0 to p4 and the two older rows
  // fall off.
  for (int i = 0; i < 55; ++i) ASSERT_EQ(post("p" + std::to_string(i), 1000 + i), 200);
  const Board b = board();
  ASSERT_EQ(b.size(), 50u);
  EXPECT_EQ(b.front(), (std::pair<std::string, std::int64_t>{"p54", 1054}));
  EXPECT_EQ(b.back(), (std::pair<std::string, std::int64_t>{"p5", 1005}));
}

TEST_P(ServiceTest, AWeekEndsAtMondayMidnightUtc) {
  calendar.ms = utc_ms(2025, 3, 16, 23, 59, 59);  // Sunday
  EXPECT_EQ(post("asha", 100), 200);
  EXPECT_EQ(board(), (Board{{"asha", 100}}));
  // One second after the last post a new week begins. The old rows are not deleted by that; the
  // list simply reads another week.
  calendar.ms = utc_ms(2025, 3, 17);  // Monday
  EXPECT_EQ(board(), Board{});
  EXPECT_EQ(post("ravi", 5), 200);
  EXPECT_EQ(board(), (Board{{"ravi", 5}}));
  calendar.ms = utc_ms(2025, 3, 16, 12);  // a clock set back shows the old week again
  EXPECT_EQ(board(), (Board{{"asha", 100}}));
}

TEST_P(ServiceTest, BadInputIsRefusedWithAReasonAndChangesNothing) {
  ASSERT_EQ(post("asha", 100), 200);
  // Takes a good post for asha and replaces one field, or removes it when given the discarded
  // value. The 999 points differ from the 100 stored, so a bad post let through would show in the
  // list at the end.
  auto with = [](const char* key, json v) {
    json j = score("asha", 999);
    if (v.is_discarded())
      j.erase(key);
    else
      j[key] = v;
    return FormFields{{"values", j.dump()}};
  };
  // The discarded value can stand for "remove the field" because it is not a JSON value that a
  // client could send, as null would be.
  const json gone(json::value_t::discarded);
  struct Case {
    const char* what;
    FormFields form;
    const char* reason;
  };
  // Several cases lie one step outside a range whose edge is taken in the next test: 65 characters
  // of id against 64, 21 of name against 20, images 1 and 32 against 2 and 31, and 10^12 + 1
  // points against 10^12. 1e300 fits no 64-bit integer, so it has to be refused as a number before
  // it is converted to one.
  const std::vector<Case> cases = {
      {"no values", {{"value", score("asha", 999).dump()}}, "no values"},
      {"values twice",
       {{"values", score("asha", 999).dump()}, {"values", "{}"}},
       "values given twice"},
      {"not JSON", {{"values", "{\"hello\":"}}, "values is not JSON"},
      {"not an object", {{"values", "[1,2]"}}, "values is not an object"},
      {"no hello", with("hello", gone), "no hello"},
      {"unknown hello", with("hello", "drop_table"), "unknown hello"},
      {"id missing", with("id", gone), "bad id"},
      {"id empty", with("id", ""), "bad id"},
      {"id too long", with("id", std::string(65, 'a')), "bad id"},
      {"id upper case", with("id", "Asha"), "bad id"},
      {"id with a quote", with("id", "a'; DROP TABLE scores;--"), "bad id"},
      {"id a number", with("id", 12), "bad id"},
      {"name empty", with("name", ""), "bad name"},
      {"name of 21", with("name", std::string(21, 'x')), "bad name"},
      {"name with a newline", with("name", "As\nha"), "bad name"},
      {"name with a zero-width space", with("name", "As\u200Bha"), "bad name"},
      {"name with a bidi override", with("name", "\u202Eahsa"), "bad name"},
      {"name with a grapheme joiner", with("name", "As\u034Fha"), "bad name"},
      {"name with an emoji", with("name", "Asha\U0001F600"), "bad name"},
      {"name in Chinese", with("name", "\u674E\u96F7"), "bad name"},
      {"name not a text", with("name", 7), "bad name"},
      {"image 1", with("image", 1), "bad image"},
      {"image 32", with("image", 32), "bad image"},
      {"image a text", with("image", "5"), "bad image"},
      {"image a fraction", with("image", 2.5), "bad image"},
      {"points negative", with("points", -1), "bad points"},
      {"points over 10^12", with("points", 1000000000001LL), "bad points"},
      {"points a fraction", with("points", 10.5), "bad points"},
      {"points a text", with("points", "100"), "bad points"},
      {"points huge", with("points", 1e300), "bad points"},
      {"no secret", with("secret", gone), "bad secret"},
      {"secret short", with("secret", "short"), "bad secret"},
  };
  for (const auto& c : cases) {
    const HttpReply r = call(c.form);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), c.reason) << c.what;
  }
  // Not valid UTF-8, and a zero byte hidden in the encoding, go through the raw form.
  const std::string raw_bodies[] = {
      [] {
        // The JSON library refuses to dump text that is not UTF-8, so a good name is encoded first
        // and patched afterwards. AQQQ becomes A%C3, which decodes to a lone first byte of a
        // two-byte character. Both texts are four long.
        std::string form = encode_form({{"values", score("asha", 999, "AQQQ").dump()}});
        return form.replace(form.find("AQQQ"), 4, "A%C3");
      }(),
      "values=%7B%22hello%22%3A%22access_values%22%7D%00",
  };
  // The second body is a good list request followed by a zero byte. Code that read it as a C
  // string would stop at the zero and accept it, so the 400 shows that the full length counts.
  for (const auto& body : raw_bodies) {
    const std::string reply =
        raw_exchange(loop, service->port(),
                     "POST /index HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_NE(reply.find("HTTP/1.1 400"), std::string::npos) << body << "\n" << reply;
  }
  // Asked once after all the refusals: a single one that wrote its 999 points or its other name
  // would have changed this row.
  EXPECT_EQ(board(), (Board{{"asha", 100}}));
}

TEST_P(ServiceTest, EdgesOfTheRangesAreTaken) {
  // The longest id and name together with the lowest points and image.
  EXPECT_EQ(call(score(std::string(64, 'z'), 0, std::string(20, 'n'), 2)).status, 200);
  // The highest points and image. The name has 15 characters but 22 bytes in UTF-8, so its
  // acceptance shows that the limit of 20 counts characters and not bytes. The signs &=+% have a
  // meaning in form encoding and must come back unchanged.
  EXPECT_EQ(call(score("a", 1000000000000LL, "\u0905\u0936\u093E Jo\u00EBl &=+% x", 31)).status,
            200);
  EXPECT_EQ(call(score("b", 7, "Whole", 3)).status, 200);
  // Written by hand to be sure of 4.0 and 5000.0 on the wire. A number with a fraction part of
  // zero counts as whole, unlike the 2.5 and 10.5 refused in the test before.
  EXPECT_EQ(call(FormFields{{"values", R"({"hello":"leaderboard_values","id":"c","name":"F",)"
                                       R"("image":4.0,"points":5000.0,"secret":")" +
                                           std::string(kSecret) + "\"}"}})
                .status,
            200);
  const json j = json::parse(call(json{{"hello", "access_values"}}).body);
  EXPECT_EQ(j["weekly"][0]["name"], "\u0905\u0936\u093E Jo\u00EBl &=+% x");
  EXPECT_EQ(j["weekly"][0]["points"], 1000000000000LL);
  // The second place belongs to c with 5000, ahead of b with 7 and the 64-letter id with 0.
  EXPECT_EQ(j["weekly"][1]["points"], 5000);
}

TEST_P(ServiceTest, HttpThatIsNotThisServicesIsRefused) {
  const int port = service->port();
  struct Case {
    std::string request;
    const char* status;
  };
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  // Wrong method, path, content type, size, syntax and transfer coding, one a case. The 413 case
  // announces 9000 bytes and sends none of them, so it has to be refused on Content-Length alone.
  const std::vector<Case> cases = {
      {"GET /index HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", "405"},
      {"POST /other HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" + form +
           "Content-Length: 0\r\n\r\n",
       "404"},
      {"POST /index HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Type: application/json\r\n"
       "Content-Length: 2\r\n\r\n{}",
       "415"},
      {"POST /index HTTP/1.1\r\nHost: t\r\n" + form + "Content-Length: 9000\r\n\r\n", "413"},
      {"NOT HTTP AT ALL\r\n\r\n", "400"},
      {"POST /index HTTP/1.1\r\nHost: t\r\n" + form +
           "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       "501"},
  };
  for (const auto& c : cases) {
    const std::string reply = raw_exchange(loop, port, c.request);
    EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.request << reply;
  }
  // Through the client too: a body over 8 KiB.
  EXPECT_EQ(call(FormFields{{"values", std::string(9000, 'x')}}).status, 413);
}

TEST_P(ServiceTest, OnlyTheFirstSecretMayChangeAScore) {
  ASSERT_EQ(post("asha", 100), 200);
  // The first post bound asha to kSecret. Another secret gets 403 rather than 400, because the
  // request is well formed and only its sender is wrong.
  const HttpReply foreign = call(score("asha", 999999, "Thief", 9, "another-device-secret-99"));
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(board(), (Board{{"asha", 100}}));
  EXPECT_EQ(post("asha", 200), 200);
  EXPECT_EQ(board(), (Board{{"asha", 200}}));
  // Arriving together, and so written together: the foreign one alone is refused.
  std::vector<HttpReply> replies;
  // All three are in flight before the loop runs. The foreign post comes first, so its refusal
  // must not spoil the owner's post for the same id or the one for ravi.
  send({{"values", score("asha", 5, "Thief", 9, "another-device-secret-99").dump()}}, replies);
  send({{"values", score("ravi", 300).dump()}}, replies);
  send({{"values", score("asha", 250).dump()}}, replies);
  serve_until([&] { return replies.size() == 3; });
  // Replies may arrive in any order, so only how often each status occurs is compared.
  std::multiset<int> statuses;
  for (const auto& r : replies) statuses.insert(r.status);
  EXPECT_EQ(statuses, (std::multiset<int>{200, 200, 403}));
  EXPECT_EQ(board(), (Board{{"ravi", 300}, {"asha", 250}}));
  // The binding outlives the week.
  calendar.ms += 7 * 86400000LL;
  EXPECT_EQ(call(score("asha", 5, "Thief", 9, "another-device-secret-99")).status, 403);
}

// The `values` text and its MAC under `key`, as a game of this release sends them.
FormFields signed_form(const json& values, const Key& key) {
  // The MAC covers the exact bytes sent, so the text is dumped once and the same string is both
  // signed and put in the form.
  const std::string text = values.dump();
  Mac mac{};
  crypto_auth(mac.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
              key.data());
  // Two hex digits for each byte, and the zero that sodium_bin2hex writes at the end.
  char hex[2 * sizeof mac + 1];
  sodium_bin2hex(hex, sizeof hex, mac.data(), mac.size());
  return {{"values", text}, {"mac", hex}};
}

// Builds the values of a signed post, which carry a counter in place of the secret. With binds,
// the key itself is sent along so that the service can bind the id to it. With secret, the old
// secret is sent too, which an id bound to a secret needs before it can move to a key.
json signed_score(const std::string& id, std::int64_t points, std::int64_t counter,
                  const Key* binds = nullptr, const std::string& secret = "") {
  json j = score(id, points);
  j.erase("secret");
  j["counter"] = counter;
  if (binds) {
    // A 32-byte key gives 64 hex digits, and one place is for the closing zero.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, binds->data(), binds->size());
    j["key"] = hex;
  }
  if (!secret.empty()) j["secret"] = secret;
  return j;
}

TEST_P(ServiceTest, SignedPostsBindAKeyOnceAndRefuseReplaysAndForgeries) {
  Key key{}, other{};
  randombytes_buf(key.data(), key.size());
  randombytes_buf(other.data(), other.size());
  // Binds asha to the key and leaves its counter at 1, the state from which the cases below start.
  const FormFields first = signed_form(signed_score("asha", 100, 1, &key), key);
  EXPECT_EQ(call(first).status, 200);
  struct Case {
    const char* what;
    FormFields form;
    int status;
  };
  // Only the values text is exchanged; the MAC still belongs to 900000 points while the text now
  // says 900001.
  FormFields tampered = signed_form(signed_score("asha", 900000, 5), key);
  tampered[0].second = signed_score("asha", 900001, 5).dump();
  // The order matters, because each accepted post moves the counter that the later ones are
  // measured against. It stands at 1 after the first post and at 2 after the second, so the replay
  // of 2 and the older 1 are refused. A gap is no fault: the jump to 2^40 is taken, and 300 is the
  // score that stays.
  const std::vector<Case> cases = {
      {"the first post again", first, 403},
      {"the next counter, without the key", signed_form(signed_score("asha", 200, 2), key), 200},
      {"a captured post replayed", signed_form(signed_score("asha", 200, 2), key), 403},
      {"an older counter", signed_form(signed_score("asha", 900000, 1), key), 403},
      {"another key", signed_form(signed_score("asha", 900000, 9), other), 403},
      {"another key bound over it", signed_form(signed_score("asha", 900000, 9, &other), other),
       403},
      {"the body changed under its MAC", tampered, 403},
      {"unsigned, with a secret", FormFields{{"values", score("asha", 900000).dump()}}, 403},
      {"a counter far ahead", signed_form(signed_score("asha", 300, 1LL << 40), key), 200},
      {"an id never bound, without a key", signed_form(signed_score("ravi", 5, 1), key), 403},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.form).status, c.status) << c.what;
  EXPECT_EQ(board(), (Board{{"asha", 300}}));

  // A game of the release before bound its id to a secret; this release's game takes it over
  // with the secret once, and from then on only its key counts.
  ASSERT_EQ(post("meena", 10), 200);
  // The three attempts on meena use counter 1. The wrong secret and the missing one are refused,
  // and the right one is still taken with the same counter, so a refused post does not use its
  // counter up.
  EXPECT_EQ(
      call(signed_form(signed_score("meena", 20, 1, &other, "a-wrong-secret-0000"), other)).status,
      403);
  EXPECT_EQ(call(signed_form(signed_score("meena", 20, 1, &other), other)).status, 403);
  EXPECT_EQ(call(signed_form(signed_score("meena", 30, 1, &other, kSecret), other)).status, 200);
  // The very secret that worked for meena until now is refused, since the id has moved to a key.
  EXPECT_EQ(post("meena", 40), 403);
  // Once the key is bound, neither key nor secret is sent again; the MAC and a higher counter are
  // enough.
  EXPECT_EQ(call(signed_form(signed_score("meena", 50, 2), other)).status, 200);
  EXPECT_EQ(board(), (Board{{"asha", 300}, {"meena", 50}}));

  struct Bad {
    FormFields form;
    const char* reason;
  };
  FormFields short_mac = signed_form(signed_score("asha", 1, 99), key);
  // The mac is the second field that signed_form() writes. Without its last digit it has 63 hex
  // digits and cannot stand for whole bytes.
  short_mac[1].second.pop_back();
  // Malformed proofs are answered 400 with a reason, unlike the 403 for a well-formed one that
  // does not match. Counters start at 1, and 9007199254740992, which is 2^53, is already too
  // large.
  const std::vector<Bad> bad = {
      {short_mac, "bad mac"},
      {signed_form(signed_score("asha", 1, 0), key), "bad counter"},
      {signed_form(signed_score("asha", 1, 9007199254740992LL), key), "bad counter"},
      {signed_form(
           [&] {
             auto j = signed_score("asha", 1, 99);
             j["key"] = "abc";
             return j;
           }(),
           key),
       "bad key"},
  };
  for (const auto& b : bad) {
    const HttpReply r = call(b.form);
    EXPECT_EQ(r.status, 400) << b.reason;
    EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), b.reason);
  }
  // Kept over a restart: the key and the last counter.
  service.reset();
  // The store is really closed and opened again, so what the next two posts are judged by can only
  // come from SQLite's file or from Redis.
  store.reset();
  open_store();
  start_service();
  // The last counter taken was 2^40. Sending it again is refused, which shows that it was kept,
  // and one more is accepted with no key sent, which shows that the key was kept.
  EXPECT_EQ(call(signed_form(signed_score("asha", 400, 1LL << 40), key)).status, 403);
  EXPECT_EQ(call(signed_form(signed_score("asha", 400, (1LL << 40) + 1), key)).status, 200);
}

TEST_P(ServiceTest, ARestartKeepsEveryAcknowledgedScore) {
  for (int i = 0; i < 40; ++i) ASSERT_EQ(post("p" + std::to_string(i), 100 * i), 200);
  const Board before = board();
  service.reset();
  store.reset();
  open_store();
  start_service();
  // Forty rows are fewer than the fifty a list shows, so this compares every score and not just
  // the top.
  EXPECT_EQ(board(), before);
  // The owner's secret is still accepted for p1, and a stranger's is refused for p2. A store that
  // had forgotten the bindings would have let the second post bind p2 anew.
  EXPECT_EQ(post("p1", 1), 200);  // the secrets were kept too
  EXPECT_EQ(call(score("p2", 1, "X", 5, "another-device-secret-99")).status, 403);
}

TEST_P(ServiceTest, ManyClientsPostingAtOnceAreAllStored) {
  constexpr int kClients = 8, kEach = 30;
  std::vector<std::unique_ptr<HttpClient>> clients;
  std::vector<HttpReply> replies;
  for (int c = 0; c < kClients; ++c) clients.push_back(make_http_client(loop, *net));
  // Nothing is served inside these loops, so all 240 posts are under way before the service gets
  // to the first.
  for (int round = 0; round < kEach; ++round) {
    for (int c = 0; c < kClients; ++c) {
      HttpHandlers h;
      h.reply = [&replies](HttpReply r) { replies.push_back(std::move(r)); };
      h.failure = [&replies](HttpFailure, std::string why) { replies.push_back({-1, why}); };
      // Every post has an id of its own, so none may replace another and 240 rows are written.
      const std::string id = "c" + std::to_string(c) + "r" + std::to_string(round);
      clients[c]->post_form("127.0.0.1", service->port(), "/index",
                            {{"values", score(id, c * 1000 + round).dump()}}, std::move(h));
    }
  }
  serve_until([&] { return replies.size() == kClients * kEach; });
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kClients * kEach));
  for (const auto& r : replies) EXPECT_EQ(r.status, 200) << r.body;
  const Board b = board();
  ASSERT_EQ(b.size(), 50u);
  // The points are the client's number times 1000 plus the round, so no two are equal and the
  // order is certain. Client 7 in round 29 has 7029, the highest; its 30 rows and the best 20 of
  // client 6 fill the list.
  EXPECT_EQ(b.front(), (std::pair<std::string, std::int64_t>{"c7r29", 7029}));
  EXPECT_EQ(service->stats().posts, static_cast<std::uint64_t>(kClients * kEach));
}

TEST_P(ServiceTest, AWeekIsKeptForFiveWeeksAfterItEnds) {
  ASSERT_EQ(post("asha", 1), 200);
  if (GetParam() == "redis") {
    // Wednesday noon: four and a half days to the week's end, then five weeks.
    const long long expected = 4 * 86400 + 12 * 3600 + 5 * 7 * 86400;
    // The expected time is 345600 + 43200 + 3024000 = 3412800 seconds. Redis counts down in real
    // time while the test's calendar stands still, so five seconds are allowed either way. All
    // three keys of the week need an expiry, or one of them would stay behind.
    for (const char* part : {"rank", "rows", "counter"}) {
      const long long ttl = redis_ttl(std::string("tambola:lb:week:2025-W11:") + part);
      EXPECT_GE(ttl, expected - 5) << part;
      EXPECT_LE(ttl, expected + 5) << part;
    }
    // Redis answers -1 for a key that never expires.
    EXPECT_EQ(redis_ttl("tambola:lb:secrets"), -1);  // the bindings are kept
    return;
  }
  // SQLite has no expiry, so the service has to prune. A read in the later week gives it the
  // occasion, and setting the calendar back shows whether the old rows survived. From 2025-W11,
  // five weeks on is W16 and keeps them; six weeks on is W17 and does not.
  const std::int64_t start = calendar.ms;
  calendar.ms = start + 5 * 7 * 86400000LL;
  EXPECT_EQ(board(), Board{});
  calendar.ms = start;
  EXPECT_EQ(board(), (Board{{"asha", 1}}));  // five weeks on, still kept
  calendar.ms = start + 6 * 7 * 86400000LL;
  EXPECT_EQ(board(), Board{});
  calendar.ms = start;
  EXPECT_EQ(board(), Board{});  // six weeks on, pruned
}

// Names each run after its store, so a failure reads as sqlite or redis instead of a number.
INSTANTIATE_TEST_SUITE_P(Stores, ServiceTest, ::testing::Values("sqlite", "redis"),
                         [](const auto& info) { return info.param; });

// A store that is busy for a while (SQLite while its log is cut back), then stores.
class BusyStore final : public ScoreStore {
 public:
  PostOutcome post(const std::string&, const Score& s, std::int64_t) override {
    // Counts calls and not milliseconds: each busy answer uses up one, and nothing is recorded
    // until they are spent.
    if (busy_for > 0) {
      --busy_for;
      return PostOutcome::busy;
    }
    stored.push_back(s.id);
    return PostOutcome::stored;
  }
  std::optional<std::vector<Entry>> top(const std::string&, int) override {
    return std::vector<Entry>{};
  }
  void prune(const std::string&) override {}
  bool healthy() override { return true; }
  const char* kind() const override { return "busy"; }
  int busy_for = 0;
  std::vector<std::string> stored;
};

TEST(ServiceOnABusyStore, PostsWaitForTheStoreAndPastTheirDeadlineAre503AndUnwritten) {
  Loop loop;
  FixedCalendar calendar{utc_ms(2025, 3, 12, 12)};
  ops::Metrics metrics;
  ops::Logger log{[](ops::Level, const std::string&) {}};
  BusyStore store;
  auto net = make_asio_network(loop);
  auto client = make_http_client(loop, *net);
  ServiceConfig c;
  c.http.port = 0;
  c.http.rate_per_second = 0;
  LeaderboardService service(loop, *net, calendar, store, metrics, log, c);
  ASSERT_TRUE(service.start());
  // Posts one score and returns its status, with -2 for no answer. The clock may run for 5 s, so a
  // deadline has to fall within that time to be seen as a 503.
  auto post = [&](const std::string& id) {
    std::vector<HttpReply> replies;
    HttpHandlers h;
    h.reply = [&replies](HttpReply r) { replies.push_back(std::move(r)); };
    h.failure = [&replies](HttpFailure, std::string why) { replies.push_back({-1, why}); };
    client->post_form("127.0.0.1", service.port(), "/index", {{"values", score(id, 5).dump()}},
                      std::move(h));
    for (int i = 0; i < 5000 && replies.empty(); ++i) loop.advance(1);
    return replies.empty() ? -2 : replies.front().status;
  };
  store.busy_for = 30;  // asked again every millisecond: stored within its deadline
  EXPECT_EQ(post("asha"), 200);
  EXPECT_EQ(store.stored, std::vector<std::string>{"asha"});
  // Far more busy answers than the 5000 turns of the wait can use up, so the store stays busy past
  // any deadline the post could meet.
  store.busy_for = 1000000;
  EXPECT_EQ(post("ravi"), 503);
  // A 503 tells the client that nothing was written, so ravi must not turn up in the store.
  EXPECT_EQ(store.stored, std::vector<std::string>{"asha"});
}

// A store whose calls can be held at a gate, as a Redis that stops answering holds them. It
// counts the calls that reached it and keeps the ids it stored.
class StallingStore final : public ScoreStore {
 public:
  PostOutcome post(const std::string& week, const Score& s, std::int64_t now) override {
    return post_many(week, {s}, now).front();
  }
  // The call is counted before it waits, so a test can see that it has reached the store while it
  // is held there. The ids are stored only after the gate opens: a held post still takes effect
  // later, even if its client was answered long before.
  std::vector<PostOutcome> post_many(const std::string&, const std::vector<Score>& scores,
                                     std::int64_t) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    // Waiting gives the mutex up, so the test's thread can still call calls(), stored() and
    // release(). The condition is checked again on each waking, and an open gate lets the call
    // straight through.
    changed_.wait(lock, [this] { return open_; });
    for (const auto& s : scores) stored_.push_back(s.id);
    return std::vector<PostOutcome>(scores.size(), PostOutcome::stored);
  }
  std::optional<std::vector<Entry>> top(const std::string&, int) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    std::vector<Entry> rows;
    // Only the id is real; the name, image and points are fixed, since the tests look at statuses
    // and not at rows.
    for (const auto& id : stored_) rows.push_back({id, "N", 5, 1});
    return rows;
  }
  void prune(const std::string&) override {}
  bool healthy() override { return true; }
  const char* kind() const override { return "stalling"; }

  // Closes the gate for calls that come from now on. One that has already passed it is not
  // affected.
  void hold() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Returns a copy made under the lock, since the store's thread may add to the list at any
  // moment.
  std::vector<std::string> stored() {
    std::lock_guard lock(mutex_);
    return stored_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int calls_ = 0;
  std::vector<std::string> stored_;
};

// The service with its store on a thread of its own and the operator port beside it, as the
// program runs them. The loop's clock moves only when a test moves it.
class ServiceOnAStallingStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceConfig c;
    c.http.port = 0;
    c.http.rate_per_second = 0;
    // For 60 s of the loop's clock a second list read can be served without the store. The tests
    // move the clock far less, so the cache does not run out by age.
    c.list_cache_ms = 60000;
    c.store_thread = true;
    c.store_deadline_ms = 1000;
    service = std::make_unique<LeaderboardService>(loop, *net, calendar, store, metrics, log, c);
    ASSERT_TRUE(service->start());
    ops::OpsConfig oc;
    oc.port = 0;
    endpoint = std::make_unique<ops::OpsEndpoint>(
        loop, *net, metrics, [this] { return service->healthy(); }, oc);
    ASSERT_TRUE(endpoint->start());
  }
  void TearDown() override {
    // The gate is opened first, so that no call is still held in the store when the service and
    // its thread are taken down. A test that fails while the store is held depends on this.
    store.release();
    endpoint.reset();
    service.reset();
  }

  // Every request gets a client of its own, so a stalled request cannot hold up another on a
  // shared connection. The answer is filed under the name, and clients keeps the connections alive
  // until the fixture ends.
  void send(const std::string& name, const json& values) {
    HttpHandlers h;
    h.reply = [this, name](HttpReply r) { status[name] = r.status; };
    h.failure = [this, name](HttpFailure, std::string) { status[name] = -1; };
    clients.push_back(make_http_client(loop, *net));
    clients.back()->post_form("127.0.0.1", service->port(), "/index",
                              {{"values", values.dump()}}, std::move(h));
  }
  // Serves without moving the clock until `done`, or for a while of real time.
  bool serve_until(const std::function<bool()>& done) {
    // Unlike the wait in the other fixture, this one never advances the loop's clock. Deadlines
    // pass only where a test calls advance(), however long the machine takes.
    for (int i = 0; i < 3000 && !done(); ++i) loop.wait_io(1);
    return done();
  }
  int answer(const std::string& name) {
    serve_until([&] { return status.count(name) > 0; });
    // Looks before it reads, because operator[] on a missing name would insert a 0, and the tests
    // count the entries to see what is still unanswered.
    return status.count(name) ? status[name] : -2;
  }
  std::string healthz() {
    return raw_exchange(loop, endpoint->port(),
                        "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        .substr(0, 12);
  }
  static json list() { return {{"hello", "access_values"}}; }

  Loop loop;
  FixedCalendar calendar{utc_ms(2025, 3, 12, 12)};
  ops::Metrics metrics;
  std::vector<std::string> lines;
  ops::Logger log{[this](ops::Level, const std::string& l) { lines.push_back(l); }};
  StallingStore store;
  // The initialiser uses loop, so it has to be declared after it.
  std::unique_ptr<Network> net = make_asio_network(loop);
  std::vector<std::unique_ptr<HttpClient>> clients;
  std::unique_ptr<LeaderboardService> service;
  std::unique_ptr<ops::OpsEndpoint> endpoint;
  std::map<std::string, int> status;
};

TEST_F(ServiceOnAStallingStore, AStalledPostHoldsNothingElseAndIsAnswered504ThoseBehindIt503) {
  send("a", score("a", 1));
  ASSERT_EQ(answer("a"), 200);
  send("first list", list());
  ASSERT_EQ(answer("first list"), 200);
  // One call for the post and one for the list: the starting point for the counts below.
  ASSERT_EQ(store.calls(), 2);

  store.hold();
  send("b", score("b", 2));
  // Waits until b is inside the store before c is sent. Otherwise the two might be written in one
  // call, and c would be held with b instead of waiting behind it.
  ASSERT_TRUE(serve_until([&] { return store.calls() == 3; }));  // b is at the store, held
  send("c", score("c", 3));
  // While the store holds b, the cached list and the operator port answer.
  send("cached list", list());
  EXPECT_EQ(answer("cached list"), 200);
  // A call that is slow but still within its deadline does not make the service unhealthy.
  EXPECT_EQ(healthz(), "HTTP/1.1 200");
  EXPECT_EQ(status.count("b") + status.count("c"), 0u);

  // At the deadline: b may be stored (504), c never went to the store (503).
  loop.advance(1000);
  EXPECT_EQ(answer("b"), 504);
  EXPECT_EQ(answer("c"), 503);
  EXPECT_EQ(healthz(), "HTTP/1.1 503");  // a call on the store past the deadline
  auto count = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    });
  };
  // Two posts ran into the deadline, but the stall is logged once.
  EXPECT_EQ(count("the stalling store has not answered for 1000 ms"), 1);

  store.release();
  // b is written as soon as the gate opens, although its client was told 504; that is why the
  // status could promise nothing.
  ASSERT_TRUE(serve_until([&] { return store.stored().size() == 2; }));
  send("d", score("d", 4));
  EXPECT_EQ(answer("d"), 200);
  EXPECT_EQ(store.stored(), (std::vector<std::string>{"a", "b", "d"}));  // c: never
  // The clock was moved by 1000 ms during the stall and not at all since, so the time logged is
  // exact.
  EXPECT_EQ(count("the stalling store answers again, after 1000 ms"), 1);
  EXPECT_EQ(healthz(), "HTTP/1.1 200");
  send("last list", list());  // b, stored late, is no longer served from the cache
  EXPECT_EQ(answer("last list"), 200);
  // The five are a, the first list, b, d and the last list. The cached list and c took no call.
  EXPECT_EQ(store.calls(), 5);
}

TEST_F(ServiceOnAStallingStore, APostQueuedBehindAStalledReadIsTakenBackAndNeverWritten) {
  store.hold();
  send("list", list());
  // The list read has to be in the store first, so that the post after it finds the store's thread
  // taken.
  ASSERT_TRUE(serve_until([&] { return store.calls() == 1; }));
  send("list too", list());  // shares the list being fetched
  send("a", score("a", 1));
  // Gives the two later requests real time to arrive without moving the clock. Were they still on
  // their way, the deadline below would not catch them.
  for (int i = 0; i < 20; ++i) loop.wait_io(1);  // a is queued behind the list
  EXPECT_TRUE(status.empty());
  loop.advance(1000);
  // The read was at the store when its time ran out, as b was in the test before, but it gets 503
  // and not 504: a read leaves no doubt about whether something was written.
  EXPECT_EQ(answer("list"), 503);
  EXPECT_EQ(answer("list too"), 503);
  EXPECT_EQ(answer("a"), 503);
  store.release();
  send("b", score("b", 2));
  EXPECT_EQ(answer("b"), 200);
  // a was answered 503 while it was still queued, and opening the gate must not write it after
  // all.
  EXPECT_EQ(store.stored(), std::vector<std::string>{"b"});
  EXPECT_EQ(store.calls(), 2);  // the held list, then b; the list's second asker and a: never
}

}  // namespace
}  // namespace tambola::leaderboard

namespace tambola::leaderboard {
namespace {

// The Redis store on its thread, behind a relay that stalls: while Redis does not answer, the
// cached list and the operator port do, and the stalled post is answered 504 at its deadline.
TEST(RedisStore, AStalledRedisHoldsOnlyThePostsThatNeedIt) {
  RedisProcess redis;
  if (!redis.start()) GTEST_SKIP() << "no redis-server installed";
  StallingProxy relay;
  ASSERT_TRUE(relay.start(redis.port()));
  RedisConfig rc;
  // The store knows only the relay, so pausing the relay looks to it like a Redis that has stopped
  // answering while the connection stays open.
  rc.port = relay.port();
  rc.timeout_ms = 30000;  // the deadline answers first; Redis's answer still comes
  std::string why;
  auto store = open_redis_store(rc, why);
  // The store is returned even when Redis cannot be reached, so the pointer says nothing about the
  // connection. An empty reason is what shows that Redis answered.
  ASSERT_TRUE(why.empty()) << why;

  Loop loop;
  FixedCalendar calendar{utc_ms(2025, 3, 12, 12)};
  ops::Metrics metrics;
  ops::Logger log{[](ops::Level, const std::string&) {}};
  auto net = make_asio_network(loop);
  ServiceConfig c;
  c.http.port = 0;
  c.http.rate_per_second = 0;
  c.list_cache_ms = 60000;
  c.store_thread = true;
  LeaderboardService service(loop, *net, calendar, *store, metrics, log, c);
  ASSERT_TRUE(service.start());
  ops::OpsConfig oc;
  oc.port = 0;
  ops::OpsEndpoint endpoint(loop, *net, metrics, [&] { return service.healthy(); }, oc);
  ASSERT_TRUE(endpoint.start());

  std::map<std::string, HttpReply> replies;
  std::vector<std::unique_ptr<HttpClient>> clients;
  auto send = [&](const std::string& name, const json& values) {
    HttpHandlers h;
    h.reply = [&replies, name](HttpReply r) { replies[name] = std::move(r); };
    h.failure = [&replies, name](HttpFailure, std::string why) { replies[name] = {-1, why}; };
    clients.push_back(make_http_client(loop, *net));
    clients.back()->post_form("127.0.0.1", service.port(), "/index", {{"values", values.dump()}},
                              std::move(h));
  };
  auto serve_until = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) loop.wait_io(1);
    return done();
  };
  auto answer = [&](const std::string& name) {
    serve_until([&] { return replies.count(name) > 0; });
    return replies.count(name) ? replies[name].status : -2;
  };
  const json list{{"hello", "access_values"}};

  send("a", score("a", 100));
  ASSERT_EQ(answer("a"), 200);
  send("list", list);
  ASSERT_EQ(answer("list"), 200);

  relay.pause();
  send("b", score("b", 200));
  // Waits until bytes of b are stuck in the relay. From then on the post is past taking back,
  // which is what makes 504 the right answer and not 503.
  ASSERT_TRUE(serve_until([&] { return relay.held_from_clients() > 0; }));  // b went out
  send("cached", list);
  EXPECT_EQ(answer("cached"), 200);
  // The same body without a working Redis can only have come from the cache.
  EXPECT_EQ(replies["cached"].body, replies["list"].body);
  EXPECT_EQ(raw_exchange(loop, endpoint.port(),
                         "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
                .substr(0, 12),
            "HTTP/1.1 200");
  EXPECT_EQ(replies.count("b"), 0u);
  // Moves the clock by the configured deadline itself, so the test still holds if the default
  // changes.
  loop.advance(c.store_deadline_ms);
  EXPECT_EQ(answer("b"), 504);

  relay.resume();
  // b's late answer has to be taken in before c can use the same store. A late answer mistaken for
  // c's would spoil this step.
  send("c", score("c", 300));
  EXPECT_EQ(answer("c"), 200);
  send("after", list);  // b was stored after all, as 504 allowed
  ASSERT_EQ(answer("after"), 200);
  const json rows = json::parse(replies["after"].body)["weekly"];
  ASSERT_EQ(rows.size(), 3u);
  // By points the rows are c with 300, b with 200 and a with 100, so b stands in the middle.
  EXPECT_EQ(rows[1]["id"], "b");
}

// Two service processes on one Redis, each remembering the bindings it wrote: a binding the
// other changed meanwhile is read afresh, so neither a fresh post is refused nor a replay taken.
TEST(RedisStore, ABindingAnotherProcessChangedIsReadAfresh) {
  RedisProcess redis;
  if (!redis.start()) GTEST_SKIP() << "no redis-server installed";
  RedisConfig rc;
  rc.port = redis.port();
  std::string why;
  auto a = open_redis_store(rc, why);
  auto b = open_redis_store(rc, why);
  ASSERT_TRUE(a && b);
  Key key{}, other{};
  randombytes_buf(key.data(), key.size());
  randombytes_buf(other.data(), other.size());
  // Signs a proof the way a client would, but hands it to the store directly, with no HTTP
  // between. The text need not be real values: the store is given the counter separately and
  // checks the MAC over whatever text the proof carries.
  auto signed_post = [](std::int64_t points, std::int64_t counter, const Key& k, bool binds) {
    Score s{"asha", "Asha", 5, points, {}};
    s.proof.signed_post = true;
    s.proof.counter = counter;
    if (binds) s.proof.key = k;
    s.proof.text = "values of " + std::to_string(counter);
    crypto_auth(s.proof.mac.data(), reinterpret_cast<const unsigned char*>(s.proof.text.data()),
                s.proof.text.size(), k.data());
    return s;
  };
  const std::string week = "2025-W11";
  ASSERT_EQ(a->post(week, signed_post(100, 1, key, true), 0), PostOutcome::stored);
  // b has not seen this id before and is sent no key, so it can only know the binding that a wrote
  // from Redis.
  ASSERT_EQ(b->post(week, signed_post(200, 2, key, false), 0), PostOutcome::stored);
  // a remembers counter 1; Redis holds 2.
  EXPECT_EQ(a->post(week, signed_post(999, 2, key, false), 0), PostOutcome::stale);
  EXPECT_EQ(a->post(week, signed_post(300, 3, key, false), 0), PostOutcome::stored);
  // The same the other way round: b remembers 2, and a has used 3 since.
  EXPECT_EQ(b->post(week, signed_post(999, 3, key, false), 0), PostOutcome::stale);
  // The counter is new, so the refusal comes from the key. It reads forbidden and not stale, and
  // the next post with counter 4 is still taken.
  EXPECT_EQ(b->post(week, signed_post(999, 4, other, false), 0), PostOutcome::forbidden);
  ASSERT_EQ(b->post(week, signed_post(400, 4, key, false), 0), PostOutcome::stored);
  ASSERT_EQ(a->post(week, signed_post(450, 5, key, false), 0), PostOutcome::stored);
  // Several in one batch, all checked first against the counter b remembers (4, Redis has 5).
  const auto out = b->post_many(
      week, {signed_post(460, 6, key, false), signed_post(999, 6, key, false),
             signed_post(500, 7, key, false)},
      0);
  EXPECT_EQ(out, (std::vector<PostOutcome>{PostOutcome::stored, PostOutcome::stale,
                                           PostOutcome::stored}));
  const auto top = a->top(week, 5);
  ASSERT_TRUE(top && top->size() == 1);
  // One row with the points of the last post stored. None of the posts with 999 got through.
  EXPECT_EQ(top->front().points, 500);
}

TEST(RedisStore, ARedisThatComesUpLaterIsTakenUpAndUntilThenNothingIsWritten) {
  // Asks only whether the program is installed, because the server must not be running yet when
  // the store is opened.
  if (redis_binary().empty()) GTEST_SKIP() << "no redis-server installed";
  RedisConfig c;
  c.port = free_port();
  // A short timeout, so that calls to a Redis that is not there fail quickly.
  c.timeout_ms = 200;
  std::string why;
  auto store = open_redis_store(c, why);
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(store->healthy());
  Score s{"asha", "Asha", 5, 100, {}};
  // The store is called directly here, so the secret has to be hashed by the test before it is
  // handed over.
  s.proof.secret = hash_secret(kSecret);
  // The post fails at once instead of being kept for later, so the caller has to send it again.
  EXPECT_EQ(store->post("2025-W11", s, 0), PostOutcome::failed);
  RedisProcess redis;
  ASSERT_TRUE(redis.start(c.port));
  // This waits in real time, since no loop or manual clock is involved: the store leaves a pause
  // between its attempts to connect, and 1100 ms is enough for the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // its next try
  EXPECT_TRUE(store->healthy());
  EXPECT_EQ(store->post("2025-W11", s, 0), PostOutcome::stored);
  const auto top = store->top("2025-W11", 5);
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 1u);  // the refused post left nothing behind
}

}  // namespace
}  // namespace tambola::leaderboard
