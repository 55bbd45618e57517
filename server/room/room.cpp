/*
 * Seats players in public and private rooms and runs each round from countdown to result on one
 * event loop. A public room lasts for at most one round, with computer players in its free seats;
 * a private room is reached by its code and returns to waiting between rounds. Participant::room
 * and seat mirror Seat::who, so both sides must change together. During a round the count of
 * called numbers follows from the clock, and a prize passes claim_refusal before award. Timers
 * carry a room number and look it up again, because a Room may be gone when they fire.
 */
#include "server/room/room.hpp"

#include "rules/messages.hpp"

#include <algorithm>
#include <cmath>

namespace tambola::server {

namespace {

// A name of which cleaning leaves nothing becomes "Guest", so a seated player has a name to show.
std::string clean_name(const std::string& raw, std::size_t max) {
  std::string name = names::clean(raw, max).text;
  return name.empty() ? "Guest" : name;
}

// Seats are counted from 0 inside and from 1 on the wire and in the log: index 2 of room 7 reads
// "room 7 seat 3".
std::string seat_label(const Room& r, int seat) {
  return "room " + std::to_string(r.number) + " seat " + std::to_string(seat + 1);
}

// The writer holds log by reference, so it may be used only while that LevelLog lives. Here it is
// handed straight to a gate call with the member log_.
LogGate::Write at(const LevelLog& log, ops::Level level) {
  return [&log, level](const std::string& line) { log(level, line); };
}

}  // namespace

// Adapts a log without levels by dropping the level. An empty log stays empty instead of being
// wrapped, so that the constructor can still recognise it and put its own no-op in place.
LevelLog with_levels(Log log) {
  if (!log) return {};
  return [log = std::move(log)](ops::Level, const std::string& line) { log(line); };
}

// next_number_ starts at the configured first number and grows by room_number_step, so with 2 and
// 4 this object's rooms are 2, 6, 10. An empty log becomes a no-op, which lets the rest of the
// class call log_ without testing it.
Rooms::Rooms(Loop& loop, RoomRandom& random, RoomConfig config, LevelLog log)
    : loop_(loop),
      random_(random),
      config_(config),
      log_(std::move(log)),
      next_number_(config.first_room_number) {
  if (!log_) log_ = [](ops::Level, const std::string&) {};
}

Rooms::Rooms(Loop& loop, RoomRandom& random, RoomConfig config, Log log)
    : Rooms(loop, random, std::move(config), with_levels(std::move(log))) {}

// Cancels the tasks whose ids are stored and clears each participant's room pointer, since the
// rooms are about to go. The pointer is cleared directly and not through set_seat, so seat_changed
// is not called during destruction. The computer players' claim timers have no stored id; they are
// stopped by their weak pointer to alive_.
Rooms::~Rooms() {
  for (auto& [number, r] : rooms_) {
    loop_.cancel(r->start_task);
    loop_.cancel(r->call_task);
    loop_.cancel(r->finish_task);
    loop_.cancel(r->idle_task);
    for (auto& s : r->seats) {
      loop_.cancel(s.keep_task);
      if (s.who) s.who->room = nullptr;
    }
  }
}

// At any scale but 1.0 the result is at least 1 ms, so a shortened call interval cannot become 0
// and break the division in called(). With a scale of 0.01, 5000 ms becomes 50, while 20 ms rounds
// to 0 and is raised to 1.
Ms Rooms::scaled(Ms ms) const {
  if (config_.time_scale == 1.0) return ms;
  return std::max<Ms>(1, std::llround(static_cast<double>(ms) * config_.time_scale));
}

// Runs a member function with the room's number after delay, which is taken as given: a caller
// that wants time_scale applied calls scaled first. The weak pointer is tested before this is
// used, so a task that outlives the Rooms object does nothing.
Loop::TaskId Rooms::later(Ms delay, int number, void (Rooms::*fn)(int)) {
  std::weak_ptr<char> alive = alive_;
  return loop_.after(delay, [this, alive, number, fn] {
    if (alive.lock()) (this->*fn)(number);
  });
}

const Room* Rooms::room(int number) const {
  auto it = rooms_.find(number);
  return it == rooms_.end() ? nullptr : it->second.get();
}

// Starts from the running totals and fills in what is true at this moment. A room counts under
// waiting or playing by its state, and one in the finished state under neither.
RoomStats Rooms::stats() const {
  RoomStats s = counts_;
  s.rooms = rooms_.size();
  s.log_lines_left_out = refusals_left_out_;
  for (const auto& [n, r] : rooms_) {
    s.waiting += r->state == Room::State::waiting;
    s.playing += r->state == Room::State::playing;
  }
  return s;
}

// Counts the refusal under its reason and passes it to the log; it sends the client nothing, so a
// caller that owes an answer delivers it itself. Blanks in the counter's key become underscores:
// "claim taken" is counted as "claim_taken", while the log gate gets the reason unchanged.
void Rooms::refuse(Participant& p, std::string_view reason, const std::string& what) {
  ++counts_.refusals;
  std::string key(reason);
  std::replace(key.begin(), key.end(), ' ', '_');
  ++counts_.refused[key];
  log_refusal(p, reason, "refused " + what + " from " + p.where());
}

// A line passes two gates in turn: the connection's own, then the one for all connections. Only a
// line let through by the first reaches the second, so one noisy connection is held back before it
// uses up the shared limit. refusals_left_out_ counts just the lines the second gate turned down.
void Rooms::log_refusal(Participant& p, std::string_view reason, const std::string& line) {
  const Ms now = loop_.now();
  p.log_gate.write(reason, line, now, config_.log_limits, [&](const std::string& passed) {
    if (!wide_->write(ServerWide::Gate::refusals, reason, passed, now,
                      config_.all_refusals_log_limits, at(log_, ops::Level::warn)))
      ++refusals_left_out_;
  });
}

void Rooms::flush_log() {
  wide_->flush(ServerWide::Gate::refusals, "every connection", at(log_, ops::Level::warn));
}

void Rooms::event(std::string_view kind, const std::string& line) {
  wide_->write(ServerWide::Gate::events, kind, line, loop_.now(), config_.event_log_limits,
               at(log_, ops::Level::info));
}

// Sets the participant's half of the link and tells it of the change; Seat::who is the caller's to
// set or clear. Without a room the seat is forced to -1, whatever was passed.
void Rooms::set_seat(Participant& p, Room* r, int seat) {
  p.room = r;
  p.seat = r ? seat : -1;
  p.seat_changed();
}

// Gives the name a seat will show, different in looks from the other occupied seats of the room.
// The seat itself is skipped, so its own earlier name is no clash.
std::string Rooms::seat_name(const Room& r, int seat, const std::string& raw) const {
  const std::string base = clean_name(raw, config_.max_name);
  // Names that look the same count as the same.
  auto taken = [&](const std::string& name) {
    const std::string looks = names::skeleton(name);
    for (int i = 0; i < Room::kSeats; ++i)
      if (i != seat && r.seats[i].kind != Seat::Kind::empty &&
          names::skeleton(r.seats[i].name) == looks)
        return true;
    return false;
  };
  if (!taken(base)) return base;
  // The later of two seats is told apart by a number, within the same length bound.
  for (int n = 2;; ++n) {
    // The suffix is taken out of the length bound, not added to it. With a bound of 8 and
    // "Sunshine" taken, the next is "Sunshi 2", and if that is taken too, "Sunshi 3".
    const std::string suffix = " " + std::to_string(n);
    std::string name = names::first_characters(base, config_.max_name - suffix.size()) + suffix;
    if (!taken(name)) return name;
  }
}

// ---- seating ----

Room& Rooms::open_room() {
  // The Room is held by pointer, so the reference taken below stays good when ownership moves into
  // rooms_. The number goes to the back of waiting_, which keeps that list in rising order for the
  // newest-first search.
  auto r = std::make_unique<Room>();
  r->number = next_number_;
  next_number_ += config_.room_number_step;
  Room& room = *r;
  rooms_.emplace(room.number, std::move(r));
  waiting_.push_back(room.number);
  schedule_start(room, loop_.now() + scaled(config_.wait_ms));
  ++counts_.rooms_opened;
  event("room opened", "room " + std::to_string(room.number) + " opened");
  return room;
}

// Returns null when every waiting room is full or already seats this id. Private rooms are not
// found here, since their numbers are not put in waiting_.
Room* Rooms::waiting_room_for(const std::string& id) {
  // Newest first; a room never seats one id twice, since the games tell their own wins by id.
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
    Room& r = *rooms_.at(*it);
    bool free = false, same = false;
    for (const auto& s : r.seats) {
      free |= s.kind == Seat::Kind::empty;
      same |= s.kind == Seat::Kind::human && s.id == id;
    }
    if (free && !same) return &r;
  }
  return nullptr;
}

