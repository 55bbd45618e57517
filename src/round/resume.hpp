#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/loop.hpp"
#include "room/room_events.hpp"
#include "round/kept_seat.hpp"

namespace tambola {

struct RoundParts;
class Clip;
class SecureStore;

// A seat kept through a restart: the record of the round under way (kept_seat), the offer at
// start-up to go back to it, taking it back, and settling it when it cannot be: the prizes the
// seat was announced are credited exactly once, and the price paid at the round's start is never
// taken again. A seat lost on an outside server (gone, or refusing it) gets its price back, once:
// a phone call must not cost paid tickets. One given up (NO), played out while away, or lost
// with the game's own server does not.
class Resume final : public RoomListener {
 public:
  // A round lasts at most its 90 calls and the wait for a last claim, then the continue offer
  // and its numbers: past this, by the wall clock, it cannot still be running.
  static constexpr Ms kLongestRoundMs = 400 + 2100 + 89 * 8000 + 8000 + 5000 + 8500 + 6 * 8000;

  explicit Resume(RoundParts& parts);
  // The theme shown, and a theme's game screen (set by the game: the shell's).
  std::function<int()> theme;
  std::function<void(int theme)> enter_game;
  ~Resume();

  // The home screen at start-up: offers the round when one can still be running.
  void at_start_up();
  void yes();
  void no();

  // The round was reckoned: its prizes are in the balance through it. Left for the reckoning's
  // write-out, which carries both.
  void reckoned();
  // The player left the round: what it held is given up.
  void given_up();

  void on(const room_event::SeatToken&) override;
  void on(const room_event::Order&) override;
  void on(const room_event::PrizeTaken& e) override;
  void on(const room_event::Resumed& e) override;
  void on(const room_event::SeatResult& e) override;
  void on(const room_event::SeatLost&) override;

  KeptSeat& kept() { return kept_; }

 private:
  // Credits what the record's wins still owe (and, when given, the price back), clears the
  // record, and writes both out together.
  long long settle(SeatRecord record, bool refund = false);
  void notice(const std::string& text);
  static std::string prizes_text(const std::vector<KeptWin>& won);
  // The record of the seat the room client holds now, if it is the one kept.
  std::optional<SeatRecord> current() const;
  SeatRecord fresh() const;

  RoundParts& p_;
  std::unique_ptr<SecureStore> own_secure_;
  KeptSeat kept_;
  Clip& offer_;
  Clip& offer_detail_;
  Clip& notice_;
  Clip& notice_message_;
  std::optional<SeatRecord> asked_;  // the record YES went back for
};

}  // namespace tambola
