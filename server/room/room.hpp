#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop.hpp"
#include "rules/names.hpp"
#include "server/ops/log.hpp"
#include "server/room/bots.hpp"
#include "server/room/log_gate.hpp"
#include "server/room/protocol.hpp"
#include "server/room/room_random.hpp"
#include "server/room/server_wide.hpp"

namespace tambola::server {

using Log = std::function<void(const std::string&)>;
// A line and how much an operator should care about it.
using LevelLog = std::function<void(ops::Level, const std::string&)>;
// A plain log takes every line, whatever its level.
LevelLog with_levels(Log log);

struct Room;

// One end of a room: a connection in the server, a recorder in tests. deliver() and end() must
// not call back into Rooms; a participant that cannot take a text reports its loss later.
class Participant {
 public:
  virtual ~Participant() = default;
  virtual void deliver(const std::string& text) = 0;
  // Closes after the texts already delivered.
  virtual void end() = 0;
  virtual std::string where() const = 0;  // for logs
  // Called by Rooms after room changed, to or from null. Must not call back into Rooms.
  virtual void seat_changed() {}

  // Kept by Rooms: the seat this participant holds, if any.
  Room* room = nullptr;
  int seat = -1;
  // Bounds the log lines about this participant.
  LogGate log_gate;
};

struct RoomConfig {
  Ms wait_ms = 20000;
  // A room that fills starts this soon after, if its wait would end later.
  Ms full_room_start_ms = 2000;
  // How long after the announced start the round's order goes out.
  Ms countdown_grace_ms = 400;
  Ms first_call_ms = 2100;
  Ms call_interval_ms = 8000;
  Ms finish_after_full_ms = 3000;
  // With no Full House, the round ends this long after the last number, the time the next call
  // would have come, so the last number can still be claimed.
  Ms finish_after_last_ms = 8000;
  Ms seat_keep_ms = 30000;
  // Finished rounds' seats are remembered this long, for a game that restarts after its round
  // ended; at most this many, the oldest forgotten first.
  Ms finished_keep_ms = 15 * 60 * 1000;
  std::size_t max_finished = 20000;
  // Compresses the round's timeline (the wait, the calls, the finish and the computer players'
  // reactions) for the load benchmark only; 1 in every real use.
  double time_scale = 1.0;
  std::size_t max_name = names::kLongest;  // characters, by the names rule
  std::size_t max_chat = 200;
  int chat_burst = 5;
  Ms chat_refill_ms = 2000;  // one more line allowed per this time, up to the burst
  Ms bot_react_min_ms = 1500;
  Ms bot_react_max_ms = 5000;
  int bot_late_percent = 15;
  Ms bot_late_min_ms = 6000;
  Ms bot_late_max_ms = 14000;
  // A private room: the host's start counts down this long before the order's grace.
  Ms private_starting_ms = 3000;
  // A private room that has held no player this long ends, and its code with it.
  Ms private_idle_ms = 10 * 60 * 1000;
  // Rooms open at once, waiting or playing, private ones too; seats are bounded by this, not
  // by addresses.
  std::size_t max_rooms = 2400;
  LogGate::Limits log_limits{};
  // The same lines from every connection together, per reason: many connections refused at
  // once write a burst, then one line a second per reason.
  LogGate::Limits all_refusals_log_limits{20, 1000};
  // Lines an operator follows (rooms opened, rounds, joins, leaves) are one per event; past
  // this rate, per kind, they are counted instead, so a connection churn cannot flood the log.
  LogGate::Limits event_log_limits{1000, 50};
  // Room numbers: the first, then every step-th. Rooms spread over several loops are numbered
  // apart, so a room's number tells its loop.
  int first_room_number = 1;
  int room_number_step = 1;
  // Which seats a round without any sign of a person (a claim, a chat line, a power-up, an
  // "alive") frees at its end: those whose join said their game sends "alive", every seat (once
  // no older game plays), or none.
  enum class IdleSeats : std::uint8_t { signed_only, all, off };
  IdleSeats free_idle_seats = IdleSeats::signed_only;
};

struct Seat {
  enum class Kind : std::uint8_t { empty, human, bot };
  Kind kind = Kind::empty;
  // Gone for the rest of the round (deserted, lost or closed); listed in "gamefinishd".
  bool left = false;
  // Lost its connection past the keep time: gone for the room, but its game may still take it
  // back with the token for the rest of the round.
  bool away = false;
  // A private room's seat that had no tickets in when the round started: seated, not playing.
  bool sitting_out = false;
  std::uint8_t bot_pending = 0;  // prizes a computer player is about to claim
  int pic = 0;
  std::string id;
  std::string name;
  Participant* who = nullptr;
  std::string token;  // empty: no reconnection possible
  Loop::TaskId keep_task = 0;
  double chat_allowance = 0;
  Ms chat_at = 0;
  std::vector<TicketCells> tickets;  // checked at the join, or dealt for a computer player
  std::vector<DealtCells> dealt;     // by card: what the seat's power-ups drew
  bool sends_alive = false;          // its join said so: a round without a sign is idle
  bool showed_sign = false;          // of a person, this round
};

struct Room {
  enum class State : std::uint8_t { waiting, playing, finished };
  static constexpr int kSeats = 5;

