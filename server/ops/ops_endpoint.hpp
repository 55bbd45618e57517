#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "server/ops/http_server.hpp"
#include "server/ops/metrics.hpp"

namespace tambola::ops {

struct OpsConfig {
  std::string bind = "127.0.0.1";  // operators only: loopback unless told otherwise
  int port = 0;
};

// The operator's port: GET /healthz answers 200 "ok" while `healthy` says so, else 503;
// GET /metrics answers the metrics in Prometheus's text format.
class OpsEndpoint {
 public:
  OpsEndpoint(Loop& loop, Network& network, Metrics& metrics, std::function<bool()> healthy,
              OpsConfig config);
  bool start();  // false when the address cannot be bound
  int port() const { return server_.port(); }
  void stop() { server_.stop(); }

 private:
  HttpResponse handle(const HttpRequest& r);

  Metrics& metrics_;
  std::function<bool()> healthy_;
  HttpServer server_;
};

}  // namespace tambola::ops