// Replaces any start already planned, so a room has one start task at most. start_at is the moment
// shown to players; the task itself runs countdown_grace_ms later.
void Rooms::schedule_start(Room& r, Ms at) {
  loop_.cancel(r.start_task);
  r.start_at = at;
  // The games count down to start_at themselves; the round follows a moment later, so every
  // countdown reaches its 0, voice included, before the order arrives.
  r.start_task =
      later(at - loop_.now() + scaled(config_.countdown_grace_ms), r.number, &Rooms::start_round);
}

// Returns false when the join was refused with an answer to the client, and true when the
// connection holds a seat afterwards. A second join on a seated connection is therefore logged as
// refused yet returns true, and the seat it has is untouched.
bool Rooms::join(Participant& p, const ClientMessage& m) {
  auto no = [&](const char* reason, const std::string& why) {
    ++counts_.joins_refused;
    refuse(p, wire::join_request, "Join_request: " + why);
    p.deliver(join_refused_msg(reason));
    return false;
  };
  if (p.room) {
    refuse(p, wire::join_request, "Join_request: the connection already holds a seat");
    return true;
  }
  // All tickets are checked before a room is looked for, so a refused join neither opens a room
  // nor occupies a seat. One bad ticket refuses the whole join.
  std::vector<TicketCells> tickets;
  // Every claim is checked against these: a seat without them could never win.
  if (!m.has_tickets) return no("bad_tickets", "no tickets");
  if (!m.tickets_bad.empty()) return no("bad_tickets", m.tickets_bad);
  for (std::size_t i = 0; i < m.tickets.size(); ++i) {
    std::string why;
    auto t = checked_ticket(m.tickets[i], &why);
    if (!t) return no("bad_tickets", "ticket " + std::to_string(i + 1) + ": " + why);
    tickets.push_back(*t);
  }
  // The room limit matters only when a new room would be needed: with max_rooms reached, a player
  // can still take a free seat in a waiting room.
  Room* found = waiting_room_for(m.unique_id);
  if (!found && rooms_.size() >= config_.max_rooms)
    return no("server_full", std::to_string(rooms_.size()) + " rooms open");
  Room& r = found ? *found : open_room();
  int index = 0;
  while (r.seats[index].kind != Seat::Kind::empty) ++index;
  seat_player(p, r, index, m);
  // The tickets go in after seat_player, because that resets the whole Seat. dealt gets one entry
  // for each ticket, as claims and power-ups index both by the same card number.
  Seat& s = r.seats[index];
  s.tickets = std::move(tickets);
  s.dealt.assign(s.tickets.size(), DealtCells{});

  const bool full = std::all_of(r.seats.begin(), r.seats.end(),
                                [](const Seat& x) { return x.kind != Seat::Kind::empty; });
  // A full room leaves waiting_ so that no one else is sent to it. The start is only ever brought
  // forward: if the countdown already ends sooner than full_room_start_ms from now, it stays as it
  // is.
  if (full) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), r.number));
    const Ms soon = loop_.now() + scaled(config_.full_room_start_ms);
    if (soon < r.start_at) schedule_start(r, soon);
  }
  // Rounded up to whole seconds, so the player's countdown does not end before start_at: 4200 ms
  // left gives 5 seconds, 4000 ms gives 4.
  const Ms left = r.start_at - loop_.now();
  const int seconds = static_cast<int>((left + 999) / 1000);
  p.deliver(joined_msg(r.number, index + 1, seconds, s.token));
  return true;
}

// Fills one seat for a person, for public and private rooms alike. The reset clears whatever the
// last holder left, such as tickets, token and flags, so callers set tickets or sitting_out only
// afterwards. The chat allowance starts full, and the seat gets a fresh token, which is what
// reconnect later asks for.
void Rooms::seat_player(Participant& p, Room& r, int index, const ClientMessage& m) {
  Seat& s = r.seats[index];
  s = Seat{};
  s.kind = Seat::Kind::human;
  s.id = m.unique_id;
  s.name = seat_name(r, index, m.player_name);
  s.pic = std::clamp(m.foto_number, kFirstAvatar, kLastAvatar);
  s.who = &p;
  s.token = make_seat_token();
  s.chat_allowance = config_.chat_burst;
  s.chat_at = loop_.now();
  s.sends_alive = m.sends_alive;
  set_seat(p, &r, index);
  ++counts_.joins;
  event("joined", seat_label(r, index) + ": joined from " + p.where());
}

// ---- private rooms ----

const Room* Rooms::room_of_code(const std::string& code) const {
  auto it = codes_.find(code);
  return it == codes_.end() ? nullptr : room(it->second);
}

// Counts and logs the refusal under "private_" plus the reason, and sends the client the bare
// reason. It returns false in every case, so private_create can return its result directly.
bool Rooms::refuse_private(Participant& p, const char* reason, const std::string& why) {
  refuse(p, std::string("private_") + reason, why);
  p.deliver(private_refused_msg(reason));
  return false;
}

