#include "platform/forwarded.hpp"

#include <gtest/gtest.h>

namespace tambola {
namespace {

TEST(ForwardedClient, OnlyATrustedProxyNamesTheClient) {
  const std::vector<std::string> proxies = {"127.0.0.1", "10.0.0.2"};
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* real_ip;
    const char* client;
  } cases[] = {
      // Anyone else writes what they like into these headers.
      {"198.51.100.4", "203.0.113.9", "203.0.113.9", "198.51.100.4"},
      {"127.0.0.1", "203.0.113.9", "", "203.0.113.9"},
      // The right-most entry is the one the proxy saw; entries before it are the client's word.
      {"127.0.0.1", "192.0.2.66, 203.0.113.9", "", "203.0.113.9"},
      // Proxies in a chain are walked past.
      {"127.0.0.1", "203.0.113.9, 10.0.0.2", "", "203.0.113.9"},
      {"127.0.0.1", " 2001:db8::7 ", "", "2001:db8::7"},
      {"127.0.0.1", "", "203.0.113.5", "203.0.113.5"},
      {"127.0.0.1", "", "", "127.0.0.1"},
      // A page on the proxy's own machine.
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
      // What is not an address is not believed.
      {"127.0.0.1", "evil\r\nname", "", "127.0.0.1"},
      {"127.0.0.1", "203.0.113.9, <script>", "203.0.113.5", "127.0.0.1"},
      {"127.0.0.1", "", "a very long name that is no address", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " / " + c.forwarded_for + " / " + c.real_ip);
    EXPECT_EQ(forwarded_client(c.peer, proxies, c.forwarded_for, c.real_ip), c.client);
  }
  EXPECT_EQ(forwarded_client("127.0.0.1", {}, "203.0.113.9", "203.0.113.9"), "127.0.0.1");
}

}  // namespace
}  // namespace tambola