  int number = 0;
  State state = State::waiting;
  bool calls_stopped = false;  // by Full House
  int called = 0;              // computer players' count, and the count once calls stopped
  Ms start_at = 0;             // waiting: when the round starts
  Ms calls_from = 0;           // playing: when the first number is called
  Loop::TaskId start_task = 0;
  Loop::TaskId call_task = 0;
  Loop::TaskId finish_task = 0;
  std::array<Seat, kSeats> seats{};
  std::array<int, 90> order{};
  Called is_called;
  std::array<int, kPrizes> winner{-1, -1, -1, -1, -1, -1};  // seat index
  std::array<int, kPrizes> win_card{};                      // the winner's card, 1..4
  std::vector<std::string> left_ids;

  // A private room: found by its code, started by its host, kept from round to round.
  bool is_private = false;
  std::string code;
  int theme = 0;
  int host = 0;           // seat index
  bool bots = false;      // the host's last choice for the empty seats
  bool starting = false;  // waiting: the host's start is counting down to start_at
  Loop::TaskId idle_task = 0;
};

// A seat of a finished round, for a game that asks for it back after the end.
struct FinishedSeat {
  Ms at = 0;
  int room = 0;
  int seat = 0;  // 1..5
  std::string id;
  std::string token;
  std::vector<std::pair<int, int>> won;  // prize, card
};

// Every member a 64-bit counter: the loops' copies are added up without a list of them
// (ops/counts.hpp).
struct RoomCounts {
  std::uint64_t rooms = 0;
  std::uint64_t waiting = 0;
  std::uint64_t playing = 0;
  std::uint64_t rounds_started = 0;
  std::uint64_t rounds_finished = 0;
  std::uint64_t announcements = 0;
  std::uint64_t refusals = 0;
  std::uint64_t chat_lines = 0;
  std::uint64_t claims_refused = 0;
  std::uint64_t power_ups = 0;  // firings dealt, one per card
  std::uint64_t joins_refused = 0;
  std::uint64_t rooms_opened = 0;
  std::uint64_t joins = 0;
  std::uint64_t reconnections = 0;
  std::uint64_t idle_seats_freed = 0;  // no sign of a person all round
  std::uint64_t private_rooms_opened = 0;
};

struct RoomStats : RoomCounts {
  // Every refusal by its reason: the message refused ("Join_request", "chat_request", ...), or
  // "claim_" and the reason word a refused claim is answered with. A small fixed set.
  std::map<std::string, std::uint64_t> refused;
  std::uint64_t log_lines_left_out = 0;  // by the server-wide gate
};

// All rooms of one server: seating, the round's timeline, prizes, chat and reconnection. Every
// refusal is logged and changes nothing.
class Rooms {
 public:
  Rooms(Loop& loop, RoomRandom& random, RoomConfig config, LevelLog log);
  Rooms(Loop& loop, RoomRandom& random, RoomConfig config, Log log);
  // No log at all.
  Rooms(Loop& loop, RoomRandom& random, RoomConfig config, std::nullptr_t)
      : Rooms(loop, random, std::move(config), LevelLog{}) {}
  ~Rooms();
  Rooms(const Rooms&) = delete;
  Rooms& operator=(const Rooms&) = delete;

  // False when refused (answered with "join_refused"); the caller then closes the connection.
  bool join(Participant& p, const ClientMessage& m);
  // False when refused; the caller then closes the connection.
  bool reconnect(Participant& p, const ClientMessage& m);
  // Private rooms. create and join answer a refusal with "private_refused"; the caller then
  // closes the connection.
  bool private_create(Participant& p, const ClientMessage& m);
  enum class PrivateJoin { seated, refused, no_room };
  // code: as rules/room_code.hpp normalizes it; empty for a malformed one.
  PrivateJoin private_join(Participant& p, const ClientMessage& m, const std::string& code);
  // Refusals are answered with "private_refused"; the connection stays.
  void private_tickets(Participant& p, const ClientMessage& m);
  void private_start(Participant& p, const ClientMessage& m);
  const Room* room_of_code(const std::string& code) const;

