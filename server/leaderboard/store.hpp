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

// A device's signing key (crypto_auth, HMAC-SHA-512-256) and a MAC made with it.
using Key = std::array<unsigned char, 32>;
using Mac = std::array<unsigned char, 32>;

// What a post shows of its right to change its id's row. Signed: a MAC under the device's key
// over the `values` text, whose counter must pass the last one taken; the key travels only in
// the post that binds it. Unsigned (the games of the release before): the device's secret.
struct Proof {
  bool signed_post = false;
  std::optional<SecretHash> secret;  // unsigned; or, signed, the old binding a key takes over
  std::optional<Key> key;            // the key this post binds
  std::int64_t counter = 0;
  std::string text;  // what the MAC covers
  Mac mac{};
};

// What an id is bound to: a secret's hash (unsigned posts), or a key and the last counter.
struct Binding {
  std::optional<SecretHash> secret;
  std::optional<Key> key;
  std::int64_t counter = 0;
};

struct Score {
  std::string id;
  std::string name;
  int image = 0;
  std::int64_t points = 0;
  Proof proof;
};

enum class PostOutcome;
// Whether a post may change the row of an id bound as `have` (none: an id not seen yet); when
// it may, `next` is the binding to keep. The same rule for every store.
PostOutcome check_proof(const std::optional<Binding>& have, const Proof& proof, Binding& next);

// busy: nothing was written and the store asks for the same posts again shortly (SQLite while
// its log is being cut back); failed: nothing was written and the store is not answering.
// stale: signed rightly, with a counter not past the last one taken (a replay).
// unknown: sent, and the store's answer never came (Redis timed out): it may have been stored.
enum class PostOutcome { stored, forbidden, stale, failed, busy, unknown };

// What a store tells an operator about its disk.
struct StoreReport {
  std::int64_t log_bytes = -1;            // the write-ahead log on disk; -1 where there is none
  std::uint64_t unsynced_posts = 0;       // acknowledged and not yet synced to the disk
  std::uint64_t most_unsynced_posts = 0;  // the most there ever were at once: what a power cut
  double most_unsynced_ms = 0;            // could lose, in posts and in the age of the oldest
  std::uint64_t checkpoints = 0;          // that synced everything
  std::uint64_t truncations = 0;          // of the log, once it grew past its bound
};

// The weekly boards. A post binds the id to its key (or secret) the first time the id is seen
// and is refused afterwards when check_proof() says so; then it changes nothing. A stored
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
  virtual StoreReport report() const { return {}; }
};

struct SqliteConfig {
  // The log is synced and copied into the database this often: the most a power cut loses.
  int checkpoint_ms = 200;
  // Past this the log is cut back to nothing, posts waiting meanwhile (answered busy).
  std::int64_t log_limit_bytes = 16 << 20;
  // Off where the process can start no thread (the web page): a rollback journal instead of the
  // log, each post synced as it commits.
  bool checkpoint_thread = true;
  // Bytes a page, with the log (a file made with other pages is rewritten to them at open).
  int page_size = 1024;
};

// SQLite in WAL mode, one file; the folder must exist. Null, with the reason, when it cannot
// be opened.
std::unique_ptr<ScoreStore> open_sqlite_store(const std::string& path, std::string& why,
                                              SqliteConfig config = {});

struct RedisConfig {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string password;  // AUTH when not empty
  std::string prefix = "tambola:lb:";
  int timeout_ms = 500;  // connect and every command
  int keep_weeks = 5;    // a week's keys expire this many weeks after it ends
};

// Redis: per week a sorted set and a hash of rows, expiring; the secrets in one hash. Each post
// and each list read is one script run, atomic on the server. A Redis not answering yet is
// tried again (at most once a second) while the store says it is not healthy; `why` tells
// what the first try met, empty when it connected.
std::unique_ptr<ScoreStore> open_redis_store(const RedisConfig& config, std::string& why);

}  // namespace tambola::leaderboard
