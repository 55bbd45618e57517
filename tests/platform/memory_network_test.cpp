// The in-process transport the web page reaches its own room and leaderboard through.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/loop.hpp"
#include "platform/net.hpp"

namespace tambola {
namespace {

struct Events {
  int connected = 0, closed = 0;
  std::vector<std::string> texts, errors;
};

SocketHandlers record(Events& e) {
  SocketHandlers h;
  h.connected = [&e] { ++e.connected; };
  h.text = [&e](std::string t) { e.texts.push_back(std::move(t)); };
  h.io_error = [&e](std::string why) { e.errors.push_back(std::move(why)); };
  h.closed = [&e] { ++e.closed; };
  return h;
}

struct Pair {
  Loop loop;
  std::unique_ptr<Network> net = make_memory_network(loop, [] {
    NetLimits l;
    l.max_frame = 64;
    return l;
  }());
  std::unique_ptr<FramedSocket> accepted;
  Events server, client;
  std::unique_ptr<Listener> listener = net->listen("127.0.0.1", 0, [this](auto s) {
    accepted = std::move(s);
    accepted->set_handlers(record(server));
  });
};

TEST(MemoryNetwork, TextsArriveInOrderFromTheLoopNeverInsideTheCall) {
  Pair p;
  ASSERT_NE(p.listener->port(), 0);
  auto c = p.net->connect("127.0.0.1", p.listener->port(), record(p.client));
  EXPECT_FALSE(c->send("early")) << "not established yet";
  EXPECT_EQ(p.client.connected, 0);
  p.loop.settle();
  ASSERT_EQ(p.client.connected, 1);
  ASSERT_TRUE(p.accepted);
  // The server speaks first, in its accept: the client still hears `connected` before it.
  EXPECT_TRUE(c->send("a"));
  EXPECT_TRUE(c->send("b"));
  EXPECT_FALSE(c->send(std::string("x\0y", 3))) << "a zero byte would split the text";
  EXPECT_TRUE(p.server.texts.empty());
  p.loop.settle();
  EXPECT_EQ(p.server.texts, (std::vector<std::string>{"a", "b"}));
  p.accepted->send("back");
  p.loop.settle();
  EXPECT_EQ(p.client.texts, std::vector<std::string>{"back"});
}

TEST(MemoryNetwork, EndingsAndRefusals) {
  {  // Closing delivers what was sent first, then one `closed` on each side.
    Pair p;
    auto c = p.net->connect("localhost", p.listener->port(), record(p.client));
    p.loop.settle();
    c->send("last");
    c->close();
    p.loop.settle();
    EXPECT_EQ(p.server.texts, std::vector<std::string>{"last"});
    EXPECT_EQ(p.server.closed, 1);
    EXPECT_EQ(p.client.closed, 1);
    EXPECT_FALSE(c->established());
  }
  {  // A socket destroyed from inside its own handler; the peer hears it closed.
    Pair p;
    std::unique_ptr<FramedSocket> c;
    SocketHandlers h = record(p.client);
    h.text = [&](std::string) { c.reset(); };
    c = p.net->connect("127.0.0.1", p.listener->port(), h);
    p.loop.settle();
    p.accepted->send("one");
    p.accepted->send("two");
    p.loop.settle();
    EXPECT_FALSE(c);
    EXPECT_EQ(p.server.closed, 1);
  }
  {  // An oversized frame ends the connection at the receiver.
    Pair p;
    auto c = p.net->connect("127.0.0.1", p.listener->port(), record(p.client));
    p.loop.settle();
    c->send(std::string(65, 'x'));
    p.loop.settle();
    EXPECT_TRUE(p.server.texts.empty());
    EXPECT_EQ(p.server.errors.size(), 1u);
    EXPECT_EQ(p.client.closed, 1);
  }
  {  // No listener, another host, or a text server for a byte client: io_error, later.
    Pair p;
    Events none, far, kind;
    auto a = p.net->connect("127.0.0.1", p.listener->port() + 1, record(none));
    auto b = p.net->connect("rooms.example", p.listener->port(), record(far));
    auto s = p.net->connect_stream("127.0.0.1", p.listener->port(), record(kind));
    EXPECT_TRUE(none.errors.empty());
    p.loop.settle();
    EXPECT_EQ(none.errors.size(), 1u);
    EXPECT_EQ(far.errors.size(), 1u);
    EXPECT_EQ(kind.errors.size(), 1u);
    EXPECT_EQ(none.connected + far.connected + kind.connected, 0);
  }
  {  // A port in use is refused; a closed listener frees it and refuses new connections.
    Pair p;
    const int port = p.listener->port();
    EXPECT_EQ(p.net->listen("", port, [](auto) {}), nullptr);
    p.listener->close();
    Events e;
    auto c = p.net->connect("127.0.0.1", port, record(e));
    p.loop.settle();
    EXPECT_EQ(e.errors.size(), 1u);
    EXPECT_NE(p.net->listen("", port, [](auto) {}), nullptr);
  }
}

}  // namespace
}  // namespace tambola
