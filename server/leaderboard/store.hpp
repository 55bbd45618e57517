#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tambola::leaderboard {

struct Entry {
  std::string id;
  std::string name;
  int image = 0;
  std::int64_t points = 0;
};

// What the store keeps of a player's secret: a BLAKE2b hash, never the secret itself. A hash
// is enough for a secret of this size, made at random on the device; a password hash would cost
// every post tens of milliseconds for nothing.
using SecretHash = std::array<unsigned char, 32>;
SecretHash hash_secret(const std::string& secret);

struct Score {
  std::string id;
  std::string name;
  int image = 0;
  std::int64_t points = 0;
  SecretHash secret{};
};

enum class PostOutcome { stored, forbidden, failed };

// The weekly boards. A post binds the id to its secret the first time the id is seen and is
// refused (forbidden) afterwards when the secret differs; then it changes nothing. A stored
// post is durable when post() returns. Rows of one week rank by points, highest first, and on
// equal points the row that reached its points earlier first.
class ScoreStore {
 public:
  virtual ~ScoreStore() = default;
  // now_ms: the instant of the post, from which a store that expires weeks reckons.
  virtual PostOutcome post(const std::string& week, const Score& score, std::int64_t now_ms) = 0;
  // Several posts in order, as one write where the store can (one transaction, one pipeline):
  // the outcome of each, as post() would give it.
  virtual std::vector<PostOutcome> post_many(const std::string& week,
                                             const std::vector<Score>& scores,
                                             std::int64_t now_ms) {
    std::vector<PostOutcome> out;
    for (const auto& s : scores) out.push_back(post(week, s, now_ms));
    return out;
  }
  // The first `limit` rows of the week in rank order; empty on failure.
  virtual std::optional<std::vector<Entry>> top(const std::string& week, int limit) = 0;
  // Drops the weeks before `oldest_kept` (where the store does not expire them itself).
  virtual void prune(const std::string& oldest_kept) = 0;
  virtual bool healthy() = 0;
  virtual const char* kind() const = 0;
};

// SQLite in WAL mode, one file; the folder must exist. Null, with the reason, when it cannot
// be opened.
std::unique_ptr<ScoreStore> open_sqlite_store(const std::string& path, std::string& why);

struct RedisConfig {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string password;  // AUTH when not empty
  std::string prefix = "tambola:lb:";
  int timeout_ms = 500;  // connect and every command
  int keep_weeks = 5;    // a week's keys expire this many weeks after it ends
};

// Redis: per week a sorted set and a hash of rows, expiring; the secrets in one hash. Each post
// and each list read is one script run, atomic on the server. Null when Redis cannot be reached.
std::unique_ptr<ScoreStore> open_redis_store(const RedisConfig& config, std::string& why);

}  // namespace tambola::leaderboard
