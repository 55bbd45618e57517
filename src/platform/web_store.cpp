/*
 * Adapts storage and reminders to a browser page through hooks on Emscripten's Module object.
 * WebStore passes reads and writes to an inner store and, after a successful write_out, calls the
 * page's persist hook; the page's refusal flag can then turn that success into a failure.
 * WebStores hands out these wrappers by name, and WebNotifier forwards a reminder's title and
 * body.
 */
#include <emscripten.h>

#include <map>

#include "platform/web.hpp"

namespace tambola {

namespace {

EM_JS(void, web_persist, (), {
  if (Module.tambolaPersist) Module.tambolaPersist();
});

EM_JS(int, web_storage_refused, (), {
  return Module.tambolaStorageRefused ? 1 : 0;
});

class WebStore final : public KeyValueStore {
 public:
  explicit WebStore(std::shared_ptr<KeyValueStore> inner) : inner_(std::move(inner)) {}
  std::optional<StoreValue> get(std::string_view key) const override { return inner_->get(key); }
  void set(std::string_view key, StoreValue value) override { inner_->set(key, std::move(value)); }
  void erase(std::string_view key) override { inner_->erase(key); }
  bool write_out() override {
    const bool ok = inner_->write_out();
    // The folder lives in memory; the browser's storage gets it after each write-out.
    if (ok) web_persist();
    // The flag is read as soon as the hook returns; a refusal the page records later shows in
    // status() or at the next write_out.
    return ok && !web_storage_refused();
  }
  StoreStatus status() const override {
    StoreStatus s = inner_->status();
    if (web_storage_refused()) s.saving = false;
    return s;
  }

 private:
  std::shared_ptr<KeyValueStore> inner_;
};

class WebStores final : public StoreFactory {
 public:
  explicit WebStores(std::unique_ptr<StoreFactory> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<KeyValueStore> open(std::string_view name) override {
    auto it = open_.find(std::string(name));
    if (it != open_.end())
      if (auto s = it->second.lock()) return s;
    auto s = std::make_shared<WebStore>(inner_->open(name));
    // Held weakly: a second open of a name still in use shares its wrapper, while an expired entry
    // is overwritten here.
    open_[std::string(name)] = s;
    return s;
  }

 private:
  std::unique_ptr<StoreFactory> inner_;
  std::map<std::string, std::weak_ptr<WebStore>> open_;
};

EM_JS(int, web_notify, (const char* title, const char* body), {
  if (Module.tambolaNotify) return Module.tambolaNotify(UTF8ToString(title), UTF8ToString(body)) ? 1 : 0;
  return 0;
});

class WebNotifier final : public Notifier {
 public:
  bool show(const Reminder& r) override { return web_notify(r.title.c_str(), r.body.c_str()) != 0; }
};

}  // namespace

std::unique_ptr<StoreFactory> make_web_stores(std::unique_ptr<StoreFactory> inner) {
  return std::make_unique<WebStores>(std::move(inner));
}

std::unique_ptr<Notifier> make_web_notifier() {
  return std::make_unique<WebNotifier>();
}

}  // namespace tambola
