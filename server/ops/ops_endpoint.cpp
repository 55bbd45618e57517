/*
 * Answers health checks and metric scrapes through an HttpServer with tight limits, whose handler
 * calls back into handle().
 */
#include "server/ops/ops_endpoint.hpp"

namespace tambola::ops {
namespace {

HttpServerConfig server_config(const OpsConfig& c) {
  HttpServerConfig s;
  s.bind = c.bind;
  s.port = c.port;
  // A scraper or two and a health checker.
  s.max_connections = 16;
  s.max_per_address = 8;
  s.max_body = 0;
  s.request_deadline_ms = 5000;
  return s;
}

}  // namespace

// The handler captures `this`; server_ is declared last, so it is built after the members handle()
// uses and destroyed before them.
OpsEndpoint::OpsEndpoint(Loop& loop, Network& network, Metrics& metrics,
                         std::function<bool()> healthy, OpsConfig config)
    : metrics_(metrics),
      healthy_(std::move(healthy)),
      server_(loop, network, server_config(config),
              HttpServerHooks{[this](const HttpRequest& r) { return handle(r); }, {}}) {}

bool OpsEndpoint::start() {
  return server_.start();
}

HttpResponse OpsEndpoint::handle(const HttpRequest& r) {
  // Without a '?' find gives npos and substr keeps the whole target; "/metrics?x=1" becomes
  // "/metrics".
  const std::string path = r.target.substr(0, r.target.find('?'));
  if (path != "/healthz" && path != "/metrics") return {404, "text/plain", "not found\n", {}};
  if (r.method != "GET") return {405, "text/plain", "GET only\n", {{"Allow", "GET"}}};
  if (path == "/healthz") {
    // No health function counts as healthy.
    const bool ok = !healthy_ || healthy_();
    return {ok ? 200 : 503, "text/plain", ok ? "ok\n" : "unhealthy\n", {}};
  }
  return {200, "text/plain; version=0.0.4", metrics_.render(), {}};
}

}  // namespace tambola::ops