// Opens a private room with its creator in seat 1 as host. No start is scheduled and waiting_ is
// not touched: the round waits for private_start or for a full set of tickets. As in join, true
// means the connection has a seat, even if this request was refused.
bool Rooms::private_create(Participant& p, const ClientMessage& m) {
  if (p.room) {
    refuse(p, wire::private_create, "private_create: the connection already holds a seat");
    return true;
  }
  if (rooms_.size() >= config_.max_rooms)
    return refuse_private(p, "server_full",
                          "private_create: " + std::to_string(rooms_.size()) + " rooms open");
  // Codes name their loop, so a loop's own codes are all it must keep apart.
  std::string code;
  // Draws until a code is found that no open room uses, at most 64 times. The empty test makes the
  // first draw happen; the check after the loop catches the case where the last draw was taken
  // too.
  for (int tries = 0; tries < 64 && (code.empty() || codes_.count(code)); ++tries)
    code = make_room_code(config_.first_room_number - 1, config_.room_number_step);
  if (codes_.count(code))
    return refuse_private(p, "server_full", "private_create: no free code found");
  auto owned = std::make_unique<Room>();
  Room& r = *owned;
  r.number = next_number_;
  next_number_ += config_.room_number_step;
  r.is_private = true;
  r.code = code;
  r.theme = m.theme;
  // rooms_ and codes_ are filled together here and emptied together in close_room, so a code found
  // in codes_ leads to a room that exists.
  rooms_.emplace(r.number, std::move(owned));
  codes_.emplace(code, r.number);
  ++counts_.rooms_opened;
  ++counts_.private_rooms_opened;
  // The code is the room's key: it stays out of the log.
  event("room opened", "room " + std::to_string(r.number) + " opened, private");
  seat_player(p, r, 0, m);
  r.host = 0;
  // The seat's number and token go out before the room's state, so the client knows which seat is
  // its own when the list of seats arrives.
  p.deliver(joined_msg(r.number, 1, r.seats[0].token, r.code));
  tell_private(r);
  return true;
}

// The result tells an unknown code apart from a room that would not take the player. A connection
// that already has a seat gets seated, although the request is logged as refused. The code
// searched for is the parameter, not the text in m.room_code.
Rooms::PrivateJoin Rooms::private_join(Participant& p, const ClientMessage& m,
                                       const std::string& code) {
  if (p.room) {
    refuse(p, wire::private_join, "private_join: the connection already holds a seat");
    return PrivateJoin::seated;
  }
  auto it = codes_.find(code);
  if (code.empty() || it == codes_.end()) {
    // A wrong code and a room that has ended look the same from outside.
    refuse_private(p, "no_room", "private_join: no room has that code");
    return PrivateJoin::no_room;
  }
  Room& r = *rooms_.at(it->second);
  // Ids are shown to the whole room, so one is no proof of a seat: a player already seated is
  // not seated twice, nor moved off its connection. A game that restarted finds its old seat
  // freed once the old connection is gone.
  const bool same = std::any_of(r.seats.begin(), r.seats.end(), [&](const Seat& s) {
    return s.kind == Seat::Kind::human && !s.left && s.id == m.unique_id;
  });
  // The loop does not run when the id is seated already, so index stays -1 and both refusals share
  // one path. Otherwise the lowest free seat is taken.
  int index = -1;
  for (int i = 0; i < Room::kSeats && index < 0 && !same; ++i)
    if (r.seats[i].kind == Seat::Kind::empty) index = i;
  if (index < 0) {
    refuse_private(p, "room_full",
                   "private_join: room " + std::to_string(r.number) +
                       (same ? ": the id is seated there already" : " is full"));
    return PrivateJoin::refused;
  }
  // Read before seat_player, since afterwards the newcomer would count as present. When nobody was
  // there, host still names an old seat and is moved to this one.
  const bool was_empty = std::none_of(r.seats.begin(), r.seats.end(), [](const Seat& s) {
    return s.kind == Seat::Kind::human && !s.left;
  });
  seat_player(p, r, index, m);
  // A seat taken during a round waits for the next one.
  r.seats[index].sitting_out = r.state == Room::State::playing;
  // The room has a player again and must not be closed by its idle timer. The id is set to 0 as
  // well, because back_to_waiting starts a new timer only when none is noted.
  loop_.cancel(r.idle_task);
  r.idle_task = 0;
  if (was_empty) r.host = index;
  p.deliver(joined_msg(r.number, index + 1, r.seats[index].token, r.code));
  tell_private(r);
  return PrivateJoin::seated;
}

// Stores a seat's tickets for the next round. It is allowed while the start counts down, and a
// later message replaces the earlier tickets. When any ticket is bad nothing is stored, so the
// ones sent before stay in force.
void Rooms::private_tickets(Participant& p, const ClientMessage& m) {
  Seat* s = seat_of(p, m, wire::private_tickets);
  if (!s) return;
  Room& r = *p.room;
  if (!r.is_private) return refuse(p, wire::private_tickets, "private_tickets: a public room");
  if (r.state == Room::State::playing) {
    refuse_private(p, "round_running", "private_tickets: the round is running");
    return;
  }
  std::vector<TicketCells> tickets;
  std::string bad = !m.has_tickets ? "no tickets" : m.tickets_bad;
  for (std::size_t i = 0; bad.empty() && i < m.tickets.size(); ++i) {
    std::string why;
    if (auto t = checked_ticket(m.tickets[i], &why))
      tickets.push_back(*t);
    else
      bad = "ticket " + std::to_string(i + 1) + ": " + why;
  }
  if (!bad.empty()) {
    refuse_private(p, "bad_tickets", "private_tickets: " + bad);
    return;
  }
  s->tickets = std::move(tickets);
  s->dealt.assign(s->tickets.size(), DealtCells{});
  // Computer players do not count here: every seat must hold a person with tickets. The starting
  // test keeps tickets sent again during the countdown from restarting it.
  const bool all_in = std::all_of(r.seats.begin(), r.seats.end(), [](const Seat& x) {
    return x.kind == Seat::Kind::human && !x.tickets.empty();
  });
  // Five players with their tickets in need nobody's word to start.
  if (all_in && !r.starting) return start_private(r);
  tell_private(r);
}

// Only the host's seat may start, and one seat with tickets is enough. Those without tickets sit
// the round out.
void Rooms::private_start(Participant& p, const ClientMessage& m) {
  Seat* s = seat_of(p, m, wire::private_start);
  if (!s) return;
  Room& r = *p.room;
  if (!r.is_private) return refuse(p, wire::private_start, "private_start: a public room");
  if (r.state == Room::State::playing) {
    refuse_private(p, "round_running", "private_start: the round is running");
    return;
  }
  if (p.seat != r.host) {
    refuse_private(p, "not_host", "private_start: not the host's seat");
    return;
  }
  if (std::none_of(r.seats.begin(), r.seats.end(),
                   [](const Seat& x) { return x.kind == Seat::Kind::human && !x.tickets.empty(); })) {
    refuse_private(p, "not_ready", "private_start: no seat's tickets are in");
    return;
  }
  // A second private_start during the countdown changes only whether computer players join; the
  // countdown runs on and the room is told the new setting.
  r.bots = m.bots != 0;
  if (!r.starting) return start_private(r);
  tell_private(r);
}

// schedule_start must come before tell_private, which reads start_at to work out the seconds left.
void Rooms::start_private(Room& r) {
  r.starting = true;
  schedule_start(r, loop_.now() + scaled(config_.private_starting_ms));
  tell_private(r);
}

