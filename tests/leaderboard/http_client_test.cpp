// The game's HTTP client on the manual clock: against the real service over loopback, and
// against peers that answer wrongly or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "leaderboard/support.hpp"
#include "platform/http.hpp"
#include "platform/net.hpp"
#include "server/leaderboard/service.hpp"

namespace tambola {
namespace {

using namespace tambola::testing_support;

// Replies and failures are kept apart but counted together, so a wait on total() ends whichever
// way a request goes.
struct Heard {
  std::vector<HttpReply> replies;
  std::vector<HttpFailure> failures;
  std::size_t total() const { return replies.size() + failures.size(); }
};

// Both handlers hold a reference to h, so it must outlive the request. Of a failure only the kind
// is kept, not its text.
HttpHandlers record(Heard& h) {
  return {[&h](HttpReply r) { h.replies.push_back(std::move(r)); },
          [&h](HttpFailure why, std::string) { h.failures.push_back(why); }};
}

// A listening socket of the test's own that never accepts: connections complete in the
// system's queue and then hear nothing. With `fill`, the queue is full and new ones hang.
struct SilentListener {
  explicit SilentListener(bool fill) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(fd, 0);
    // The bind was to port 0, so the system chose the port. Reading the address back gives the
    // number for the client and leaves `at` ready for the fillers' connects.
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    port = ntohs(at.sin_port);
    // The sockets are non-blocking because a connect that finds the queue full would otherwise
    // hold up the test. They stay open until the destructor, which keeps the queue full.
    for (int i = 0; fill && i < 4; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at);
      fillers.push_back(c);
    }
  }
  ~SilentListener() {
    for (int c : fillers) ::close(c);
    ::close(fd);
  }
  int fd = -1;
  int port = 0;
  std::vector<int> fillers;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net = make_asio_network(loop);
    HttpLimits limits;
    // The two deadline tests below are timed against these: 5 seconds to connect, 8 for the reply.
    limits.connect_ms = 5000;
    limits.reply_ms = 8000;
    client = make_http_client(loop, *net, limits);
  }
  // Steps the clock a millisecond at a time, 500 at most. That stays well below the 5000 ms
  // connect deadline, so a timeout cannot pass for the awaited result.
  void serve_until(const Heard& h, std::size_t n) {
    for (int i = 0; i < 500 && h.total() < n; ++i) loop.advance(1);
  }

  // The order matters: members are destroyed in reverse, so the client goes before the network and
  // the loop it was built on.
  Loop loop;
  std::unique_ptr<Network> net;
  std::unique_ptr<HttpClient> client;
};

TEST_F(HttpClientTest, TheServiceAnswersLaterOnTheLoopAndACancelledRequestHearsNothing) {
  std::string why;
  const auto db = std::filesystem::temp_directory_path() /
                  ("tambola-http-" + std::to_string(::getpid()) + ".db");
  auto store = leaderboard::open_sqlite_store(db.string(), why);
  ASSERT_NE(store, nullptr) << why;
  FixedCalendar calendar{utc_ms(2025, 1, 1)};
  ops::Metrics metrics;
  ops::Logger log;
  leaderboard::ServiceConfig config;
  config.http.port = 0;
  leaderboard::LeaderboardService service(loop, *net, calendar, *store, metrics, log, config);
  ASSERT_TRUE(service.start());

  Heard heard, cancelled;
  client->post_form("127.0.0.1", service.port(), "/index",
                    {{"values", R"({"hello":"access_values"})"}}, record(heard));
  const auto id =
      client->post_form("127.0.0.1", service.port(), "/index",
                        {{"values", R"({"hello":"access_values"})"}}, record(cancelled));
  EXPECT_EQ(heard.total(), 0u);  // never inside the call
  client->cancel(id);
  // The clock stands still here, so both the exchange with the service and the silence of the
  // cancelled request come without any deadline passing.
  loop.advance(0);
  ASSERT_EQ(heard.replies.size(), 1u);
  EXPECT_EQ(heard.replies[0].status, 200);
  EXPECT_EQ(heard.replies[0].body, R"({"weekly":[]})");
  EXPECT_EQ(cancelled.total(), 0u);
  EXPECT_EQ(client->in_flight(), 0u);
  // The service works on a reference to the store, so it is stopped before the store is closed.
  service.stop();
  store.reset();
  // SQLite can leave "-wal" and "-shm" files beside the database; removing one that does not exist
  // is not an error.
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + end);
}

