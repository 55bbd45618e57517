// The service's bounds: request rate, connections, time per request, bounded logs, and what an
// operator reads back from /metrics and /healthz.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "leaderboard/support.hpp"
#include "platform/http.hpp"
#include "platform/net.hpp"
#include "server/leaderboard/service.hpp"
#include "server/ops/ops_endpoint.hpp"

namespace tambola::leaderboard {
namespace {

using nlohmann::json;
using namespace tambola::testing_support;

// The name, image and secret are fixed, so posts for one id share an owner and a later post for
// that id is taken.
std::string post_values(const std::string& id, int points) {
  return json{
      {"hello", "leaderboard_values"}, {"id", id}, {"name", "N"}, {"image", 3}, {"points", points},
      {"secret", "s-0123456789abcdef"}}
      .dump();
}

// Each test calls start() with its own bounds, then talks to the service through the HTTP client
// or raw sockets. Time is the loop's manual clock, so a deadline or a refill comes only when the
// clock is advanced.
class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("tambola-lb-limits-" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(path_);
    std::string why;
    store = open_sqlite_store(path_.string(), why);
    ASSERT_NE(store, nullptr) << why;
    net = make_asio_network(loop);
    client = make_http_client(loop, *net);
  }
  void TearDown() override {
    // The endpoint goes first because its health callback dereferences service, and the service
    // goes before the store it was given by reference.
    endpoint.reset();
    service.reset();
    store.reset();
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + end);
  }
  // The configuration is a copy, so forcing port 0, which lets the system pick a free port, leaves
  // the caller's alone. The service is started before the endpoint, whose callback needs it. An
  // ASSERT here leaves only this helper, not the test that called it.
  void start(ServiceConfig c) {
    c.http.port = 0;
    service = std::make_unique<LeaderboardService>(loop, *net, calendar, *store, metrics, log, c);
    ASSERT_TRUE(service->start());
    endpoint = std::make_unique<ops::OpsEndpoint>(
        loop, *net, metrics, [this] { return service->healthy(); }, ops::OpsConfig{});
    ASSERT_TRUE(endpoint->start());
  }
  // Every request is started before the loop moves, so they reach the service as one burst.
  // Replies are kept in order of arrival, not of values, and a transport failure is recorded as
  // status -1. A result shorter than values means that some request was not answered in time.
  std::vector<HttpReply> call_many(const std::vector<std::string>& values) {
    std::vector<HttpReply> replies;
    for (const auto& v : values) {
      HttpHandlers h;
      h.reply = [&replies](HttpReply r) { replies.push_back(std::move(r)); };
      h.failure = [&replies](HttpFailure, std::string why) { replies.push_back({-1, why}); };
      client->post_form("127.0.0.1", service->port(), "/index", {{"values", v}}, std::move(h));
    }
    // The clock moves 1 ms a turn while waiting, at most 2 s in all. Rate tokens grow meanwhile:
    // at 2 a second, one comes every 500 turns.
    for (int i = 0; i < 2000 && replies.size() < values.size(); ++i) loop.advance(1);
    return replies;
  }
  int count_status(const std::vector<HttpReply>& rs, int status) {
    int n = 0;
    for (const auto& r : rs) n += r.status == status;
    return n;
  }
  std::string get(const std::string& path) {
    return raw_exchange(loop, endpoint->port(),
                        "GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  }

  Loop loop;
  FixedCalendar calendar{utc_ms(2025, 3, 12, 12)};
  ops::Metrics metrics;
  std::vector<std::string> lines;
  ops::Logger log{[this](ops::Level, const std::string& l) { lines.push_back(l); }};
  std::unique_ptr<ScoreStore> store;
  std::unique_ptr<Network> net;
  std::unique_ptr<HttpClient> client;
  std::unique_ptr<LeaderboardService> service;
  std::unique_ptr<ops::OpsEndpoint> endpoint;

 private:
  std::filesystem::path path_;
};

TEST_F(LimitsTest, AnAddressOverItsRateIsAnswered429AndRecoversWithTime) {
  ServiceConfig c;
  // A full bucket holds 5 tokens, so of 8 requests at once 5 pass and 3 get 429.
  c.http.rate_per_second = 2;
  c.http.rate_burst = 5;
  start(c);
  const std::vector<std::string> eight(8, R"({"hello":"access_values"})");
  auto replies = call_many(eight);
  EXPECT_EQ(count_status(replies, 200), 5);
  EXPECT_EQ(count_status(replies, 429), 3);
  loop.advance(1000);  // two more tokens
  replies = call_many(eight);
  // The 8 requests find just the 2 tokens that one second brought. The 3 refused earlier must not
  // have run the bucket into debt, or fewer would pass.
  EXPECT_EQ(count_status(replies, 200), 2);
}

TEST_F(LimitsTest, AtTheCapsTheOldestUnfinishedConnectionMakesRoomForTheNew) {
  // One cap is lowered to 3 and the other left at 1024, so in each turn only the cap under test
  // can be reached. Rate 0 leaves the rate limit out of play.
  for (const bool per_address : {true, false}) {
    ServiceConfig c;
    c.http.max_per_address = per_address ? 3 : 1024;
    c.http.max_connections = per_address ? 1024 : 3;
    c.http.rate_per_second = 0;
    start(c);
    // Silent and trickling connections hold every place: a player is still served, every time.
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) held.push_back(raw_connect(service->port()));
    ::send(held[1], "POST /index HTTP/1.1\r\n", 22, MSG_NOSIGNAL);
    loop.wait_io(20);
    loop.advance(1);
    for (int round = 0; round < 4; ++round) {
      auto replies = call_many({post_values("asha", round)});
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0].status, 200) << per_address << " " << round;
    }
    // The oldest went first.
    char byte;
    // A closed peer makes recv return 0, while a connection still open with nothing to read would
    // give -1. MSG_DONTWAIT keeps the check from blocking.
    EXPECT_EQ(::recv(held[0], &byte, 1, MSG_DONTWAIT), 0) << "closed";
    for (int fd : held) ::close(fd);
    // The metrics last through both turns, but each turn looks for its own reason, so the first
    // cannot satisfy the second.
    const auto text = metrics.render();
    EXPECT_NE(text.find(per_address ? "reason=\"per_address\"" : "reason=\"connections\""),
              std::string::npos);
    endpoint.reset();
    service.reset();
  }
}