// Sends the room's whole state to every connected seat, those sitting out included. Seats go out
// in index order, with an empty entry for a free seat or a player who left, so a position in the
// list is the seat. The seconds are rounded up and never negative: 2500 ms gives 3, a start
// already past gives 0.
void Rooms::tell_private(Room& r) {
  PrivateRoomView v;
  v.room_code = r.code;
  v.theme = r.theme;
  v.host_seat = r.host + 1;
  v.state = r.state == Room::State::playing ? "playing" : r.starting ? "starting" : "waiting";
  v.starts_in = static_cast<int>((std::max<Ms>(0, r.start_at - loop_.now()) + 999) / 1000);
  v.bots = r.bots;
  for (const auto& s : r.seats) {
    if (s.kind == Seat::Kind::empty || s.left)
      v.seats.push_back({});
    else
      v.seats.push_back({s.id, s.name, s.pic, !s.tickets.empty()});
  }
  broadcast(r, private_room_msg(v), true);
}

// Keeps the host while that player is present, else takes the next present person going round the
// table: from index 3 the search goes 4, 0, 1, 2. With nobody present host is left as it is, and
// private_join sets it when someone comes in.
void Rooms::pass_host(Room& r) {
  auto present = [&](int i) { return r.seats[i].kind == Seat::Kind::human && !r.seats[i].left; };
  if (present(r.host)) return;
  for (int k = 1; k < Room::kSeats; ++k) {
    const int i = (r.host + k) % Room::kSeats;
    if (!present(i)) continue;
    event("host", seat_label(r, i) + ": is the host now");
    r.host = i;
    return;
  }
}

// The seat is emptied first, so that the choice of host and the message already show it free. If
// that was the last player, end_if_no_players then drops a running countdown and starts the idle
// timer.
void Rooms::free_private_seat(Room& r, int index) {
  loop_.cancel(r.seats[index].keep_task);
  r.seats[index] = Seat{};
  pass_host(r);
  tell_private(r);
  end_if_no_players(r);
}

// Resets a private room for its next round, after a finished one or when nobody is left to play.
// Connected people keep their seats and tokens but must send tickets again. Winners and calls are
// cleared here, so anything still needed from the round, as in remember_seats, has to be read
// before.
void Rooms::back_to_waiting(Room& r) {
  loop_.cancel(r.start_task);
  loop_.cancel(r.call_task);
  loop_.cancel(r.finish_task);
  r.start_task = r.call_task = r.finish_task = 0;
  for (auto& s : r.seats) {
    // Computer players were the round's only, and whoever went is not waited for.
    if (s.kind == Seat::Kind::bot || s.left || (s.kind == Seat::Kind::human && !s.who)) {
      loop_.cancel(s.keep_task);
      s = Seat{};
      continue;
    }
    s.tickets.clear();
    s.dealt.clear();
    s.sitting_out = false;
    s.bot_pending = 0;
  }
  r.state = Room::State::waiting;
  r.starting = false;
  r.calls_stopped = false;
  r.called = 0;
  r.is_called = Called{};
  r.winner.fill(-1);
  r.left_ids.clear();
  pass_host(r);
  tell_private(r);
  const bool empty = std::none_of(r.seats.begin(), r.seats.end(),
                                  [](const Seat& s) { return s.kind == Seat::Kind::human; });
  // With no person left the room and its code live on for private_idle_ms, which time_scale does
  // not shorten. A timer already running is kept, so a repeated reset does not prolong the wait.
  if (empty && !r.idle_task)
    r.idle_task = later(config_.private_idle_ms, r.number, &Rooms::private_idle_over);
}

// Looks at the seats again before closing, so a room with a person in it survives.
void Rooms::private_idle_over(int number) {
  auto it = rooms_.find(number);
  if (it == rooms_.end()) return;
  Room& r = *it->second;
  r.idle_task = 0;
  for (const auto& s : r.seats)
    if (s.kind == Seat::Kind::human) return;
  close_room(r);
}

// Gives a seat in a running round back to a player who shows its room, seat number, id and current
// token. A failed check tells the client only "seat_lost"; the exact reason goes to the log. False
// means this connection got no seat, which includes the case where it was sent the result of a
// finished round.
bool Rooms::reconnect(Participant& p, const ClientMessage& m) {
  auto no = [&](const std::string& why) {
    refuse(p, wire::re_connect,
           "re_connect to room " + std::to_string(m.room_no) + " seat " +
               std::to_string(m.seat_no) + ": " + why);
    p.deliver(re_connect_refused_msg("seat_lost"));
    return false;
  };
  if (p.room) return no("the connection already holds a seat");
  auto it = rooms_.find(m.room_no);
  if (it == rooms_.end() || it->second->state != Room::State::playing) {
    // A game that restarted after its round ended hears what its seat took.
    if (const FinishedSeat* f = finished_seat(m)) {
      event("reconnected", "room " + std::to_string(f->room) + " seat " + std::to_string(f->seat) +
                               ": asked back after its round from " + p.where());
      p.deliver(round_result_msg(f->room, f->seat, f->won));
      return false;
    }
    return no(it == rooms_.end() ? "no such room" : "no round running");
  }
  Room& r = *it->second;
  if (m.seat_no < 1 || m.seat_no > Room::kSeats) return no("no such seat");
  const int index = m.seat_no - 1;
  Seat& s = r.seats[index];
  // left without away marks a seat given up through close_request, which cannot be taken back. A
  // seat whose keeping time ran out has both set and can.
  if (s.kind != Seat::Kind::human || (s.left && !s.away)) return no("the seat holds no player");
  if (s.id != m.unique_id) return no("unique_id is not the seat's");
  if (!same_token(s.token, m.seat_token)) return no("wrong seat token");

  // The old connection loses its seat before it is ended. Should ending it lead to dropped(), that
  // call finds no room and cannot mark the seat just handed over as lost.
  if (s.who) {
    log_(ops::Level::info,
         "closing the old connection of " + seat_label(r, index) + " (" + s.who->where() + ")");
    Participant& old = *s.who;
    set_seat(old, nullptr, -1);
    old.end();
  }
  loop_.cancel(s.keep_task);
  s.keep_task = 0;
  if (s.away) {
    // The room was told it left; it is told it is back, and it no longer counts as a leaver.
    s.left = s.away = false;
    if (auto at = std::find(r.left_ids.begin(), r.left_ids.end(), s.id); at != r.left_ids.end())
      r.left_ids.erase(at);
    // Sent before s.who is set, so the returning player is not told of its own return.
    broadcast(r, player_back_msg({s.id, s.name, s.pic, false}, index + 1));
  }
  // Each return replaces the token, so the one just used no longer opens the seat. The new token
  // must be in place before resume_view, which copies it into the answer.
  s.who = &p;
  s.token = make_seat_token();
  set_seat(p, &r, index);
  ++counts_.reconnections;
  event("reconnected", seat_label(r, index) + ": reconnected from " + p.where());
  p.deliver(re_connect_msg(resume_view(r, index)));
  return true;
}

