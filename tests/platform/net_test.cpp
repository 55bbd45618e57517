/*
 * Runs the socket network over real loopback TCP and checks framing, endings, deadlines, queue
 * bounds and destruction inside handlers. The fixture owns a manually clocked Loop, one network
 * hooked into it and a listener, and it keeps each accepted socket beside the Events recorded for
 * it. Where both ends belong to the network, loop.settle() carries the traffic through and leaves
 * the clock alone. Where a raw descriptor plays the peer, the network cannot count that peer's
 * bytes as in flight, so those tests pump until a condition holds.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tambola {
namespace {

using namespace std::string_literals;

struct Events {
  int connected = 0, closed = 0, security = 0;
  std::vector<std::string> texts, errors;
  // Sums the three ways a connection can end. A result of 1 means exactly one was reported; a
  // socket that gave both io_error and closed would show 2.
  int endings() const { return closed + security + static_cast<int>(errors.size()); }
};

// The handlers hold a reference to e, so the Events must outlive any socket that can still call
// them. Tests declare the Events before the client socket for that reason.
SocketHandlers record(Events& e) {
  SocketHandlers h;
  h.connected = [&e] { ++e.connected; };
  h.text = [&e](std::string t) { e.texts.push_back(std::move(t)); };
  h.io_error = [&e](std::string why) { e.errors.push_back(std::move(why)); };
  h.closed = [&e] { ++e.closed; };
  h.security_error = [&e] { ++e.security; };
  return h;
}

// A blocking socket of the test's own, for bytes the framed socket would never send. The
// network sees only one end of it, so waits on it are bounded in real time.
int raw_connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An ASSERT needs a function returning void, so a failed connect is recorded here and the
  // descriptor is returned anyway. The caller closes it.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return fd;
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { start(NetLimits{}); }

  // A test may call this again to swap in other limits. The accepted and server lists are not
  // cleared, so indexes go on from the earlier network's connections.
  void start(NetLimits limits) {
    listener.reset();
    net.reset();  // one network per loop: the old one unhooks itself from the loop
    net = make_asio_network(loop, limits);
    listener = net->listen("127.0.0.1", 0, [this](std::unique_ptr<FramedSocket> s) {
      // The index is taken before both pushes, so accepted[i] and server[i] are the same
      // connection. Handlers keep the index because the vector may move its elements as it grows.
      const std::size_t i = accepted.size();
      // Allocated on the heap so that the address record() captures stays valid when the vector
      // grows.
      server.push_back(std::make_unique<Events>());
      accepted.push_back(std::move(s));
      if (!server_reads) return;
      SocketHandlers h = record(*server[i]);
      // The recorder is copied into keep before the assignment replaces h.text, so each text is
      // still recorded first.
      h.text = [this, i, keep = h.text](std::string t) {
        keep(t);
        if (echo) accepted[i]->send(t);
        // Runs last because the hook may destroy accepted[i], and with it the socket whose handler
        // this is.
        if (on_server_text) on_server_text(i);
      };
      accepted[i]->set_handlers(std::move(h));
    });
    ASSERT_NE(listener, nullptr);
  }

  std::unique_ptr<FramedSocket> dial(Events& e) {
    return net->connect("127.0.0.1", listener->port(), record(e));
  }
  // Casting to a reference throws std::bad_cast if the network is not also an IoPump, so a wrong
  // type cannot pass silently.
  IoPump& pump() { return dynamic_cast<IoPump&>(*net); }

  // Tests the condition before pumping, so one that already holds costs no turn. The limit is on
  // the steady clock because real time passing does not move the loop's clock.
  bool pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      pump().wait(5);
    }
    return true;
  }

  // Declared first so that it is destroyed last: the network unhooks itself from the loop when it
  // goes.
  Loop loop;
  std::unique_ptr<Network> net;
  std::unique_ptr<Listener> listener;
  std::vector<std::unique_ptr<FramedSocket>> accepted;
  std::vector<std::unique_ptr<Events>> server;
  // Read once, when a connection is accepted, so it must be set before the dial. echo and
  // on_server_text are looked up again for each text.
  bool server_reads = true;
  bool echo = false;
  std::function<void(std::size_t)> on_server_text;
};

TEST_F(NetTest, EchoesBothWaysAndSettlesOnTheManualClock) {
  echo = true;
  Events c;
  auto client = dial(c);
  EXPECT_FALSE(client->established());
  EXPECT_FALSE(client->send("too early"));
  loop.settle();
  ASSERT_EQ(c.connected, 1);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_TRUE(client->established());
  EXPECT_TRUE(accepted[0]->established());
  EXPECT_EQ(client->peer_address(), "127.0.0.1");
  EXPECT_EQ(accepted[0]->peer_address(), "127.0.0.1");

  // The empty text travels as a lone terminator and must still arrive as a text. The UTF-8 one has
  // many non-ASCII bytes but no zero byte, so it is not split.
  const std::vector<std::string> texts = {"{\"msg\":\"Join_request\"}", "", "नमस्ते ₹ 🎲"};
  for (const auto& t : texts) EXPECT_TRUE(client->send(t));
  // Both ends belong to this network, so what was sent counts as in flight until it is delivered.
  // That count is what settle() waits on.
  EXPECT_NE(pump().in_flight(), 0u);
  loop.settle();
  EXPECT_EQ(pump().in_flight(), 0u);
  EXPECT_EQ(server[0]->texts, texts);
  EXPECT_EQ(c.texts, texts);
  EXPECT_EQ(loop.now(), 0);

  // A zero byte inside a text would reach the peer as two texts.
  EXPECT_FALSE(client->send("a\0b"s));
  EXPECT_TRUE(client->established());
  EXPECT_EQ(c.endings() + server[0]->endings(), 0);
}

TEST_F(NetTest, BigBurstsArriveWholeAndInOrder) {
  echo = true;
  Events c;
  auto client = dial(c);
  loop.settle();
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) {
    // The lengths vary so that text boundaries fall at shifting places in the reads, and the
    // leading number exposes a swap. For i = 149 the filler is 1000 + 5513 % 500 = 1013 letters
    // 't', after the three digits.
    texts.push_back(std::to_string(i) + std::string(1000 + (i * 37) % 500, 'a' + i % 26));
  }
  texts.push_back(std::string(NetLimits{}.max_frame, 'z'));  // exactly the bound
  for (const auto& t : texts) ASSERT_TRUE(client->send(t));
  loop.settle();
  EXPECT_EQ(server[0]->texts, texts);
  EXPECT_EQ(c.texts, texts);
  EXPECT_EQ(client->queued_bytes(), 0u);
  EXPECT_EQ(c.endings() + server[0]->endings(), 0);
}

TEST_F(NetTest, APeerThatClosesEndsOnceAfterItsLastText) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "server destroys its socket" : "server closes");
    Events c;
    auto client = dial(c);
    loop.settle();
    // The lists keep growing across the two passes, so the newest entry is this pass's connection.
    // The reference holds because nothing else is accepted before the pass ends.
    auto& s = accepted.back();
    Events& se = *server.back();
    ASSERT_TRUE(s->send("bye"));
    if (destroy) {
      // Destroying the socket right after send() must not lose the queued text: the client still
      // gets "bye" before its closed.
      s.reset();
    } else {
      s->close();
      EXPECT_FALSE(s->established());
      EXPECT_FALSE(s->send("after close"));
    }
    loop.settle();
    EXPECT_EQ(c.texts, std::vector<std::string>{"bye"});
    EXPECT_EQ(c.closed, 1);
    EXPECT_EQ(c.endings(), 1);
    EXPECT_FALSE(client->established());
    EXPECT_FALSE(client->send("late"));
    EXPECT_EQ(se.closed, destroy ? 0 : 1);  // a destroyed socket tells no one
    EXPECT_EQ(se.endings(), se.closed);
    EXPECT_EQ(pump().in_flight(), 0u);
  }
}

TEST_F(NetTest, TheClosingSideHearsClosedWhenItsTextsAreOut) {
  Events c;
  auto client = dial(c);
  loop.settle();
  client->send("last words");
  client->close();
  loop.settle();
  EXPECT_EQ(server[0]->texts, std::vector<std::string>{"last words"});
  EXPECT_EQ(server[0]->closed, 1);
  EXPECT_EQ(c.closed, 1);
  // Two endings in total, one a side, rules out an extra io_error or security_error beside the
  // closed.
  EXPECT_EQ(c.endings() + server[0]->endings(), 2);
}

TEST_F(NetTest, RefusedConnectionGivesOneIoError) {
  // The port is kept from a listener that is then destroyed, so the dial goes to a port where
  // nothing listens any more.
  const int port = listener->port();
  listener.reset();
  Events c;
  auto client = net->connect("127.0.0.1", port, record(c));
  loop.settle();
  EXPECT_EQ(c.connected, 0);
  EXPECT_EQ(c.errors.size(), 1u);
  EXPECT_EQ(c.endings(), 1);
  EXPECT_FALSE(client->established());
}

// A server whose accept queue is full drops the handshake: without a deadline the dial would
// wait for the system's own, minutes later.
TEST_F(NetTest, ADialThatIsNotAnsweredEndsAtItsDeadline) {
  NetLimits limits;
  limits.connect_deadline_ms = 3000;
  start(limits);
  const int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero, so the system picks a free one, and getsockname reads it back below.
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t len = sizeof at;
  ::getsockname(full, reinterpret_cast<sockaddr*>(&at), &len);
  const int port = ntohs(at.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, because a filler that finds the queue full would otherwise hang the test in
    // connect(). Nothing accepts on this listener, so the fillers keep their places.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    fillers.push_back(fd);
  }
  Events e;
  auto dial = net->connect("127.0.0.1", port, record(e));
  // One millisecond short of the 3000 ms deadline nothing may have ended; the next single step
  // reaches it.
  loop.advance(2999);
  EXPECT_EQ(e.endings(), 0);
  EXPECT_EQ(e.connected, 0);
  loop.advance(1);
  loop.settle();
  ASSERT_EQ(e.errors.size(), 1u);
  EXPECT_NE(e.errors[0].find("not connected within 3000 ms"), std::string::npos) << e.errors[0];
  // Stepping the clock past a dial that is never answered waited on no real time.
  EXPECT_EQ(loop.io_waits(), 0u);
  EXPECT_EQ(e.endings(), 1);
  for (int fd : fillers) ::close(fd);
  ::close(full);
}

// A peer that sends faster than it is read gets a share of each turn, not the loop.
TEST_F(NetTest, AConnectionTakesABoundedShareOfEachTurn) {
  const int fd = raw_connect(listener->port());
  ASSERT_TRUE(pump_until([&] { return !server.empty(); }));
  std::string burst;
  std::vector<std::string> sent;
  for (int i = 0; i < 2000; ++i) {
    sent.push_back(std::to_string(i));
    // The raw socket does its own framing, so each text needs its terminating zero byte added by
    // hand.
    burst += sent.back() + '\0';
  }
  // The burst is 8,890 bytes: 6,890 digits and 2,000 terminators.
  ASSERT_EQ(::send(fd, burst.data(), burst.size(), 0), static_cast<ssize_t>(burst.size()));
  Events& s = *server[0];
  // Pumping stops at the first turn that delivers anything, so the count checked next is one
  // turn's share. At 256 a turn, 2,000 texts take eight turns, the last with 208.
  ASSERT_TRUE(pump_until([&] { return !s.texts.empty(); }));
  EXPECT_EQ(s.texts.size(), 256u);  // the rest is read, and waits for the next turns
  pump().poll();
  EXPECT_EQ(s.texts.size(), 512u);
  ASSERT_TRUE(pump_until([&] { return s.texts.size() == sent.size(); }));
  EXPECT_EQ(s.texts, sent);
  EXPECT_EQ(s.endings(), 0);
  ::close(fd);
}

// The peer's end arriving with its last bytes, behind a short read or behind bytes past a
// turn's share, is reported once: it must still end the connection after every text.
TEST_F(NetTest, APeerEndBehindItsLastBytesIsSeen) {
  for (const bool read_set : {true, false})
    for (const int texts : {1, 2000}) {
      SCOPED_TRACE(std::to_string(texts) + (read_set ? " texts, read set" : " texts, waits"));
      NetLimits limits;
      limits.read_set = read_set;
      start(limits);
      // start() keeps the earlier connections, so this pass's connection gets the next free index.
      const std::size_t i = server.size();
      const int fd = raw_connect(listener->port());
      ASSERT_TRUE(pump_until([&] { return server.size() == i + 1; }));
      for (int k = 0; k < 3; ++k) pump().poll();  // read once already, now waiting for bytes
      std::string burst;
      std::vector<std::string> sent;
      for (int k = 0; k < texts; ++k) {
        sent.push_back(std::to_string(k));
        burst += sent.back() + '\0';
      }
      // One text makes a burst of 2 bytes, which gives the short read; 2,000 texts go well past
      // one turn's 256. The write side is shut straight after, so the end follows close behind the
      // bytes.
      ASSERT_EQ(::send(fd, burst.data(), burst.size(), 0), static_cast<ssize_t>(burst.size()));
      ::shutdown(fd, SHUT_WR);
      Events& s = *server[i];
      EXPECT_TRUE(pump_until([&] { return s.endings() > 0; }));
      EXPECT_EQ(s.texts, sent);
      EXPECT_EQ(s.closed, 1);
      ::close(fd);
    }
}

// After close() a connection reads only to see the peer's end; one that keeps sending is cut
// instead of read for as long as the linger lasts.
TEST_F(NetTest, AClosedConnectionIsCutWhenThePeerKeepsSending) {
  const int fd = raw_connect(listener->port());
  ASSERT_TRUE(pump_until([&] { return !server.empty(); }));
  accepted[0]->close();
  loop.settle();
  EXPECT_EQ(server[0]->closed, 1);
  const std::string chunk(8192, 'x');
  std::size_t sent = 0;
  bool cut = false;
  // The system's buffers may take some chunks before the cut shows, so one successful send proves
  // nothing. The 16 MiB bound stops the loop if no cut comes.
  while (!cut && sent < 16u * 1024 * 1024) {
    // This thread also runs the receiving end, so a blocking send on a full buffer would never be
    // relieved. MSG_NOSIGNAL makes a broken connection return an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    // A full buffer is only a reason to poll and try again; any other error means the connection
    // is gone.
    cut = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    pump().poll();
  }
  EXPECT_TRUE(cut) << sent << " bytes sent";
  EXPECT_EQ(loop.now(), 0);  // not the linger's deadline: the clock never moved
  ::close(fd);
}

TEST_F(NetTest, LoopbackNameIsResolved) {
  Events c;
  // "localhost" may name ::1 first, where nothing listens: the next address is tried.
  auto client = net->connect("localhost", listener->port(), record(c));
  loop.settle();
  EXPECT_EQ(c.connected, 1);
  // An address that fails before a later one succeeds must not surface as an io_error.
  EXPECT_EQ(c.endings(), 0);
  EXPECT_EQ(accepted.size(), 1u);
}

TEST_F(NetTest, ClosingWhileDialingEndsWithClosed) {
  Events c;
  auto client = dial(c);
  client->close();
  EXPECT_EQ(c.closed, 0);  // never from inside the call
  loop.settle();
  EXPECT_EQ(c.connected, 0);
  EXPECT_EQ(c.closed, 1);
  EXPECT_EQ(c.endings(), 1);
}

TEST_F(NetTest, SendQueueBoundDropsAReaderThatNeverReads) {
  server_reads = false;
  start({.max_frame = 16 * 1024, .max_send_queue = 64 * 1024});
  Events c;
  auto client = dial(c);
  loop.settle();
  ASSERT_EQ(accepted.size(), 1u);
  // The system's buffers take a few megabytes first; then the queue grows to its bound.
  const std::string chunk(8000, 'x');
  std::size_t sent = 0;
  bool refused = false;
  // The 256 MiB ceiling ends the loop if the queue bound is not enforced.
  while (!refused && sent < (256u << 20)) {
    refused = !client->send(chunk);
    sent += chunk.size();
    // The bound holds after every send, refused or not. With nothing draining, eight chunks of
    // 8,000 fit in 65,536 bytes and a ninth does not.
    EXPECT_LE(client->queued_bytes(), 64u * 1024);
    pump().poll();
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(client->established());
  // The refused send has already ended the connection, but its error is delivered from a turn of
  // the loop, so one more poll comes before counting.
  pump().poll();
  EXPECT_EQ(c.errors.size(), 1u);
  EXPECT_EQ(c.endings(), 1);
}

TEST_F(NetTest, OversizedTextEndsTheConnection) {
  start({.max_frame = 64, .max_send_queue = 64 * 1024});
  Events c;
  auto client = dial(c);
  loop.settle();
  // A text of exactly max_frame bytes is delivered, and one byte more ends the connection. The
  // third text is queued behind the bad one and must not get through.
  client->send(std::string(64, 'a'));
  client->send(std::string(65, 'b'));
  client->send("never read");
  loop.settle();
  EXPECT_EQ(server[0]->texts, std::vector<std::string>{std::string(64, 'a')});
  EXPECT_EQ(server[0]->errors.size(), 1u);
  EXPECT_EQ(server[0]->endings(), 1);
  EXPECT_FALSE(accepted[0]->established());
  EXPECT_EQ(c.endings(), 1);  // closed or reset, whichever the system reports
}

TEST_F(NetTest, SocketsMayBeDestroyedInsideTheirOwnHandlers) {
  {
    SCOPED_TRACE("server socket, in its text handler, with more texts in the same read");
    // All three texts are sent before the loop runs, so the later two are waiting when the first
    // destroys the socket. They must be dropped, not handed to a handler that is gone.
    on_server_text = [this](std::size_t i) { accepted[i].reset(); };
    Events c;
    auto client = dial(c);
    loop.settle();
    client->send("one");
    client->send("two");
    client->send("three");
    loop.settle();
    EXPECT_EQ(server[0]->texts, std::vector<std::string>{"one"});
    EXPECT_EQ(c.closed, 1);
    // The blocks below share the fixture, so the destroying hook must not stay in place for their
    // connections.
    on_server_text = nullptr;
  }
  {
    SCOPED_TRACE("client socket, in its connected handler");
    std::unique_ptr<FramedSocket> client;
    SocketHandlers h;
    int connected = 0;
    h.connected = [&] {
      ++connected;
      client.reset();
    };
    // connect() returns before any handler runs, so client already holds the socket when connected
    // resets it.
    client = net->connect("127.0.0.1", listener->port(), std::move(h));
    loop.settle();
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(server.back()->closed, 1);
  }
  {
    SCOPED_TRACE("client socket, in its closed handler");
    std::unique_ptr<FramedSocket> client;
    Events c;
    SocketHandlers h = record(c);
    h.closed = [&] {
      ++c.closed;
      client.reset();
    };
    client = net->connect("127.0.0.1", listener->port(), std::move(h));
    loop.settle();
    accepted.back()->close();
    loop.settle();
    EXPECT_EQ(c.closed, 1);
    EXPECT_EQ(client, nullptr);
  }
  // Sockets destroyed halfway must leave no traffic counted, or a later settle() would have
  // something to wait for that cannot arrive.
  EXPECT_EQ(pump().in_flight(), 0u);
}

TEST_F(NetTest, ListenerMayBeDestroyedInsideItsAcceptHandler) {
  std::unique_ptr<Listener> once;
  std::unique_ptr<FramedSocket> taken;
  Events se;
  once = net->listen("127.0.0.1", 0, [&](std::unique_ptr<FramedSocket> s) {
    // The listener goes while its own handler is still running. The new socket belongs to s, not
    // to the listener, and must go on working.
    once.reset();
    s->set_handlers(record(se));
    taken = std::move(s);
  });
  ASSERT_NE(once, nullptr);
  Events c;
  auto client = net->connect("127.0.0.1", once->port(), record(c));
  loop.settle();
  EXPECT_EQ(once, nullptr);
  ASSERT_NE(taken, nullptr);
  client->send("still served");
  loop.settle();
  EXPECT_EQ(se.texts, std::vector<std::string>{"still served"});
}

TEST_F(NetTest, UnfinishedTextIsTimedOnTheLoopClock) {
  const int fd = raw_connect(listener->port());
  ASSERT_TRUE(pump_until([&] { return accepted.size() == 1; }));
  // Moves the clock off zero, so the start time checked below cannot be mistaken for a default.
  loop.advance(500);
  // No terminator is sent, so the text stays unfinished and its start time is kept; -1 stands for
  // no unfinished text.
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  // Bytes from outside the process never hold the loop's settle() up.
  EXPECT_EQ(pump().in_flight(), 0u);
  ASSERT_TRUE(pump_until([&] { return accepted[0]->pending_frame_since() != -1; }));
  EXPECT_EQ(accepted[0]->pending_frame_since(), 500);
  loop.advance(100);
  // The length of 2 covers 'd' and the written zero byte, which completes "abcd" from the two
  // pieces.
  ASSERT_EQ(::write(fd, "d\0", 2), 2);
  ASSERT_TRUE(pump_until([&] { return !server[0]->texts.empty(); }));
  EXPECT_EQ(server[0]->texts, std::vector<std::string>{"abcd"});
  EXPECT_EQ(accepted[0]->pending_frame_since(), -1);
  ::close(fd);
}

TEST_F(NetTest, ListenerSurvivesRunningOutOfDescriptors) {
  const int first = raw_connect(listener->port());
  ASSERT_TRUE(pump_until([&] { return accepted.size() == 1; }));
  // The system completes this handshake in the listener's queue, so connect() succeeds although
  // the network has not accepted it yet.
  const int second = raw_connect(listener->port());
  rlimit normal{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &normal), 0);
  rlimit low = normal;
  // New descriptors take the lowest free number, so nothing below second is free. If second is 12,
  // a limit of 13 allows 0 to 12, all in use.
  low.rlim_cur = static_cast<rlim_t>(second) + 1;  // no descriptor left for the accept
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  pump().wait(50);
  pump().poll();
  // Sampled under the low limit but checked once the normal one is back, so reporting a failure
  // does not itself run short of descriptors.
  const std::size_t while_starved = accepted.size();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &normal), 0);
  EXPECT_EQ(while_starved, 1u);
  loop.advance(1000);  // the listener's pause before it tries again
  EXPECT_TRUE(pump_until([&] { return accepted.size() == 2; }));
  ::close(first);
  ::close(second);
}

TEST_F(NetTest, ListenRefusesBadAddressesAndBusyPorts) {
  EXPECT_EQ(net->listen("not an address", 0, nullptr), nullptr);
  EXPECT_EQ(net->listen("127.0.0.1", listener->port(), nullptr), nullptr);
  // Ports end at 65535. Cut to 16 bits, 70000 would become 4464 and could bind, so it must be
  // refused before any such conversion.
  EXPECT_EQ(net->listen("127.0.0.1", 70000, nullptr), nullptr);
}

TEST_F(NetTest, SocketsOutliveTheirNetworkInert) {
  Events c;
  auto client = dial(c);
  loop.settle();
  // The client, the accepted socket and the listener all outlive the network here. Each call below
  // must do nothing harmful, and no handler is told of an ending.
  net.reset();
  EXPECT_FALSE(client->established());
  EXPECT_FALSE(client->send("x"));
  client->close();
  listener->close();
  client.reset();
  accepted.clear();
  listener.reset();
  loop.settle();  // nothing is pumped any more
  EXPECT_EQ(c.endings(), 0);
}

}  // namespace
}  // namespace tambola
