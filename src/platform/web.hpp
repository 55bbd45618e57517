#pragma once
// The browser's side of the device layer (the web build only).
#include <memory>
#include <string>

#include "platform/device.hpp"
#include "platform/host.hpp"
#include "platform/http.hpp"
#include "platform/net.hpp"
#include "platform/reminders.hpp"
#include "platform/store.hpp"

namespace tambola {

// Runs the host from the browser's frame callbacks: a step, then a frame asked for only while
// something moves or is due within a frame, else a timer until the next due moment, and an input
// event wakes it at once. Returns to the browser at once; the scene must live for the page.
void run_in_browser(Host& host, Scene scene);

// Wakes the browser's loop for what arrived between its steps (a message, a reply).
void wake_browser_loop();

// A room server through the browser's WebSocket at `url` (wss://host/ws), whatever host and port
// connect() names: one text message per frame, the desktop's bounds and connect deadline, its
// endings. No listening and no byte streams in a page. Registers itself as the loop's I/O pump.
std::unique_ptr<Network> make_web_socket_network(Loop& loop, std::string url, NetLimits limits = {});

// POSTs through the browser's fetch to `base` (the leaderboard, https://host/index), whatever host
// and port a request names; what comes back is delivered from `network`'s I/O turn.
std::unique_ptr<HttpClient> make_web_http_client(Loop& loop, Network& network, std::string base,
                                                 HttpLimits limits = {});

// Links in a new tab; sharing through the Web Share API where the browser has it, else the
// clipboard with "Link copied" shown by the page.
std::unique_ptr<Device> make_web_device();

// The stores of `inner` whose write-outs are carried to the browser's persistent storage (the
// page's IndexedDB-backed folder), and which report the page's storage as not saving when the
// browser refused it (a private window, a full disk).
std::unique_ptr<StoreFactory> make_web_stores(std::unique_ptr<StoreFactory> inner);

// The browser's notifications when the player allowed them; false (the reminder kept) otherwise.
std::unique_ptr<Notifier> make_web_notifier();

}  // namespace tambola