// Rebuilds what the client needs from the room's present state: seats, order, count of calls,
// prizes taken, and the seat's own tickets and power-up cells. Only this seat's tickets and token
// are included, not those of the others.
ResumeView Rooms::resume_view(const Room& r, int index) const {
  const Seat& s = r.seats[index];
  ResumeView v;
  v.seat_token = s.token;
  v.order = r.order;
  for (const auto& x : r.seats) {
    // As the round's order showed them: a seat out of the round as empty.
    if (x.kind == Seat::Kind::empty || x.sitting_out)
      v.seats.push_back({"", "", 1, false});
    else
      v.seats.push_back({x.id, x.name, x.pic, x.kind == Seat::Kind::bot, x.left});
  }
  if (r.is_private) v.room_code = r.code;
  v.called = called(r);
  if (!r.calls_stopped && v.called < 90) {
    const Ms now = loop_.now();
    // Number n+1 is due n intervals after calls_from. With an interval of 5000 ms and 7000 ms gone
    // since the first call, 2 numbers are called, the third is due at 10000, and the result is
    // 3000.
    v.next_call_ms =
        std::max<Ms>(0, r.calls_from + v.called * scaled(config_.call_interval_ms) - now);
  }
  v.tickets = s.tickets;
  for (int prize = 0; prize < kPrizes; ++prize) {
    if (r.winner[prize] < 0) continue;
    const Seat& w = r.seats[r.winner[prize]];
    v.prizes.push_back({prize, w.id, w.name, r.win_card[prize]});
  }
  // Cells are numbered from 1. A cell goes in once, even if both a find and a remove hit it, with
  // the kind of the last firing that drew it.
  for (const DealtCells& d : s.dealt) {
    auto& card = v.power_cells.emplace_back();
    for (int k = 1; k <= kCells; ++k)
      if (d.removed[k] || d.instant[k] || d.finds[k])
        card.push_back({k, d.kind[static_cast<std::size_t>(k)]});
  }
  return v;
}

// Keeps each seat's winnings for a game that asks after the round. It has to run while winners and
// tokens are still in the room, so finish calls it before closing or resetting. The oldest entries
// make way when max_finished is reached, and a limit of 0 keeps none.
void Rooms::remember_seats(const Room& r) {
  const Ms now = loop_.now();
  for (int i = 0; i < Room::kSeats; ++i) {
    const Seat& s = r.seats[i];
    // A seat given up knowingly (deserted or closed) has no token left to ask with.
    if (s.kind != Seat::Kind::human || s.token.empty()) continue;
    FinishedSeat f{now, r.number, i + 1, s.id, s.token, {}};
    for (int prize = 0; prize < kPrizes; ++prize)
      if (r.winner[prize] == i) f.won.emplace_back(prize, r.win_card[prize]);
    if (config_.max_finished == 0) return;
    while (finished_.size() >= config_.max_finished) finished_.pop_front();
    finished_.push_back(std::move(f));
  }
}

// Entries are added in order of time, so dropping from the front until one is young enough removes
// all that have expired. The pointer refers into finished_ and is good only until that list
// changes.
const FinishedSeat* Rooms::finished_seat(const ClientMessage& m) {
  const Ms now = loop_.now();
  while (!finished_.empty() && now - finished_.front().at >= config_.finished_keep_ms)
    finished_.pop_front();
  for (const auto& f : finished_)
    if (f.room == m.room_no && f.seat == m.seat_no && f.id == m.unique_id &&
        same_token(f.token, m.seat_token))
      return &f;
  return nullptr;
}

// ---- leaving ----

void Rooms::close_request(Participant& p, const ClientMessage& m) {
  if (!p.room) return;
  Room& r = *p.room;
  const int index = p.seat;
  // A close that names another id is not taken as a wish to leave: the connection loses its hold,
  // but in a running round the seat is kept for a reconnection.
  if (r.seats[index].id != m.unique_id) {
    refuse(p, wire::close_request,
           "close_request: unique_id is not the seat's; taken as a lost connection");
    return dropped(p);
  }
  // The link is cut on both sides before anything is broadcast, so the leaver is not among those
  // told.
  set_seat(p, nullptr, -1);
  r.seats[index].who = nullptr;
  if (r.is_private && (r.state != Room::State::playing || r.seats[index].sitting_out)) {
    event("left", seat_label(r, index) + ": left its private room");
    return free_private_seat(r, index);
  }
  if (r.state == Room::State::waiting) {
    event("left", seat_label(r, index) + ": left before the round");
    // The freed seat can be given out again, so a room that had been full returns to waiting_.
    // Sorting puts it back in its place, which the newest-first search relies on. A start brought
    // forward when the room filled is not moved back.
    r.seats[index] = Seat{};
    if (std::find(waiting_.begin(), waiting_.end(), r.number) == waiting_.end())
      waiting_.push_back(r.number);
    std::sort(waiting_.begin(), waiting_.end());
    return end_if_no_players(r);
  }
  // A player whose own round ended early closes with 0 and stays on the others' panels.
  const bool deserted = m.dec_var == 1;
  event("left",
        seat_label(r, index) + (deserted ? ": deserted the round" : ": left after its round"));
  leave_for_good(r, index, deserted);
  end_if_no_players(r);
}

// Handles a connection that went without a close_request. Before a round, or when sitting one out,
// the seat is simply freed. During a round it stays the player's for seat_keep_ms, and the others
// hear nothing until keep_expired. It does nothing for a participant without a seat, so calling it
// after close_request does no harm.
void Rooms::dropped(Participant& p) {
  if (!p.room) return;
  Room& r = *p.room;
  const int index = p.seat;
  set_seat(p, nullptr, -1);
  Seat& s = r.seats[index];
  s.who = nullptr;
  if (r.is_private && (r.state != Room::State::playing || s.sitting_out)) {
    event("left", seat_label(r, index) + ": lost its connection to its private room");
    return free_private_seat(r, index);
  }
  if (r.state == Room::State::waiting) {
    event("left", seat_label(r, index) + ": lost its connection before the round");
    s = Seat{};
    if (std::find(waiting_.begin(), waiting_.end(), r.number) == waiting_.end())
      waiting_.push_back(r.number);
    std::sort(waiting_.begin(), waiting_.end());
    return end_if_no_players(r);
  }
  event("left", seat_label(r, index) + ": lost its connection; kept for a reconnection");
  loop_.cancel(s.keep_task);
  std::weak_ptr<char> alive = alive_;
  const int number = r.number;
  // Holds the room number and seat index, not references, since the room may close before the
  // timer fires. seat_keep_ms is real time, not scaled.
  s.keep_task = loop_.after(config_.seat_keep_ms, [this, alive, number, index] {
    if (alive.lock()) keep_expired(number, index);
  });
}

void Rooms::keep_expired(int number, int index) {
  auto it = rooms_.find(number);
  if (it == rooms_.end()) return;
  Room& r = *it->second;
  Seat& s = r.seats[index];
  s.keep_task = 0;
  // Nothing is done if the player is back, the seat was given up, or the round is over.
  if (s.who || s.left || r.state != Room::State::playing) return;
  event("left", seat_label(r, index) + ": was not taken back in time");
  // Its token stays: a game that restarts may still take the seat for the rest of the round.
  s.left = s.away = true;
  r.left_ids.push_back(s.id);
  broadcast(r, player_exited_msg(s.id));
  if (r.is_private) {
    pass_host(r);
    tell_private(r);
  }
}

