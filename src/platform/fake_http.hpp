#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.hpp"
#include "platform/loop.hpp"

namespace tambola {

// An HttpClient for tests: it keeps every request, and the test answers or fails each one. The
// answer arrives as the real one does, from a task of the loop (the next advance), never inside
// the call.
class FakeHttpClient final : public HttpClient {
 public:
  struct Request {
    RequestId id = 0;
    std::string host;
    int port = 0;
    std::string path;
    FormFields fields;
    bool open = true;  // neither answered, failed nor cancelled
    // The value of the first field of that name, or "".
    std::string field(const std::string& name) const {
      for (const auto& [k, v] : fields)
        if (k == name) return v;
      return {};
    }
  };

  explicit FakeHttpClient(Loop& loop) : loop_(loop) {}

  RequestId post_form(const std::string& host, int port, const std::string& path,
                      const FormFields& fields, HttpHandlers handlers) override {
    const RequestId id = static_cast<RequestId>(requests_.size() + 1);
    requests_.push_back({id, host, port, path, fields, true});
    handlers_.emplace(id, std::move(handlers));
    return id;
  }
  void cancel(RequestId id) override {
    handlers_.erase(id);
    if (id >= 1 && id <= requests_.size()) requests_[id - 1].open = false;
  }
  std::size_t in_flight() const override { return handlers_.size(); }

  const std::vector<Request>& requests() const { return requests_; }
  const Request& last() const { return requests_.back(); }

  void reply(RequestId id, int status, std::string body) {
    deliver(id, [status, body = std::move(body)](HttpHandlers& h) mutable {
      if (h.reply) h.reply(HttpReply{status, std::move(body)});
    });
  }
  void fail(RequestId id, HttpFailure why = HttpFailure::connect, std::string detail = "failed") {
    deliver(id, [why, detail = std::move(detail)](HttpHandlers& h) mutable {
      if (h.failure) h.failure(why, std::move(detail));
    });
  }

 private:
  template <typename Fn>
  void deliver(RequestId id, Fn fn) {
    auto it = handlers_.find(id);
    if (it == handlers_.end()) return;
    auto h = std::move(it->second);
    handlers_.erase(it);
    requests_[id - 1].open = false;
    loop_.after(0, [h = std::move(h), fn = std::move(fn)]() mutable { fn(h); });
  }

  Loop& loop_;
  std::vector<Request> requests_;
  std::map<RequestId, HttpHandlers> handlers_;
};

}  // namespace tambola