  // A refused claim is answered with "claim_refused".
  void claim(Participant& p, const ClientMessage& m);
  // Fires a power-up on one card: the cells are drawn here and answered with "power_up_dealt";
  // a firing past the seat's charge is answered with "power_up_refused".
  void power_up(Participant& p, const ClientMessage& m);
  void chat(Participant& p, const ClientMessage& m);
  // A sign of a person at the seat; nothing is answered.
  void alive(Participant& p, const ClientMessage& m);
  // The caller closes the connection afterwards.
  void close_request(Participant& p, const ClientMessage& m);
  // The connection went without a close request.
  void dropped(Participant& p);

  const Room* room(int number) const;
  // Numbers called so far in the room's round.
  int called(const Room& r) const;
  RoomStats stats() const;
  // A refusal's log line, bounded per reason for the connection and for the whole server.
  void log_refusal(Participant& p, std::string_view reason, const std::string& line);
  // Tells what the server-wide gate left out and has not told yet.
  void flush_log();
  const RoomConfig& config() const { return config_; }
  // The log gates go to the server's, shared by its loops, instead of this one's own.
  void share(ServerWide& wide) { wide_ = &wide; }

 private:
  Ms scaled(Ms ms) const;
  Room& open_room();
  Room* waiting_room_for(const std::string& id);
  void schedule_start(Room& r, Ms at);
  void start_round(int number);
  void call_next(int number);
  void award(Room& r, int seat, int prize, int card);
  // Null when the seat's claim is good now, else the refusal's reason word.
  // listed: the cells an older game's claim says its own power-ups covered.
  const char* claim_refusal(const Room& r, int seat, int prize, int card,
                            const CellSet& listed) const;
  Called called_set(const Room& r) const;
  // The name cut, cleaned and made unique in the room.
  std::string seat_name(const Room& r, int seat, const std::string& raw) const;
  void set_seat(Participant& p, Room* r, int seat);
  void bots_look(Room& r);
  void bot_claim(int number, int seat, int prize, int card);
  void keep_expired(int number, int seat);
  void finish(int number);
  void close_room(Room& r);
  void leave_for_good(Room& r, int seat, bool tell_room);
  void end_if_no_players(Room& r);
  // Keeps the human seats that may still be asked for after the round.
  void remember_seats(const Room& r);
  const FinishedSeat* finished_seat(const ClientMessage& m);
  ResumeView resume_view(const Room& r, int seat) const;
  // To the seats in the round (a private room's seats sitting it out are left out), or with
  // everyone to every seated connection.
  void broadcast(Room& r, const std::string& text, bool everyone = false);
  // Seats a player in a free seat, for a private room.
  void seat_player(Participant& p, Room& r, int index, const ClientMessage& m);
  void tell_private(Room& r);
  // The host's seat went: the next seat by number holding a player takes it.
  void pass_host(Room& r);
  void free_private_seat(Room& r, int index);
  void start_private(Room& r);
  // After a round, or when its last player went: the room waits with whoever is seated.
  void back_to_waiting(Room& r);
  void private_idle_over(int number);
  bool refuse_private(Participant& p, const char* reason, const std::string& why);
  Seat* seat_of(Participant& p, const ClientMessage& m, std::string_view what);
  // A message of the seat's own: a person is there.
  void note_sign(Participant& p, const ClientMessage& m);
  // Whether the round's end frees the seat: judged, and no sign all round.
  bool idle(const Seat& s) const;
  // Counts and logs a refusal; reason groups the lines that the log gate bounds.
  void refuse(Participant& p, std::string_view reason, const std::string& what);
  // One line an operator follows, bounded per kind.
  void event(std::string_view kind, const std::string& line);
  // Runs fn on the room later, if this and the room still exist then.
  Loop::TaskId later(Ms delay, int number, void (Rooms::*fn)(int));

  Loop& loop_;
  RoomRandom& random_;
  RoomConfig config_;
  LevelLog log_;
  // The gates of every connection's refusals together and of the operator's lines.
  ServerWide own_wide_;
  ServerWide* wide_ = &own_wide_;
  std::uint64_t refusals_left_out_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  std::map<int, std::unique_ptr<Room>> rooms_;
  std::vector<int> waiting_;  // public rooms still taking players, oldest first
  std::map<std::string, int> codes_;  // private rooms' numbers by code
  std::deque<FinishedSeat> finished_;  // oldest first
  int next_number_;
  RoomStats counts_;
};

}  // namespace tambola::server