TEST_F(LimitsTest, ARequestThatDawdlesIsCutAtItsDeadline) {
  ServiceConfig c;
  c.http.request_deadline_ms = 10000;
  start(c);
  const int idle = raw_connect(service->port());
  const int slow = raw_connect(service->port());
  // The blank line that ends the headers is missing, so this request stays unfinished however long
  // the service waits.
  const std::string head = "POST /index HTTP/1.1\r\nHost: t\r\nContent-Length: 40\r\n";
  ::send(slow, head.data(), head.size(), MSG_NOSIGNAL);
  loop.wait_io(20);
  loop.advance(9000);
  EXPECT_EQ(pump_read(loop, slow, 50), "");
  // 9000 and 1500 make 10500 ms, past the 10000 allowed. The first 12 characters of a reply are
  // the HTTP version and the three-digit status.
  loop.advance(1500);
  EXPECT_EQ(pump_read(loop, slow).substr(0, 12), "HTTP/1.1 408");
  EXPECT_EQ(pump_read(loop, idle).substr(0, 12), "HTTP/1.1 408");  // never sent a byte
  ::close(idle);
  ::close(slow);
}

TEST_F(LimitsTest, RefusalsFloodingInLeaveABoundedLog) {
  start(ServiceConfig{});
  std::vector<std::string> junk(300, "not json");
  const auto replies = call_many(junk);
  // The default rate may turn part of the burst away with 429 instead of 400, so both are counted.
  EXPECT_EQ(count_status(replies, 400) + count_status(replies, 429), 300);
  EXPECT_LT(lines.size(), 40u);
  loop.advance(61000);
  bool summarised = false;
  for (const auto& l : lines)
    summarised |= l.find("more lines like this left out") != std::string::npos;
  EXPECT_TRUE(summarised);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "last 60 s: 0 posts, 0 list reads, 300 refused"),
            lines.end());
  // At shutdown the unfinished minute is told for the time it lasted.
  call_many({"not json"});
  // The minute's summary fell at 60 s and the clock went on to 61 s; 4 s more leave about 5 s
  // untold, which stop() reports.
  loop.advance(4000);
  service->stop();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "last 5 s: 0 posts, 0 list reads, 1 refused"),
            lines.end());
}

