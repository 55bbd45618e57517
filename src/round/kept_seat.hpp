#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/prizes.hpp"
#include "rules/ticket.hpp"

namespace tambola {

class SavedState;
class SecureStore;

// A prize the seat was announced, and whether its chips are in the balance yet.
struct KeptWin {
  PrizeKind kind = PrizeKind::earlyfive;
  int card = 0;
  long long chips = 0;
  bool credited = false;
};

// The seat of the round under way, kept so that a game that ends mid-round (killed, crashed, a
// phone call) can take it back when it opens again.
struct SeatRecord {
  std::string host;
  int port = 0;
  bool embedded = false;  // the room server ran inside the game: it died with it
  int room = 0;
  int seat = 0;
  std::string code;  // a private room's, "" for a public room
  std::vector<Ticket> tickets;
  int theme = 1;
  int cards = 1;
  int level = 1;
  long long price = 0;
  bool paid = false;            // the round started and its price was taken
  std::int64_t started_at = 0;  // wall-clock ms of the round's start
  std::vector<KeptWin> won;

  // Chips of the prizes won and not yet credited.
  long long owed() const;
};

// Where the record lives: the saved state (written out at each change), its seat token apart
// in the secure store, which neither the logs nor the driver's store queries ever read.
class KeptSeat {
 public:
  static constexpr const char* kKey = "kept_seat";
  static constexpr const char* kTokenItem = "kept_seat_token";

  KeptSeat(SavedState& saved, SecureStore& secure) : saved_(saved), secure_(secure) {}

  std::optional<SeatRecord> load() const;
  // Written out at once.
  void save(const SeatRecord& record);
  std::string token() const;
  void set_token(const std::string& token);
  // The record gone, left for the caller's write-out so it goes with the chips it settles.
  void clear();

  // The record's text and back; a text that does not read is no record.
  static std::string to_text(const SeatRecord& record);
  static std::optional<SeatRecord> from_text(const std::string& text);

 private:
  SavedState& saved_;
  SecureStore& secure_;
};

}  // namespace tambola