TEST_F(HttpClientTest, WhatComesBackIsDeliveredAsTextOrAsAFailure) {
  // Each peer answers the request with these bytes and closes.
  struct Case {
    const char* what;
    std::string bytes;
    int status;  // -1: a failure
    const char* body;
  };
  // A status of -1 expects a failure, and its body is then not compared. In the chunked case
  // 1e8480 is 2000000 in hexadecimal, the size of the one chunk; in the cut short case 50 bytes
  // are promised and 5 sent.
  const std::vector<Case> cases = {
      {"not JSON", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n<html>hi!", 200, "<html>hi!"},
      {"no length, ended by the close", "HTTP/1.1 200 OK\r\n\r\n{\"weekly\":[]}", 200,
       "{\"weekly\":[]}"},
      {"an error status", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n{}", 503,
       "{}"},
      {"not HTTP", "SSH-2.0-whatever\r\n", -1, ""},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"wee", -1, ""},
      // Over the reply bound, head and body in one write, however the length is told.
      {"too long, with a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n" + std::string(2000000, 'x'), -1, ""},
      {"too long, ended by the close", "HTTP/1.1 200 OK\r\n\r\n" + std::string(2000000, 'x'), -1,
       ""},
      {"too long, chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1e8480\r\n" +
           std::string(2000000, 'x') + "\r\n0\r\n\r\n",
       -1, ""},
      {"gzip, chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", -1, ""},
  };
  for (const auto& c : cases) {
    // A peer of plain blocking sockets on a thread of its own, so that a long reply goes out in
    // one write whatever the client reads.
    SilentListener peer(false);
    std::thread answer([&] {
      const int fd = ::accept(peer.fd, nullptr, nullptr);
      char buf[4096];
      (void)::recv(fd, buf, sizeof buf, 0);
      (void)::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      // Only the sending side is shut so far. Reading on until the client closes avoids closing
      // with unread input, which could reset the connection and lose part of the reply.
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      ::close(fd);
    });
    Heard heard;
    client->post_form("127.0.0.1", peer.port, "/index", {{"values", "{}"}}, record(heard));
    // Waits for up to 3000 short turns of real time, while advance(0) adds nothing to the manual
    // clock.
    for (int i = 0; i < 3000 && heard.total() == 0; ++i) {
      loop.wait_io(1);  // the peer is outside the loop: its bytes take real time
      loop.advance(0);
    }
    client.reset();  // closes the connection, so that the peer's thread ends
    // From the second case on, the client has the default limits and not the fixture's.
    client = make_http_client(loop, *net);
    answer.join();
    ASSERT_EQ(heard.total(), 1u) << c.what;
    if (c.status < 0) {
      // A broken or oversized reply must be reported as io, not left to run into the reply
      // deadline.
      EXPECT_EQ(heard.failures, std::vector<HttpFailure>{HttpFailure::io}) << c.what;
    } else {
      ASSERT_EQ(heard.replies.size(), 1u) << c.what;
      EXPECT_EQ(heard.replies[0].status, c.status) << c.what;
      EXPECT_EQ(heard.replies[0].body, c.body) << c.what;
    }
  }
}

TEST_F(HttpClientTest, AListenerThatNeverAnswersMeetsTheReplyDeadline) {
  SilentListener silent(false);
  Heard heard;
  client->post_form("127.0.0.1", silent.port, "/index", {{"values", "{}"}}, record(heard));
  // The system's queue completes the connection, so passing 5000 ms must not count as a connect
  // timeout. The two steps then bracket the 8000 ms reply deadline: nothing at 7900, the failure
  // by 8100.
  loop.advance(7900);
  EXPECT_EQ(heard.total(), 0u);
  loop.advance(200);
  EXPECT_EQ(heard.failures, std::vector<HttpFailure>{HttpFailure::reply_timeout});
}

TEST_F(HttpClientTest, AConnectionThatNeverCompletesMeetsTheConnectDeadline) {
  SilentListener silent(true);
  Heard heard;
  client->post_form("127.0.0.1", silent.port, "/index", {{"values", "{}"}}, record(heard));
  // Exactly the connect limit: the deadline has to fire on reaching 5000 ms, not a step later, and
  // the request must then no longer count as in flight.
  loop.advance(5000);
  EXPECT_EQ(heard.failures, std::vector<HttpFailure>{HttpFailure::connect_timeout});
  EXPECT_EQ(client->in_flight(), 0u);
}

TEST_F(HttpClientTest, NoListenerIsAConnectFailure) {
  const int port = free_port();
  Heard heard;
  client->post_form("127.0.0.1", port, "/index", {{"values", "{}"}}, record(heard));
  // The refusal arrives through the loop, so it takes some turns; expecting exactly one failure
  // also rules out a second report.
  serve_until(heard, 1);
  EXPECT_EQ(heard.failures, std::vector<HttpFailure>{HttpFailure::connect});
}

TEST(EncodeForm, PercentEncodesAndWritesSpacesAsPlus) {
  // The characters that structure a form, & = + and %, must be escaped inside a value or it would
  // split or decode wrongly. A space becomes a plain plus, so a real plus has to be %2B.
  EXPECT_EQ(encode_form({{"values", "{\"a\":\"x y&z=1+%\"}"}}),
            "values=%7B%22a%22%3A%22x+y%26z%3D1%2B%25%22%7D");
  // Fields keep their order, and an empty value still writes its name and equals sign.
  EXPECT_EQ(encode_form({{"a", "1"}, {"b", ""}}), "a=1&b=");
}

}  // namespace
}  // namespace tambola