// Ends a player's claim to the seat for this round. The seat is marked, not emptied, because its
// prizes are recorded by seat index and its id and name are still needed. Without a token it can
// neither be reconnected to nor remembered by remember_seats.
void Rooms::leave_for_good(Room& r, int index, bool tell_room) {
  Seat& s = r.seats[index];
  s.left = true;
  s.away = false;
  s.token.clear();
  loop_.cancel(s.keep_task);
  s.keep_task = 0;
  r.left_ids.push_back(s.id);
  if (tell_room) broadcast(r, player_exited_msg(s.id));
  if (r.is_private) {
    pass_host(r);
    tell_private(r);
  }
}

// For a public room this may destroy r, so it has to be the last thing a caller does with the
// room. A player who is away still counts. In a private room, people sitting out do not keep a
// running round alive, but they keep their seats when it resets.
void Rooms::end_if_no_players(Room& r) {
  if (r.is_private) {
    // A round nobody plays any more ends; the room outlives its players for a while, so they
    // can come back by its code.
    const bool playing = r.state == Room::State::playing;
    for (const auto& s : r.seats)
      if (s.kind == Seat::Kind::human && (!s.left || s.away) && !(playing && s.sitting_out))
        return;
    return back_to_waiting(r);
  }
  for (const auto& s : r.seats)
    if (s.kind == Seat::Kind::human && (!s.left || s.away)) return;
  close_room(r);
}

// ---- the round ----

void Rooms::start_round(int number) {
  auto it = rooms_.find(number);
  if (it == rooms_.end()) return;
  Room& r = *it->second;
  r.start_task = 0;
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), number), waiting_.end());
  if (r.is_private) {
    r.starting = false;
    // The seats with tickets may have gone while the start counted down.
    if (std::none_of(r.seats.begin(), r.seats.end(),
                     [](const Seat& s) { return s.kind == Seat::Kind::human && !s.tickets.empty(); }))
      return tell_private(r);
    for (auto& s : r.seats) s.sitting_out = s.kind == Seat::Kind::human && s.tickets.empty();
  }
  std::vector<std::string> names;
  for (const auto& s : r.seats)
    if (s.kind == Seat::Kind::human) names.push_back(s.name);
  // Free seats of a public room always go to computer players, those of a private room only if the
  // host asked for them. Their dealt list stays empty, which claim_refusal allows for.
  for (auto& s : r.seats) {
    if (s.kind != Seat::Kind::empty || (r.is_private && !r.bots)) continue;
    BotPlayer bot = make_bot(random_, names);
    s.name = seat_name(r, static_cast<int>(&s - r.seats.data()), bot.name);
    names.push_back(s.name);
    s.kind = Seat::Kind::bot;
    s.id = std::move(bot.id);
    s.pic = bot.pic;
    s.tickets = std::move(bot.tickets);
  }
  const auto order = shuffled_call_order(random_);
  std::copy(order.begin(), order.end(), r.order.begin());
  r.state = Room::State::playing;
  // Signs count from the round's start: the wait is not playing.
  for (auto& s : r.seats) s.showed_sign = false;
  ++counts_.rounds_started;
  const auto humans = std::count_if(r.seats.begin(), r.seats.end(), [](const Seat& s) {
    return s.kind == Seat::Kind::human && !s.sitting_out;
  });
  const auto bots = std::count_if(r.seats.begin(), r.seats.end(),
                                  [](const Seat& s) { return s.kind == Seat::Kind::bot; });
  event("round", "room " + std::to_string(r.number) + ": round started with " +
                     std::to_string(humans) + (humans == 1 ? " player and " : " players and ") +
                     std::to_string(bots) + " computer players");

  if (r.is_private) tell_private(r);
  std::vector<SeatView> view;
  for (const auto& s : r.seats) {
    // A seat out of the round shows as empty, as in "private_room".
    if (s.kind == Seat::Kind::empty || s.sitting_out)
      view.push_back({"", "", 1, false});
    else
      view.push_back({s.id, s.name, s.pic, s.kind == Seat::Kind::bot});
  }
  broadcast(r, array_order_msg(view, r.order));
  // The count of calls follows from the clock; only computer players need to see each call.
  r.calls_from = loop_.now() + scaled(config_.first_call_ms);
  if (bots > 0) r.call_task = later(r.calls_from - loop_.now(), number, &Rooms::call_next);
  // Ninety numbers have 89 gaps between them: at 5000 ms each, the last is called 445000 ms after
  // the first. If Full House is taken earlier, award replaces this finish with a sooner one.
  const Ms last_call = r.calls_from + 89 * scaled(config_.call_interval_ms);
  r.finish_task =
      later(last_call + scaled(config_.finish_after_last_ms) - loop_.now(), number, &Rooms::finish);
}

// While the round runs the count is worked out from the clock, and the first number falls at
// calls_from itself. With an interval of 5000 ms, 4999 ms later it is still 1, at 5000 it is 2,
// and it stops at 90. Once calls have stopped, the stored r.called is the answer.
int Rooms::called(const Room& r) const {
  if (r.state != Room::State::playing || r.calls_stopped) return r.called;
  if (loop_.now() < r.calls_from) return 0;
  const Ms k = (loop_.now() - r.calls_from) / scaled(config_.call_interval_ms);
  return static_cast<int>(std::min<Ms>(90, k + 1));
}

// Marks one more number for the computer players and lets them look. It runs only in rounds that
// have such players, so r.called and is_called must not be used to judge a person's claim;
// called() and called_set() serve that.
void Rooms::call_next(int number) {
  auto it = rooms_.find(number);
  if (it == rooms_.end()) return;
  Room& r = *it->second;
  r.call_task = 0;
  r.is_called[r.order[r.called]] = true;
  ++r.called;
  bots_look(r);
  if (r.called < 90)
    r.call_task = later(scaled(config_.call_interval_ms), number, &Rooms::call_next);
}

// Plans a delayed claim for each prize still open that a computer player has just completed. The
// bit in bot_pending stops later calls from planning the same prize again, and the break leaves it
// to the first ticket that fits.
void Rooms::bots_look(Room& r) {
  for (int i = 0; i < Room::kSeats; ++i) {
    Seat& s = r.seats[i];
    if (s.kind != Seat::Kind::bot) continue;
    for (int prize = 0; prize < kPrizes; ++prize) {
      if (r.winner[prize] >= 0 || (s.bot_pending & (1u << prize))) continue;
      for (std::size_t t = 0; t < s.tickets.size(); ++t) {
        if (!pattern_complete(s.tickets[t], prize, r.is_called)) continue;
        s.bot_pending |= static_cast<std::uint8_t>(1u << prize);
        // A person needs a few seconds to notice and press; now and then much longer.
        const Ms react = random_.below(100) < config_.bot_late_percent
                             ? random_.between(config_.bot_late_min_ms, config_.bot_late_max_ms)
                             : random_.between(config_.bot_react_min_ms, config_.bot_react_max_ms);
        std::weak_ptr<char> alive = alive_;
        const int number = r.number, card = static_cast<int>(t) + 1;
        loop_.after(scaled(react), [this, alive, number, i, prize, card] {
          if (alive.lock()) bot_claim(number, i, prize, card);
        });
        break;
      }
    }
  }
}

