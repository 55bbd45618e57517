#include "platform/websocket.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/ws_client_frame.hpp"

namespace tambola {
namespace {

using namespace ws_client;

// A page's end, written byte by byte on the network's plain stream.
struct Page {
  Page(Network& net, int port) {
    SocketHandlers h;
    h.connected = [this, port] {
      socket->send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n");
    };
    h.text = [this](std::string bytes) {
      in += bytes;
      if (!upgraded) {
        const auto end = in.find("\r\n\r\n");
        if (end == std::string::npos) return;
        upgraded = in.compare(0, 12, "HTTP/1.1 101") == 0;
        in.erase(0, end + 4);
      }
      server_frames(in, [this](unsigned op, const std::string& payload) {
        if (op == kText) texts.push_back(payload);
        if (op == kPong) ++pongs;
        if (op == kClose) closed_by_server = true;
      });
    };
    h.io_error = [this](std::string) { ended = true; };
    h.closed = [this] { ended = true; };
    socket = net.connect_stream("127.0.0.1", port, std::move(h));
  }
  std::unique_ptr<FramedSocket> socket;
  std::string in;
  bool upgraded = false, ended = false, closed_by_server = false;
  int pongs = 0;
  std::vector<std::string> texts;
};

// The layer with an owner that answers every text, on a manual clock.
class WebSocketStreamsTest : public testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    WebSocketConfig config;
    config.max_message = 1024;
    config.spare_streams = GetParam();
    ws = std::make_unique<WebSockets>(
        loop, *net, config,
        [this](std::string_view reason, const std::string&, const std::string&) {
          ++refused[std::string(reason)];
        });
    listener = ws->listen("127.0.0.1", 0, [this](std::unique_ptr<FramedSocket> s) {
      FramedSocket* raw = s.get();
      SocketHandlers h;
      h.text = [this, raw](std::string t) {
        heard.push_back(t);
        raw->send("echo " + t);
      };
      h.closed = [this] { ++endings; };
      h.io_error = [this](std::string) { ++endings; };
      s->set_handlers(std::move(h));
      owned.push_back(std::move(s));
    });
    ASSERT_NE(listener, nullptr);
  }
  Page& page() {
    pages.push_back(std::make_unique<Page>(*net, listener->port()));
    loop.settle();
    EXPECT_TRUE(pages.back()->upgraded);
    return *pages.back();
  }

  Loop loop;
  std::unique_ptr<Network> net = make_asio_network(loop);
  std::unique_ptr<WebSockets> ws;
  std::unique_ptr<Listener> listener;
  std::vector<std::unique_ptr<FramedSocket>> owned;
  std::vector<std::unique_ptr<Page>> pages;
  std::vector<std::string> heard;
  std::map<std::string, int> refused;
  int endings = 0;
};

// Idle connections hold no stream: with no spare one kept, each message finds its stream built
// again, wherever the stream cut its frame, and the pages' messages never mix.
TEST_P(WebSocketStreamsTest, MessagesCutAnywhereArriveOnStreamsLentBetweenConnections) {
  Page& a = page();
  Page& b = page();
  ASSERT_EQ(owned.size(), 2u);
  const std::string msg = frame(kText, "{\"n\":1}");
  for (std::size_t cut = 1; cut < msg.size(); ++cut) {
    SCOPED_TRACE(cut);
    a.socket->send(msg.substr(0, cut));
    b.socket->send(frame(kText, "b" + std::to_string(cut)));
    loop.settle();
    a.socket->send(msg.substr(cut));
    loop.settle();
  }
  EXPECT_EQ(heard.size(), 2 * (msg.size() - 1));
  ASSERT_EQ(a.texts.size(), msg.size() - 1);
  for (const auto& t : a.texts) EXPECT_EQ(t, "echo {\"n\":1}");
  EXPECT_EQ(b.texts.back(), "echo b" + std::to_string(msg.size() - 1));

  // The owner writes to idle connections; a ping is answered; a message past the bound is
  // still refused, and the other page carries on.
  for (auto& s : owned) s->send("to all");
  b.socket->send(frame(kPing, "p") + frame(kText, std::string(2000, 'x')));
  a.socket->send(frame(kPing, "p"));
  loop.settle();
  EXPECT_EQ(a.texts.back(), "to all");
  EXPECT_EQ(b.texts.back(), "to all");
  EXPECT_EQ(a.pongs, 1);
  EXPECT_EQ(refused["ws_too_large"], 1);
  EXPECT_TRUE(b.ended);
  a.socket->send(frame(kText, "still here"));
  loop.settle();
  EXPECT_EQ(a.texts.back(), "echo still here");

  // The owner's close goes out behind what it queued, with the normal code.
  owned[0]->send("last");
  owned[0]->close();
  loop.settle();
  EXPECT_EQ(a.texts.back(), "last");
  EXPECT_TRUE(a.closed_by_server);
  EXPECT_TRUE(a.ended);
  EXPECT_EQ(endings, 2);
}

TEST_P(WebSocketStreamsTest, PingsAreCountedAcrossTheStreamsAConnectionBorrows) {
  Page& a = page();
  for (int i = 0; i < 21; ++i) {
    a.socket->send(frame(kPing, "p") + frame(kText, "t"));
    loop.settle();
  }
  EXPECT_EQ(refused["ws_ping_flood"], 1);
  EXPECT_TRUE(a.ended);
}

INSTANTIATE_TEST_SUITE_P(Spares, WebSocketStreamsTest, testing::Values(0, 64));

}  // namespace
}  // namespace tambola