TEST_F(LimitsTest, RequestsSentTogetherOnOneConnectionAreAnsweredInOrder) {
  start(ServiceConfig{});
  // Content-Length marks where one request ends and the next begins. Only the last asks for the
  // connection to be closed, so the two before it must leave it open.
  auto request = [](const std::string& values, bool last) {
    const std::string body = encode_form({{"values", values}});
    return "POST /index HTTP/1.1\r\nHost: t\r\n" +
           std::string(last ? "Connection: close\r\n" : "") +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string replies =
      raw_exchange(loop, service->port(),
                   request(post_values("asha", 7), false) + request("[]", false) +
                       request(R"({"hello":"access_values"})", true));
  const auto ok = replies.find("{\"ok\":true}");
  const auto bad = replies.find("values is not an object");
  const auto list = replies.find(R"({"weekly":[{"id":"asha","image":3,"name":"N","points":7}]})");
  // A missing text gives npos, the largest value, and would pass as coming last, so each is
  // checked before the order is compared.
  ASSERT_NE(ok, std::string::npos) << replies;
  ASSERT_NE(bad, std::string::npos) << replies;
  ASSERT_NE(list, std::string::npos) << replies;
  EXPECT_LT(ok, bad);
  EXPECT_LT(bad, list);
}

TEST_F(LimitsTest, AClientThatWaitsForContinueIsToldToGoOn) {
  start(ServiceConfig{});
  const std::string body = encode_form({{"values", post_values("asha", 7)}});
  const int fd = raw_connect(service->port());
  const std::string head =
      "POST /index HTTP/1.1\r\nHost: t\r\nConnection: close\r\nExpect: 100-continue\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // The body is still held back here, so the interim reply must be all there is. The final status
  // follows on the same connection once the body is sent.
  EXPECT_EQ(pump_read(loop, fd, 100), "HTTP/1.1 100 Continue\r\n\r\n");
  ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  EXPECT_EQ(pump_read(loop, fd).substr(0, 12), "HTTP/1.1 200");
  ::close(fd);
}

TEST_F(LimitsTest, MetricsAndHealthReadBack) {
  ServiceConfig c;
  c.http.rate_per_second = 0;
  start(c);
  call_many({post_values("asha", 10), post_values("ravi", 20), R"({"hello":"access_values"})", "[]",
             R"({"hello":"nope"})"});
  const std::string m = get("/metrics");
  ASSERT_EQ(m.substr(0, 12), "HTTP/1.1 200") << m;
  // The closing newline keeps a value of 2 from matching 20 or 25. The two refused requests count
  // among the five connections and the five timed requests, while the fetch of /metrics itself
  // does not.
  for (const char* line :
       {"tambola_leaderboard_posts_total 2\n", "tambola_leaderboard_reads_total 1\n",
        "tambola_leaderboard_refusals_total{reason=\"invalid\"} 2\n",
        "tambola_leaderboard_connections_accepted_total 5\n",
        "tambola_leaderboard_request_seconds_count 5\n",
        "# TYPE tambola_leaderboard_request_seconds histogram\n", "tambola_leaderboard_up 1\n"})
    EXPECT_NE(m.find(line), std::string::npos) << line << m;
  EXPECT_NE(get("/healthz").find("\r\n\r\nok\n"), std::string::npos);
  EXPECT_EQ(get("/other").substr(0, 12), "HTTP/1.1 404");
}

// A page served elsewhere reaches the service only from an origin the operator listed; a page on
// the service's own host needs no listing.
TEST_F(LimitsTest, CrossOriginCallsOnlyFromListedOrigins) {
  ServiceConfig c;
  c.http.cors_origins = {"https://game.example"};
  start(c);
  const std::string body = "values=%7B%22hello%22%3A%22access_values%22%7D";
  // OPTIONS goes out as a browser's preflight, naming the method it wants to use and carrying no
  // body. An empty origin leaves the header out.
  auto call = [&](const std::string& method, const std::string& origin) {
    std::string req = method + " /index HTTP/1.1\r\nHost: t\r\nConnection: close\r\n";
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    if (method == "OPTIONS") {
      req += "Access-Control-Request-Method: POST\r\n\r\n";
    } else {
      req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    return raw_exchange(loop, service->port(), req);
  };
  const struct {
    const char* method;
    const char* origin;
    const char* status;
    bool allow_header;
  } cases[] = {
      {"OPTIONS", "https://game.example", "HTTP/1.1 204", true},
      {"POST", "https://game.example", "HTTP/1.1 200", true},
      {"POST", "http://t", "HTTP/1.1 200", false},  // the service's own host
      {"POST", "", "HTTP/1.1 200", false},          // not a page
      {"POST", "https://elsewhere.example", "HTTP/1.1 403", false},
      {"OPTIONS", "https://elsewhere.example", "HTTP/1.1 403", false},
  };
  for (const auto& k : cases) {
    const std::string reply = call(k.method, k.origin);
    EXPECT_EQ(reply.substr(0, 12), k.status) << k.method << " " << k.origin << "\n" << reply;
    EXPECT_EQ(reply.find("Access-Control-Allow-Origin: https://game.example") != std::string::npos,
              k.allow_header)
        << k.method << " " << k.origin << "\n"
        << reply;
  }
  // The two refusals are the POST and the OPTIONS from the unlisted origin.
  EXPECT_NE(get("/metrics").find("tambola_leaderboard_refusals_total{reason=\"origin\"} 2"),
            std::string::npos);
}

TEST_F(LimitsTest, BehindATrustedProxyEachClientHasItsOwnRate) {
  const std::string body = "values=%7B%22hello%22%3A%22access_values%22%7D";
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    ServiceConfig c;
    // One token in 1000 s means that the burst of 2 is all a bucket gives during the test.
    c.http.rate_per_second = 0.001;
    c.http.rate_burst = 2;
    if (trusted) c.http.trusted_proxies = {"127.0.0.1"};
    start(c);
    int ok = 0;
    // Six requests go out, three for each forwarded address. They share one loopback peer, so the
    // forwarded header alone tells the two clients apart.
    for (const char* client : {"203.0.113.1", "203.0.113.2"})
      for (int i = 0; i < 3; ++i)
        ok += raw_exchange(loop, service->port(),
                           std::string("POST /index HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                                       "X-Forwarded-For: ") + client +
                               "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
                  .rfind("HTTP/1.1 200", 0) == 0;
    // Trusted: a burst each. Not: one shared by everyone behind the proxy.
    EXPECT_EQ(ok, trusted ? 4 : 2);
    endpoint.reset();
    service.reset();
  }
}

}  // namespace
}  // namespace tambola::leaderboard