void Rooms::bot_claim(int number, int seat, int prize, int card) {
  auto it = rooms_.find(number);
  if (it == rooms_.end()) return;
  Room& r = *it->second;
  // The bit is cleared whatever the outcome, so a claim that failed can be planned again at a
  // later call.
  r.seats[seat].bot_pending &= static_cast<std::uint8_t>(~(1u << prize));
  // A computer player's claim passes the same check as a player's; one made before Full House
  // was taken comes too late after it.
  const char* refused = claim_refusal(r, seat, prize, card, {});
  if (!refused) return award(r, seat, prize, card);
  if (std::string_view(refused) != "taken" && std::string_view(refused) != "round_over")
    log_(ops::Level::warn, "a computer player's claim was refused (" + std::string(refused) +
                               ") in " + seat_label(r, seat));
}

// Records the winner and tells the room; the caller must already have a null from claim_refusal,
// as nothing is checked here. Any prize but Full House leaves the round running.
void Rooms::award(Room& r, int seat, int prize, int card) {
  r.winner[prize] = seat;
  r.win_card[prize] = card;
  ++counts_.announcements;
  const Seat& s = r.seats[seat];
  broadcast(r, prize_msg(prize, s.id, s.name, card));
  if (prize != kFullHouse) return;
  // The count has to be stored before calls_stopped is set, because from then on called() returns
  // r.called instead of asking the clock.
  r.called = called(r);
  r.calls_stopped = true;
  loop_.cancel(r.call_task);
  r.call_task = 0;
  loop_.cancel(r.finish_task);
  r.finish_task = later(scaled(config_.finish_after_full_ms), r.number, &Rooms::finish);
}

// Announces the end, saves the results, then resets a private room or closes a public one. The
// results are saved first because both of those discard them.
void Rooms::finish(int number) {
  auto it = rooms_.find(number);
  if (it == rooms_.end()) return;
  Room& r = *it->second;
  r.finish_task = 0;
  r.state = Room::State::finished;
  ++counts_.rounds_finished;
  std::string winners;
  for (int prize = 0; prize < kPrizes; ++prize) {
    if (r.winner[prize] < 0) continue;
    winners += (winners.empty() ? "" : ", ") + std::string(prize_title(prize)) + " seat " +
               std::to_string(r.winner[prize] + 1) +
               (r.seats[r.winner[prize]].kind == Seat::Kind::bot ? " (computer)" : "");
  }
  event("round", "room " + std::to_string(number) + ": round over; " +
                     (winners.empty() ? "no prize taken" : winners));
  broadcast(r, game_finished_msg(r.left_ids));
  remember_seats(r);
  // Nobody is kept out of a private room by an idle seat: its seats wait between rounds.
  if (r.is_private) return back_to_waiting(r);
  // A seat nobody played all round is a connection held, not a player: it is not left waiting
  // for another round, and its address's seats are free again.
  std::vector<Participant*> freed;
  for (int i = 0; i < Room::kSeats; ++i) {
    Seat& s = r.seats[i];
    if (!s.who || !idle(s)) continue;
    ++counts_.idle_seats_freed;
    event("idle seat", seat_label(r, i) + " freed: no sign of a person all round");
    s.who->deliver(seat_freed_msg("idle"));
    freed.push_back(s.who);
  }
  close_room(r);
  for (Participant* p : freed) p->end();
}

// Destroys the room, so r must not be used after this returns. Each connected participant is
// unlinked before the erase, otherwise it would keep a pointer to a room that no longer exists.
void Rooms::close_room(Room& r) {
  loop_.cancel(r.start_task);
  loop_.cancel(r.call_task);
  loop_.cancel(r.finish_task);
  loop_.cancel(r.idle_task);
  for (auto& s : r.seats) {
    loop_.cancel(s.keep_task);
    if (s.who) set_seat(*s.who, nullptr, -1);
  }
  if (r.is_private) codes_.erase(r.code);
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), r.number), waiting_.end());
  event("room closed", "room " + std::to_string(r.number) + " closed");
  rooms_.erase(r.number);
}

// Reaches only people with a connection; computer players have none. Seats sitting out are skipped
// unless everyone is set, as it is for the room's state and for chat.
void Rooms::broadcast(Room& r, const std::string& text, bool everyone) {
  for (auto& s : r.seats)
    if (s.kind == Seat::Kind::human && s.who && (everyone || !s.sitting_out)) s.who->deliver(text);
}

// ---- claims and chat ----

void Rooms::note_sign(Participant& p, const ClientMessage& m) {
  if (!p.room) return;
  Seat& s = p.room->seats[p.seat];
  if (m.unique_id == s.id && m.room_no == p.room->number && m.seat_no == p.seat + 1)
    s.showed_sign = true;
}

// Tells whether a seat may be freed after the round. With signed_only this applies just to games
// that said in their join that they send "alive"; an older game's silence proves nothing.
bool Rooms::idle(const Seat& s) const {
  if (s.kind != Seat::Kind::human || s.left || s.showed_sign) return false;
  switch (config_.free_idle_seats) {
    case RoomConfig::IdleSeats::signed_only:
      return s.sends_alive;
    case RoomConfig::IdleSeats::all:
      return true;
    case RoomConfig::IdleSeats::off:
      return false;
  }
  return false;
}

void Rooms::alive(Participant& p, const ClientMessage& m) {
  // A late sign, after the round, is no offence: only a sign naming another seat is refused.
  if (!p.room) return;
  if (seat_of(p, m, wire::alive)) note_sign(p, m);
}

// Returns the connection's seat if the message names it correctly, else logs the refusal and
// returns null. The client is not answered. seat_no counts from 1, so p.seat 0 must come as 1.
Seat* Rooms::seat_of(Participant& p, const ClientMessage& m, std::string_view what) {
  if (!p.room) {
    refuse(p, what, std::string(what) + ": the connection holds no seat");
    return nullptr;
  }
  Room& r = *p.room;
  Seat& s = r.seats[p.seat];
  if (m.unique_id != s.id || m.room_no != r.number || m.seat_no != p.seat + 1) {
    refuse(p, what,
           std::string(what) + ": unique_id, room_no or seat_no is not the connection's (" +
               seat_label(r, p.seat) + ")");
    return nullptr;
  }
  return &s;
}

// Built from the call order and the clock, not from r.is_called, which only advances when computer
// players are in the round.
Called Rooms::called_set(const Room& r) const {
  Called c;
  const int n = called(r);
  for (int i = 0; i < n; ++i) c[r.order[i]] = true;
  return c;
}

// Returns null when the prize may be awarded, else the word sent to the client. The order of the
// tests decides which word wins: once Full House is gone, a claim for any prize reads
// "round_over", even if that prize is also taken.
const char* Rooms::claim_refusal(const Room& r, int seat, int prize, int card,
                                 const CellSet& listed) const {
  if (r.state != Room::State::playing) return "no_round";
  const Seat& s = r.seats[seat];
  if (card < 1 || card > static_cast<int>(s.tickets.size())) return "no_ticket";
  if (r.winner[kFullHouse] >= 0) return "round_over";
  if (r.winner[prize] >= 0) return "taken";
  const TicketCells& t = s.tickets[card - 1];
  const Called called = called_set(r);
  const CellSet covered = s.dealt.empty() ? CellSet{} : covered_cells(s.dealt[card - 1], t, called);
  // A game that drew its power-ups itself lists cells the server never dealt.
  if (powered_numbers(t, called, listed & ~covered) > 0) return "power_cells_not_dealt";
  // Only cells the server dealt count towards the pattern. The client's list can get a claim
  // refused, but it cannot complete one.
  if (!pattern_complete(t, prize, called, covered)) return "incomplete";
  return nullptr;
}

