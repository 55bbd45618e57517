#include <hiredis/hiredis.h>
#include <sodium.h>

#include <chrono>
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "server/leaderboard/store.hpp"
#include "server/leaderboard/week.hpp"

namespace tambola::leaderboard {
namespace {

// KEYS: secrets, rank, rows, counter. ARGV: id, the binding read before ('' for none), the
// binding to keep, name, image, points, seconds to live. The binding is checked by the service
// (a MAC is not Lua's to check) and set here only if no other process changed it meanwhile.
// A row's sorted-set member is a descending counter and the id, so that among equal points the
// earlier arrival sorts first (equal scores sort by member, and ZREVRANGE reverses that).
constexpr const char* kPostScript = R"lua(
local have = redis.call('HGET', KEYS[1], ARGV[1]) or ''
if have ~= ARGV[2] then return 2 end
if have ~= ARGV[3] then redis.call('HSET', KEYS[1], ARGV[1], ARGV[3]) end
local member = nil
local old = redis.call('HGET', KEYS[3], ARGV[1])
if old then
  local row = cjson.decode(old)
  if row.p == ARGV[6] then member = row.m else redis.call('ZREM', KEYS[2], row.m) end
end
if not member then
  local seq = redis.call('INCR', KEYS[4])
  member = string.format('%015d', 999999999999999 - seq) .. ':' .. ARGV[1]
  redis.call('ZADD', KEYS[2], ARGV[6], member)
end
local row = cjson.encode({n = ARGV[4], i = ARGV[5], p = ARGV[6], m = member})
-- The week's keys expire at a fixed instant: setting it when a player joins the week is enough.
if redis.call('HSET', KEYS[3], ARGV[1], row) == 1 then
  for i = 2, 4 do redis.call('EXPIRE', KEYS[i], ARGV[7]) end
end
return 1
)lua";

// KEYS: rank, rows. ARGV: limit. Returns id, row, id, row, ...
constexpr const char* kTopScript = R"lua(
local members = redis.call('ZREVRANGE', KEYS[1], 0, tonumber(ARGV[1]) - 1)
if #members == 0 then return {} end
local ids = {}
for i, m in ipairs(members) do ids[i] = string.sub(m, 17) end
local rows = redis.call('HMGET', KEYS[2], unpack(ids))
local out = {}
for i, id in ipairs(ids) do
  out[#out + 1] = id
  out[#out + 1] = rows[i] or ''
end
return out
)lua";

// How long a failed connection keeps the store from trying again: requests meanwhile fail at
// once instead of each waiting out the timeout.
constexpr auto kRetryAfter = std::chrono::seconds(1);

struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

class RedisScoreStore final : public ScoreStore {
 public:
  explicit RedisScoreStore(RedisConfig config) : c_(std::move(config)) {}
  ~RedisScoreStore() override { disconnect(); }

  bool connect(std::string& why) {
    disconnect();
    last_try_ = std::chrono::steady_clock::now();
    timeval tv{c_.timeout_ms / 1000, (c_.timeout_ms % 1000) * 1000};
    ctx_ = redisConnectWithTimeout(c_.host.c_str(), c_.port, tv);
    if (!ctx_ || ctx_->err) {
      why = ctx_ ? ctx_->errstr : "out of memory";
      disconnect();
      return false;
    }
    redisSetTimeout(ctx_, tv);
    if (!c_.password.empty()) {
      Reply r = command({"AUTH", c_.password});
      if (!r || r->type == REDIS_REPLY_ERROR) {
        why = "AUTH refused";
        disconnect();
        return false;
      }
    }
    Reply a = command({"SCRIPT", "LOAD", kPostScript});
    Reply b = command({"SCRIPT", "LOAD", kTopScript});
    if (!a || !b || a->type != REDIS_REPLY_STRING || b->type != REDIS_REPLY_STRING) {
      why = ctx_ && ctx_->err ? ctx_->errstr : "cannot load the scripts";
      disconnect();
      return false;
    }
    post_sha_.assign(a->str, a->len);
    top_sha_.assign(b->str, b->len);
    return true;
  }

  PostOutcome post(const std::string& week, const Score& score, std::int64_t now_ms) override {
    return post_many(week, {score}, now_ms).front();
  }

  // Two pipelines: the bindings of the posts' ids not known here, then a script run for each
  // post they allow. A binding known here is the one this process last wrote or read; the script
  // runs only if Redis still holds it, so a binding another process changed meanwhile costs that
  // post one more turn, read afresh.
  std::vector<PostOutcome> post_many(const std::string& week, const std::vector<Score>& scores,
                                     std::int64_t now_ms) override {
    std::vector<PostOutcome> out(scores.size(), PostOutcome::failed);
    if (!ready()) return out;
    std::vector<std::size_t> all(scores.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<std::size_t> again;
    if (!post_some(week, scores, all, now_ms, out, again)) return out;
    if (again.empty()) return out;
    for (std::size_t i : again) known_.erase(scores[i].id);
    const std::vector<std::size_t> fresh = again;
    post_some(week, scores, fresh, now_ms, out, again);  // nothing remembered: `again` stays empty
    return out;
  }

  std::optional<std::vector<Entry>> top(const std::string& week, int limit) override {
    Reply r = script(top_sha_, kTopScript, {key(week, "rank"), key(week, "rows")},
                     {std::to_string(limit)});
    if (!r || r->type != REDIS_REPLY_ARRAY) return std::nullopt;
    std::vector<Entry> rows;
    for (std::size_t i = 0; i + 1 < r->elements; i += 2) {
      const redisReply* id = r->element[i];
      const redisReply* row = r->element[i + 1];
      if (id->type != REDIS_REPLY_STRING || row->type != REDIS_REPLY_STRING) continue;
      const auto j = nlohmann::json::parse(std::string(row->str, row->len), nullptr, false);
      if (!j.is_object()) continue;
      Entry e;
      e.id.assign(id->str, id->len);
      e.name = j.value("n", "");
      e.image = std::atoi(j.value("i", "0").c_str());
      e.points = std::atoll(j.value("p", "0").c_str());
      rows.push_back(std::move(e));
    }
    return rows;
  }

  void prune(const std::string&) override {}  // the keys expire by themselves

  bool healthy() override {
    if (!ready()) return false;
    Reply r = command({"PING"});
    return r && r->type == REDIS_REPLY_STATUS;
  }
  const char* kind() const override { return "redis"; }

 private:
  std::string key(const std::string& week, const char* what) const {
    return c_.prefix + "week:" + week + ":" + what;
  }

  void disconnect() {
    if (ctx_) redisFree(ctx_);
    ctx_ = nullptr;
  }

  bool ready() {
    if (ctx_) return true;
    if (std::chrono::steady_clock::now() - last_try_ < kRetryAfter) return false;
    std::string why;
    return connect(why);
  }

  // Every argument goes as its own length-counted string: no text is ever parsed as a command.
  Reply command(const std::vector<std::string>& args) {
    if (!ctx_) return nullptr;
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    auto* r = static_cast<redisReply*>(
        redisCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data()));
    if (!r || ctx_->err) {
      if (r) freeReplyObject(r);
      disconnect();  // the connection is unusable after an I/O error or a timeout
      return nullptr;
    }
    return Reply(r);
  }

  template <std::size_t N>
  static std::string hex(const std::array<unsigned char, N>& bytes) {
    char out[2 * N + 1];
    sodium_bin2hex(out, sizeof out, bytes.data(), N);
    return out;
  }
  template <std::size_t N>
  static std::optional<std::array<unsigned char, N>> unhex(std::string_view text) {
    std::array<unsigned char, N> out{};
    std::size_t n = 0;
    if (text.size() != 2 * N ||
        sodium_hex2bin(out.data(), N, text.data(), text.size(), nullptr, &n, nullptr) != 0 ||
        n != N)
      return std::nullopt;
    return out;
  }
  // A secret's hash as 64 hex digits (as the release before kept it), or "k", the key in hex,
  // ":" and the last counter.
  static std::string encode(const Binding& b) {
    if (b.key) return "k" + hex(*b.key) + ":" + std::to_string(b.counter);
    return b.secret ? hex(*b.secret) : std::string();
  }
  static std::optional<Binding> decode(const std::string& text) {
    if (text.empty()) return std::nullopt;
    Binding b;
    if (text[0] == 'k' && text.size() > 66 && text[65] == ':') {
      b.key = unhex<32>(std::string_view(text).substr(1, 64));
      b.counter = std::atoll(text.c_str() + 66);
    } else {
      b.secret = unhex<32>(text);
    }
    return b;  // an unreadable one binds to nothing any post can show
  }

  std::vector<std::string> post_command(const std::string& week, const Score& score,
                                        const std::string& before, const std::string& after,
                                        std::int64_t now_ms) const {
    // Relative to the service's own calendar, which need not agree with Redis's clock.
    const std::int64_t ttl =
        (week_end_ms(now_ms) - now_ms) / 1000 + 1 + std::int64_t{c_.keep_weeks} * 7 * 86400;
    return {"EVALSHA",
            post_sha_,
            "4",
            c_.prefix + "secrets",
            key(week, "rank"),
            key(week, "rows"),
            key(week, "counter"),
            score.id,
            before,
            after,
            score.name,
            std::to_string(score.image),
            std::to_string(score.points),
            std::to_string(ttl)};
  }

  // The posts `which` of `scores`, their outcomes into `out`; into `again` those refused only
  // against a binding remembered here (Redis may hold another). False when the connection was
  // lost.
  bool post_some(const std::string& week, const std::vector<Score>& scores,
                 const std::vector<std::size_t>& which, std::int64_t now_ms,
                 std::vector<PostOutcome>& out, std::vector<std::size_t>& again) {
    again.clear();
    std::vector<std::size_t> reads;
    std::map<std::string, std::string> bound;  // as read or remembered, then as this batch leaves it
    std::set<std::string> remembered;
    for (std::size_t i : which) {
      const std::string& id = scores[i].id;
      if (bound.count(id)) continue;
      if (const auto it = known_.find(id); it != known_.end()) {
        bound[id] = it->second;
        remembered.insert(id);
      } else {
        bound[id];
        append({"HGET", c_.prefix + "secrets", id});
        reads.push_back(i);
      }
    }
    for (std::size_t i : reads) {
      Reply r = next_reply();
      if (!ctx_ || !r) return false;
      if (r->type == REDIS_REPLY_STRING) bound[scores[i].id].assign(r->str, r->len);
    }
    std::vector<std::vector<std::string>> commands;
    std::vector<std::size_t> sent;
    for (std::size_t i : which) {
      const std::string& id = scores[i].id;
      const std::string before = bound[id];
      Binding next;
      out[i] = check_proof(decode(before), scores[i].proof, next);
      if (out[i] != PostOutcome::stored) {
        if (remembered.count(id)) again.push_back(i);
        continue;
      }
      const std::string after = encode(next);
      commands.push_back(post_command(week, scores[i], before, after, now_ms));
      sent.push_back(i);
      bound[id] = after;
      out[i] = PostOutcome::failed;
    }
    for (const auto& cmd : commands) append(cmd);
    std::vector<std::size_t> rerun;
    for (std::size_t k = 0; k < commands.size(); ++k) {
      Reply r = next_reply();
      if (!ctx_) {
        // The scripts were sent: those whose answer did not come may have run.
        for (std::size_t j = k; j < sent.size(); ++j) out[sent[j]] = PostOutcome::unknown;
        known_.clear();
        again.clear();
        return false;
      }
      // A restarted or flushed Redis has forgotten the script: that post runs again in full.
      if (r && r->type == REDIS_REPLY_ERROR &&
          std::string_view(r->str, r->len).starts_with("NOSCRIPT"))
        rerun.push_back(k);
      else
        settle(scores, sent[k], commands[k], outcome(r), remembered, out, again);
    }
    for (std::size_t k : rerun) {
      auto cmd = commands[k];
      cmd[0] = "EVAL";
      cmd[1] = kPostScript;
      settle(scores, sent[k], cmd, outcome(command(cmd)), remembered, out, again);
    }
    std::sort(again.begin(), again.end());  // in the order they came
    return true;
  }

  // What Redis now holds for the id is remembered; a binding remembered here that Redis no
  // longer held is read afresh and the post asked again.
  void settle(const std::vector<Score>& scores, std::size_t i, const std::vector<std::string>& cmd,
              PostOutcome o, const std::set<std::string>& remembered,
              std::vector<PostOutcome>& out, std::vector<std::size_t>& again) {
    constexpr std::size_t kAfter = 9;  // in post_command(): the binding to keep
    const std::string& id = scores[i].id;
    out[i] = o;
    if (o == PostOutcome::stored) {
      remember(id, cmd[kAfter]);
      return;
    }
    known_.erase(id);
    if (o == PostOutcome::stale && remembered.count(id)) {
      out[i] = PostOutcome::failed;
      again.push_back(i);
    }
  }

  void remember(const std::string& id, const std::string& binding) {
    // Bounded: forgetting them all now and then costs one read per id, nothing more.
    if (known_.size() >= kKnownBindings && !known_.count(id)) known_.clear();
    known_[id] = binding;
  }

  static PostOutcome outcome(const Reply& r) {
    if (!r || r->type != REDIS_REPLY_INTEGER) return PostOutcome::failed;
    // 2: another process's post for this id came between the read and the write.
    return r->integer == 1 ? PostOutcome::stored : PostOutcome::stale;
  }

  void append(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    redisAppendCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data());
  }

  Reply next_reply() {
    void* raw = nullptr;
    if (redisGetReply(ctx_, &raw) != REDIS_OK || ctx_->err) {
      if (raw) freeReplyObject(raw);
      disconnect();
      return nullptr;
    }
    return Reply(static_cast<redisReply*>(raw));
  }

  Reply script(const std::string& sha, const char* source, const std::vector<std::string>& keys,
               const std::vector<std::string>& args) {
    if (!ready()) return nullptr;
    std::vector<std::string> cmd{"EVALSHA", sha, std::to_string(keys.size())};
    cmd.insert(cmd.end(), keys.begin(), keys.end());
    cmd.insert(cmd.end(), args.begin(), args.end());
    Reply r = command(cmd);
    // A restarted or flushed Redis has forgotten the script.
    if (r && r->type == REDIS_REPLY_ERROR &&
        std::string_view(r->str, r->len).starts_with("NOSCRIPT")) {
      cmd[0] = "EVAL";
      cmd[1] = source;
      r = command(cmd);
    }
    if (r && r->type == REDIS_REPLY_ERROR) return nullptr;
    return r;
  }

  RedisConfig c_;
  redisContext* ctx_ = nullptr;
  std::chrono::steady_clock::time_point last_try_{};
  std::string post_sha_, top_sha_;
  // Bindings as this process last read or wrote them, by id.
  static constexpr std::size_t kKnownBindings = 65536;
  std::unordered_map<std::string, std::string> known_;
};

}  // namespace

std::unique_ptr<ScoreStore> open_redis_store(const RedisConfig& config, std::string& why) {
  if (sodium_init() < 0) {
    why = "libsodium cannot start";
    return nullptr;
  }
  auto store = std::make_unique<RedisScoreStore>(config);
  if (store->connect(why)) why.clear();
  return store;
}

}  // namespace tambola::leaderboard