// Answers a person's claim, either with a refusal to the sender or with a prize message to the
// room through award. m.prize must already be a valid index, because claim_msg looks it up without
// a check.
void Rooms::claim(Participant& p, const ClientMessage& m) {
  note_sign(p, m);
  const std::string what = "claim " + std::string(claim_msg(m.prize));
  auto no = [&](const char* reason, const std::string& why) {
    ++counts_.claims_refused;
    refuse(p, std::string("claim ") + reason, what + ": " + why);
    p.deliver(claim_refused_msg(m.prize, m.card_count, reason));
  };
  if (!p.room) return no("no_seat", "the connection holds no seat");
  Room& r = *p.room;
  if (m.unique_id != r.seats[p.seat].id || m.room_no != r.number || m.seat_no != p.seat + 1)
    return no("not_your_seat", "unique_id, room_no or seat_no is not the connection's (" +
                                   seat_label(r, p.seat) + ")");
  if (!m.power_cells_bad.empty()) return no("power_cells", m.power_cells_bad);
  if (const char* reason = claim_refusal(r, p.seat, m.prize, m.card_count, m.power_cells)) {
    // Every word claim_refusal can return needs an entry here, since at() throws for one that is
    // missing.
    static const std::map<std::string_view, std::string> why = {
        {"no_round", "no round running"},
        {"round_over", "Full House is taken"},
        {"taken", "the prize is taken"},
        {"no_ticket", "the seat holds no such ticket"},
        {"power_cells_not_dealt",
         "lists power-up cells the server did not deal (power-ups are fired through the server; "
         "an older game?)"},
        {"incomplete", "the pattern is not complete with the numbers called"}};
    return no(reason, why.at(reason) + " (" + std::to_string(called(r)) + " numbers called)");
  }
  award(r, p.seat, m.prize, m.card_count);
}

// Draws cells on the server for one firing on one card and records them in dealt, where
// claim_refusal later finds them. The cells are thus the server's choice, and the client only
// learns which they were.
void Rooms::power_up(Participant& p, const ClientMessage& m) {
  note_sign(p, m);
  const std::string what = "power_up " + std::to_string(m.power_kind);
  auto no = [&](const char* reason, const std::string& why) {
    refuse(p, std::string("power_up ") + reason, what + ": " + why);
    p.deliver(power_up_refused_msg(m.power_kind, m.card_count, reason));
  };
  if (!p.room) return no("no_seat", "the connection holds no seat");
  Room& r = *p.room;
  Seat& s = r.seats[p.seat];
  if (m.unique_id != s.id || m.room_no != r.number || m.seat_no != p.seat + 1)
    return no("not_your_seat", "unique_id, room_no or seat_no is not the connection's (" +
                                   seat_label(r, p.seat) + ")");
  if (r.state != Room::State::playing) return no("no_round", "no round running");
  if (r.winner[kFullHouse] >= 0) return no("round_over", "Full House is taken");
  if (m.card_count > static_cast<int>(s.dealt.size()))
    return no("no_ticket", "the seat holds no such ticket");
  const Called called = called_set(r);
  DealtCells& d = s.dealt[m.card_count - 1];
  // Firings are counted per card and compared with what the calls so far have charged: with 2
  // charged, a card's third firing is refused until more numbers are called.
  const int charged = charged_firings(s.tickets, called);
  if (d.firings >= charged)
    return no("no_charge", std::to_string(d.firings) + " firings on the card, " +
                               std::to_string(charged) + " charged by " +
                               std::to_string(called.count()) + " calls");
  // The firing is spent before the draw, so it counts even if the kind draws no cell or none is
  // open; the answer then carries an empty list.
  ++d.firings;
  ++counts_.power_ups;
  const TicketCells& t = s.tickets[m.card_count - 1];
  // Cells still open: a number not called, not covered, not picked before.
  std::vector<int> open;
  // k is the cell number from 1 to 27 and t is indexed from 0, hence k - 1; a 0 there is a blank.
  // A cell already found is closed to another find but may still be removed.
  for (int k = 1; k <= kCells; ++k)
    if (t[k - 1] != 0 && !called[t[k - 1]] && !d.removed[k] && !d.instant[k] &&
        !(is_find(m.power_kind) && d.finds[k]))
      open.push_back(k);
  const int draws =
      m.power_kind == kDoubleRemove                                                            ? 2
      : m.power_kind == kSingleRemove || m.power_kind == kInstantLine || is_find(m.power_kind) ? 1
                                                                                               : 0;
  CellSet& into = m.power_kind == kInstantLine ? d.instant
                  : is_find(m.power_kind)      ? d.finds
                                               : d.removed;
  std::vector<int> cells;
  // Each pick is taken out of open, so a double remove cannot hit one cell twice: from 4, 9, 15 a
  // pick of 9 leaves 4 and 15. With a single open cell it draws just that one.
  for (int i = 0; i < draws && !open.empty(); ++i) {
    const auto at = random_.uniform(static_cast<std::uint32_t>(open.size()));
    cells.push_back(open[at]);
    into[open[at]] = true;
    d.kind[static_cast<std::size_t>(open[at])] = static_cast<std::uint8_t>(m.power_kind);
    open.erase(open.begin() + at);
  }
  p.deliver(power_up_dealt_msg(m.power_kind, m.card_count, cells));
}

// Cleans a line, checks its length and the sender's allowance, then relays it to every connected
// seat, the sender's own included. A line that is blank after cleaning is dropped without a
// refusal.
void Rooms::chat(Participant& p, const ClientMessage& m) {
  note_sign(p, m);
  Seat* s = seat_of(p, m, wire::chat_request);
  if (!s) return;
  std::string line = without_controls(m.chat_msg);
  if (line.find_first_not_of(' ') == std::string::npos) return;
  // The sender is told, so a line never vanishes without a word.
  if (line.size() > config_.max_chat) {
    p.deliver(chat_refused_msg("too_long"));
    return refuse(p, wire::chat_request, "chat_request: the line is too long");
  }
  const Ms now = loop_.now();
  // The allowance refills with time up to chat_burst, and each relayed line costs 1. With a burst
  // of 5 and a refill of 2000 ms, an allowance of 0.5 grows to 2.0 after 3000 ms, and 1.0 is left
  // once the line is sent. Fractions are kept after a refusal, so chat_at can move on each time
  // without losing any.
  s->chat_allowance = std::min<double>(
      config_.chat_burst,
      s->chat_allowance + static_cast<double>(now - s->chat_at) / config_.chat_refill_ms);
  s->chat_at = now;
  if (s->chat_allowance < 1) {
    p.deliver(chat_refused_msg("too_many"));
    return refuse(p, wire::chat_request, "chat_request: too many lines");
  }
  s->chat_allowance -= 1;
  ++counts_.chat_lines;
  broadcast(*p.room, chat_replay_msg(line, s->name), true);
}

}  // namespace tambola::server
