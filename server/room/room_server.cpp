/*
 * Serves game connections on one event loop, from arrival to burial. accept() and adopt() both
 * lead to add(), which ties socket events to on_text() and remove(); on_text() parses a message
 * and either handles it here or queues a move to the loop of its room. connections_ owns each
 * connection until forget() passes it to the graveyard, which bury() empties in a later task. Seat
 * and seatless limits are counted in a ServerWide shared by a cluster's loops, and one loop acts
 * on another's connections by posting to it. sweep() enforces the time limits and publishes the
 * counts.
 */
#include "server/room/room_server.hpp"

#include <algorithm>
#include <cstdio>

#include "rules/room_code.hpp"

namespace tambola::server {

// One client as the rooms see it: a Participant whose messages go to a socket. While closing is
// set, nothing more is sent or read but the server still owns it; once gone is set, it has left
// the server's books and awaits destruction.
class Connection final : public Participant {
 public:
  Connection(RoomServer& server, std::unique_ptr<FramedSocket> socket, std::string address, Ms now)
      : server_(server),
        socket(std::move(socket)),
        address(std::move(address)),
        opened_at(now),
        last_in(now) {}

  void deliver(const std::string& text) override {
    if (gone || closing) return;
    ++server_.counts_.texts_out;
    // A reader that falls behind is dropped, after the room has finished what it is doing.
    if (!socket->send(text) || socket->queued_bytes() > server_.config_.max_send_queue) {
      // Set at once so that later sends are skipped, though the removal itself waits for bury().
      closing = true;
      closing_since = server_.loop_.now();
      server_.doom(*this, "send_queue", "its send queue is full");
    }
  }
  // Only asks the socket to close. The closed handler then removes the connection, or sweep() does
  // once close_grace_ms has passed.
  void end() override {
    if (gone || closing) return;
    closing = true;
    closing_since = server_.loop_.now();
    socket->close();
  }
  std::string where() const override { return address; }
  void seat_changed() override { server_.seat_changed(*this); }

  RoomServer& server_;
  std::unique_ptr<FramedSocket> socket;
  std::string address;
  Ms opened_at = 0;
  Ms last_in = 0;
  Ms closing_since = 0;
  Ms seatless_since = 0;
  Ms beat_at = 0;  // when a seated connection's next heartbeat is due
  int malformed = 0;
  // Ends the join deadline in sweep() and bars a second join; private_first() sets it too.
  bool greeted = false;  // sent "Join_request" or a good "re_connect"
  bool closing = false;
  bool gone = false;
  bool handing = false;           // on its way to another loop
  bool listed = false;            // in the seatless lists
  bool beating = false;           // in the heartbeat queue
  bool seat_counted = false;      // in the server's count of seats from its address
  bool seatless_counted = false;  // in the server's count of seatless ones from its address
  // Places in seatless_, in the address's own seatless list and in beats_, for removal without a
  // search. The first two hold only while listed is set, the last only while beating is set.
  std::list<Connection*>::iterator in_all, in_address, in_beats;
};

// "host:80" gives "host" and "[::1]:80" gives "::1". A text with two or more colons and no bracket
// is a bare IPv6 address and is returned whole.
std::string address_without_port(const std::string& peer) {
  if (!peer.empty() && peer.front() == '[') {
    auto end = peer.find(']');
    return end == std::string::npos ? peer : peer.substr(1, end - 1);
  }
  auto colon = peer.find(':');
  if (colon != std::string::npos && peer.find(':', colon + 1) == std::string::npos)
    return peer.substr(0, colon);
  return peer;
}

namespace {

// Gives loop 1 of 4 the first room number 2 and a step of 4, so that loops do not share numbers.
// The room limit is rounded up: 10 rooms over 4 loops allow 3 on each, 12 in total, and a small
// positive limit never becomes 0.
RoomServerConfig for_loop(RoomServerConfig config, int index, int loops) {
  config.room.first_room_number = index + 1;
  config.room.room_number_step = loops;
  config.room.max_rooms = (config.room.max_rooms + loops - 1) / loops;
  return config;
}

WebSocketConfig websocket_config(const RoomServerConfig& config) {
  WebSocketConfig w;
  w.origins = config.ws_origins;
  w.max_message = config.parse.max_text;
  // The server drops a slow reader at its own bound; this one is only a backstop.
  w.max_send_queue = config.max_send_queue * 2;
  w.trusted_proxies = config.trusted_proxies;
  // Upgrades through a proxy wait uncounted by the server: bounded as connections without a seat.
  w.max_pending_upgrades = config.max_seatless;
  w.upgrade_deadline_ms = config.frame_deadline_ms;
  return w;
}

// The levelled log wins over the plain one, and stderr is the fallback, so there is a callable log
// in each case.
LevelLog resolve_log(const RoomServerConfig& config) {
  if (config.log_at) return config.log_at;
  if (config.log) return with_levels(config.log);
  return [](ops::Level level, const std::string& line) {
    std::fprintf(stderr, "room: %s %s\n", ops::level_name(level), line.c_str());
  };
}

}  // namespace

// A server on its own has no cluster: it keeps its own ServerWide and takes index 0, which makes
// it the one that listens.
RoomServer::RoomServer(Loop& loop, Network& network, RoomRandom& random, RoomServerConfig config)
    : RoomServer(loop, network, random, std::move(config), nullptr, 0) {}

RoomServer::RoomServer(Loop& loop, Network& network, RoomRandom& random, RoomServerConfig config,
                       Cluster& cluster, int index)
    : RoomServer(loop, network, random, for_loop(std::move(config), index, cluster.loops()),
                 &cluster, index) {}

// config_ has to be set before log_, rooms_ and websockets_, which are built from it, and
// own_wide_ before wide_, which may point to it.
RoomServer::RoomServer(Loop& loop, Network& network, RoomRandom& random, RoomServerConfig config,
                       Cluster* cluster, int index)
    : loop_(loop),
      network_(network),
      config_(std::move(config)),
      log_(resolve_log(config_)),
      own_wide_(cluster ? nullptr : std::make_unique<ServerWide>()),
      wide_(cluster ? &cluster->wide : own_wide_.get()),
      rooms_(loop, random, config_.room, log_),
      websockets_(loop, network, websocket_config(config_),
                  [this](std::string_view reason, const std::string& peer, const std::string& why) {
                    ++counts_.refused_connections;
                    ++counts_.refused[std::string(reason)];
                    note(reason,
                         "refused a WebSocket from " + address_without_port(peer) + ": " + why);
                  }) {
  rooms_.share(*wide_);
  cluster_ = cluster;
  index_ = index;
  // One server publishes a single number; RoomCores::snapshot() strings them together by loop.
  published_.published.assign(1, 0);
}

RoomServer::~RoomServer() {
  stop();
  // Cancelled after stop(), because the removals there schedule a burial of their own.
  loop_.cancel(bury_task_);
}

namespace {
// Heartbeats due this close together go out in one task.
constexpr std::string_view kAnyAddress = "*";  // the seatless count of every address together
constexpr Ms kBeatSlotMs = 10;
}  // namespace

bool RoomServer::start() {
  // A repeated call changes nothing. Servers other than 0 have no listener, so the sweep task is
  // their sign of having started.
  if (listener_ || sweep_task_) return true;
  // The other loops get their connections through adopt().
  if (index_ == 0) {
    listener_ = network_.listen(config_.bind, config_.port,
                                [this](std::unique_ptr<FramedSocket> s) { accept(std::move(s)); });
    if (!listener_) {
      log(ops::Level::error,
          "cannot listen on " + config_.bind + " port " + std::to_string(config_.port));
      return false;
    }
    log(ops::Level::info,
        "listening on " + config_.bind + " port " + std::to_string(listener_->port()));
    // A negative ws_port turns WebSocket off.
    if (config_.ws_port >= 0) {
      ws_listener_ =
          websockets_.listen(config_.bind, config_.ws_port,
                             [this](std::unique_ptr<FramedSocket> s) { accept(std::move(s)); });
      if (!ws_listener_) {
        log(ops::Level::error, "cannot listen for WebSocket on " + config_.bind + " port " +
                                   std::to_string(config_.ws_port));
        // Both listeners open or neither does, so a false result leaves nothing listening.
        listener_->close();
        listener_.reset();
        return false;
      }
      log(ops::Level::info, "listening for WebSocket on " + config_.bind + " port " +
                                std::to_string(ws_listener_->port()));
    }
  }
  publish();
  // The task holds only a weak reference: if the server has been destroyed by the time it runs,
  // lock() fails and this is not touched. The other tasks scheduled here follow the same pattern.
  std::weak_ptr<char> alive = alive_;
  sweep_task_ = loop_.after(config_.sweep_ms, [this, alive] {
    if (alive.lock()) sweep();
  });
  return true;
}

int RoomServer::port() const {
  return listener_ ? listener_->port() : 0;
}

int RoomServer::ws_port() const {
  return ws_listener_ ? ws_listener_->port() : 0;
}

void RoomServer::stop() {
  loop_.cancel(sweep_task_);
  sweep_task_ = 0;
  loop_.cancel(beat_task_);
  beat_task_ = 0;
  if (ws_listener_) {
    ws_listener_->close();
    ws_listener_.reset();
  }
  if (listener_) {
    listener_->close();
    listener_.reset();
    log(ops::Level::info, "stopped listening");
  }
  // Copied out first, since remove() erases from connections_, which would break a walk over it.
  std::vector<Connection*> all;
  for (auto& [key, c] : connections_) all.push_back(key);
  for (Connection* c : all) remove(*c, "");
  wide_->flush(ServerWide::Gate::server, "the server", at(ops::Level::warn));
  rooms_.flush_log();
  doomed_.clear();
  graveyard_.clear();
  // Lets readers see that the server no longer listens.
  publish();
}

RoomServerStats RoomServer::stats() const {
  RoomServerStats s = counts_;
  s.rooms = rooms_.stats();
  s.connections = connections_.size();
  s.log_lines_left_out += s.rooms.log_lines_left_out;
  // An open connection's gate keeps its own count; remove() and release() fold it into counts_
  // when the connection leaves, so each line is counted once.
  for (const auto& [key, c] : connections_) s.log_lines_left_out += c->log_gate.left_out();
  for (const auto& [reason, n] : s.rooms.refused) s.refused[reason] += n;
  return s;
}

RoomServerSnapshot RoomServer::snapshot() const {
  std::lock_guard lock(published_mutex_);
  return published_;
}

void RoomServer::publish() {
  // Gathered before the lock is taken, so a reader on another thread waits only for the hand-in.
  RoomServerStats s = stats();
  std::lock_guard lock(published_mutex_);
  published_.stats = std::move(s);
  published_.listening = listener_ != nullptr;
  // Rises even when no count has changed: a watcher tells from it that the loop still runs.
  ++published_.published[0];
}

void RoomServer::note(std::string_view reason, const std::string& line) {
  if (!wide_->write(ServerWide::Gate::server, reason, line, loop_.now(), config_.room.log_limits,
                    at(ops::Level::warn)))
    ++counts_.log_lines_left_out;
}

// Counts and logs a text that was turned down. The connection stays open unless the caller ends
// it.
void RoomServer::refused(Connection& c, std::string_view reason, const std::string& line) {
  ++counts_.dropped_texts;
  ++counts_.refused[std::string(reason)];
  rooms_.log_refusal(c, reason, line);
}

// Brings the shared count in line with whether the connection holds a seat, and can be repeated
// freely because seat_counted remembers the last answer. The join paths take the seat beforehand
// and set the flag, so a successful join is not counted twice and a refused one is given back
// here.
void RoomServer::count_seat(Connection& c) {
  const bool seated = c.room && !c.gone;
  if (seated == c.seat_counted) return;
  c.seat_counted = seated;
  if (seated)
    wide_->take(ServerWide::Held::seats, c.address);
  else
    wide_->give_back(ServerWide::Held::seats, c.address);
}

// Files a connection by whether it has a room: seated ones are queued for heartbeats, the others
// join the lists from which connections are evicted. add() calls it too, so a new connection
// starts out seatless.
void RoomServer::seat_changed(Connection& c) {
  if (c.gone) return;
  count_seat(c);
  if (c.room) {
    // Each seat beats on its own phase, so the heartbeats of many spread over the interval.
    if (config_.heartbeat_ms > 0) {
      stop_beating(c);
      c.beat_at = loop_.now() + config_.heartbeat_ms;
      c.beating = true;
      // Each entry is due one full interval after it is added, so appending keeps beats_ in order
      // of time. schedule_beat() and beat() look only at the front and depend on this.
      c.in_beats = beats_.insert(beats_.end(), &c);
      schedule_beat();
    }
    return unlist(c);
  }
  stop_beating(c);
  if (c.listed) return;
  c.listed = true;
  // Waiting counts from the loss of the seat, not from the opening, so a player whose round has
  // just ended gets the full grace.
  c.seatless_since = loop_.now();
  Address& a = addresses_[c.address];
  // Appended, so the front of both lists is the connection that has waited longest.
  c.in_all = seatless_.insert(seatless_.end(), &c);
  c.in_address = a.seatless.insert(a.seatless.end(), &c);
  wide_->take(ServerWide::Held::seatless, c.address);
  wide_->take(ServerWide::Held::seatless, kAnyAddress);
  c.seatless_counted = true;
}

void RoomServer::unlist(Connection& c) {
  if (!c.listed) return;
  c.listed = false;
  seatless_.erase(c.in_all);
  auto it = addresses_.find(c.address);
  if (it != addresses_.end()) it->second.seatless.erase(c.in_address);
  // trim() and trim_any() settle both counts themselves and clear the flag; without it they would
  // be given back twice.
  if (c.seatless_counted) {
    wide_->give_back(ServerWide::Held::seatless, c.address);
    wide_->give_back(ServerWide::Held::seatless, kAnyAddress);
  }
  c.seatless_counted = false;
}

Connection* RoomServer::oldest_seatless(const std::string& address) const {
  auto it = addresses_.find(address);
  if (it == addresses_.end() || it->second.seatless.empty()) return nullptr;
  Connection* c = it->second.seatless.front();
  // The front has waited longest, so if it is still within its grace, the rest of the list is too.
  return loop_.now() - c->seatless_since >= config_.seatless_grace_ms ? c : nullptr;
}

void RoomServer::trim(const std::string& address) {
  Connection* c = oldest_seatless(address);
  // Several loops may be asked for one connection: the count says whether it is still owed.
  if (!c || !wide_->shed(ServerWide::Held::seatless, address, config_.max_seatless_per_address))
    return;
  // shed() has taken the connection off its address's count, which leaves only the total to give
  // back.
  c->seatless_counted = false;
  wide_->give_back(ServerWide::Held::seatless, kAnyAddress);
  evict(*c, "more than " + std::to_string(config_.max_seatless_per_address) +
                " connections without a seat from that address on the server");
}

Connection* RoomServer::any_seatless(std::size_t all) const {
  if (seatless_.empty()) return nullptr;
  Connection* c = seatless_.front();
  const bool graced = loop_.now() - c->seatless_since >= config_.seatless_grace_ms;
  // Within its grace the oldest gives way only when all seatless connections are on this loop.
  // With 5 in all and 3 here, another loop may hold one that has waited longer, so the answer is
  // null; with 5 here, the front is returned.
  return graced || all <= seatless_.size() ? c : nullptr;
}

// The counterpart of trim() for the total: shed() lowers the total, and the address's count is
// given back here. The front goes even if it is within its grace.
void RoomServer::trim_any(std::size_t limit) {
  if (seatless_.empty() || !wide_->shed(ServerWide::Held::seatless, kAnyAddress, limit)) return;
  Connection& c = *seatless_.front();
  c.seatless_counted = false;
  wide_->give_back(ServerWide::Held::seatless, c.address);
  evict(c, "more than " + std::to_string(limit) + " connections without a seat on the server");
}

void RoomServer::ask_others_to_trim_any(std::size_t limit) {
  if (!cluster_) return;
  // Posted rather than called, since another server's lists belong to its own loop's thread.
  for (RoomServer* other : cluster_->servers)
    if (other != this) other->network_.post([other, limit] { other->trim_any(limit); });
}

void RoomServer::evict(Connection& c, const std::string& why) {
  ++counts_.evicted_connections;
  ++counts_.dropped_connections;
  ++counts_.dropped["seatless_evicted"];
  note("dropped a seatless connection", "dropped the seatless connection from " + c.address +
                                            " open since " + std::to_string(c.opened_at) +
                                            " ms: " + why);
  // The reason is left empty because note() has dealt with the line, within the log bounds.
  remove(c, "");
}

void RoomServer::stop_beating(Connection& c) {
  if (!c.beating) return;
  c.beating = false;
  beats_.erase(c.in_beats);
}

void RoomServer::schedule_beat() {
  // One task, set for the front entry, is enough: later entries are added at the back and are not
  // due sooner.
  if (beat_task_ || beats_.empty()) return;
  std::weak_ptr<char> alive = alive_;
  beat_task_ = loop_.at(beats_.front()->beat_at, [this, alive] {
    if (alive.lock()) beat();
  });
}

void RoomServer::beat() {
  beat_task_ = 0;
  const Ms now = loop_.now();
  // Spread as the seats were taken, never the whole interval's worth at once.
  while (!beats_.empty() && beats_.front()->beat_at <= now) {
    Connection& c = *beats_.front();
    beats_.pop_front();
    c.beating = false;
    if (!c.room || c.closing || c.gone) continue;
    ++counts_.heartbeats;
    c.deliver(heartbeat_msg());
    // A full send queue marks the connection closing during deliver(), and it is then not queued
    // again.
    if (c.closing) continue;
    // Counted from now, not from the missed due time, so a late loop does not send a burst to
    // catch up.
    c.beat_at = now + config_.heartbeat_ms;
    c.beating = true;
    c.in_beats = beats_.insert(beats_.end(), &c);
  }
  if (beats_.empty()) return;
  std::weak_ptr<char> alive = alive_;
  // If the next beat is due at 1003 and it is now 1000, the task runs at 1010 and sends what has
  // come due by then.
  beat_task_ = loop_.at(std::max(beats_.front()->beat_at, now + kBeatSlotMs), [this, alive] {
    if (alive.lock()) beat();
  });
}

void RoomServer::accept(std::unique_ptr<FramedSocket> socket) {
  const std::string address = address_without_port(socket->peer_address());
  // Whoever holds connections without a seat gives way to the newest: an attacker holding them
  // cannot keep a player from joining.
  // The oldest of them gives way once it has had its grace to join: holding connections from a
  // player's own address, an attacker could otherwise evict the player before its join arrived.
  // They count on every loop: those whose round is over wait on the loop of their room. Other
  // loops are asked once the new one is counted, so that they see the bound passed.
  bool trim_others = false, trim_others_any = false;
  if (const std::size_t held = wide_->held(ServerWide::Held::seatless, address);
      held >= config_.max_seatless_per_address) {
    auto here = addresses_.find(address);
    const std::size_t local = here == addresses_.end() ? 0 : here->second.seatless.size();
    if (Connection* oldest = oldest_seatless(address)) {
      evict(*oldest, std::to_string(held) + " connections without a seat from that address");
    } else {
      // With 8 held and 8 of them here, no other loop has one to give, so none is asked; the new
      // connection still comes in.
      trim_others = held > local;
    }
  }
  // Those in all count on every loop too: another loop's give way before this one's still in
  // their grace.
  if (const std::size_t all = wide_->held(ServerWide::Held::seatless, kAnyAddress);
      all >= config_.max_seatless) {
    if (Connection* oldest = any_seatless(all))
      evict(*oldest, std::to_string(all) + " connections without a seat");
    else
      trim_others_any = true;
  }
  if (all_connections() >= config_.max_connections) {
    const std::size_t all = wide_->held(ServerWide::Held::seatless, kAnyAddress);
    Connection* oldest = any_seatless(all);
    if (!oldest) {
      // Refused, but one held without a seat on another loop makes room for the next.
      if (all > 0) ask_others_to_trim_any(all - 1);
      ++counts_.refused_connections;
      ++counts_.refused["connections_full"];
      note("refused a connection", "refused a connection from " + address + ": " +
                                       std::to_string(all_connections()) +
                                       (all == 0 ? " connections held, all seated"
                                                 : " connections held, another loop's seatless "
                                                   "asked to give way"));
      return;
    }
    evict(*oldest, std::to_string(all_connections()) + " connections held");
  }
  ++counts_.accepted;
  // Raised here for the whole cluster and lowered by remove(), or by adopt() when a move fails; a
  // successful move leaves it alone.
  if (cluster_) ++cluster_->connections;
  add(std::move(socket), address);
  if (!cluster_) return;
  for (RoomServer* other : cluster_->servers) {
    if (other == this) continue;
    if (trim_others) other->network_.post([other, address] { other->trim(address); });
    if (trim_others_any)
      other->network_.post([other, limit = config_.max_seatless] { other->trim_any(limit); });
  }
}

std::size_t RoomServer::all_connections() const {
  return cluster_ ? cluster_->connections.load() : connections_.size();
}

Connection& RoomServer::add(std::unique_ptr<FramedSocket> socket, const std::string& address) {
  ++addresses_[address].connections;
  auto owned = std::make_unique<Connection>(*this, std::move(socket), address, loop_.now());
  Connection* c = owned.get();
  connections_.emplace(c, std::move(owned));
  counts_.peak_connections = std::max<std::uint64_t>(counts_.peak_connections, connections_.size());
  SocketHandlers h;
  // The handlers keep a raw pointer, which holds because the connection owns the socket and both
  // are destroyed together.
  h.text = [this, c](std::string text) { on_text(*c, text); };
  // An error while the connection is already closing is expected and gets no log line.
  h.io_error = [this, c](std::string why) { remove(*c, c->closing ? "" : "I/O error: " + why); };
  h.closed = [this, c] { remove(*c, ""); };
  h.security_error = [this, c] { remove(*c, "security refusal"); };
  c->socket->set_handlers(std::move(h));
  seat_changed(*c);
  return *c;
}

void RoomServer::adopt(std::unique_ptr<SocketHandoff> handoff, const std::string& text) {
  // Upgrade data in the hand-off marks a WebSocket, which has to go back to the WebSocket side;
  // other sockets go to the plain network.
  auto socket = handoff && !handoff->upgrade.empty() ? websockets_.adopt(std::move(handoff))
                                                     : network_.adopt(std::move(handoff));
  if (!socket) {
    // release() left this connection in the cluster's count for the journey. It ends here, so it
    // is taken off now.
    if (cluster_) --cluster_->connections;
    return;
  }
  const std::string address = address_without_port(socket->peer_address());
  Connection& c = add(std::move(socket), address);
  std::string why;
  // Goes straight to handle(): the first loop has already counted the text and chosen this loop,
  // and on_text() would count and route it again.
  if (auto m = parse_client_message(text, config_.parse, &why)) handle(c, *m);
}

void RoomServer::hand_over(Connection& c, int to, const std::string& text) {
  // Texts after this one stay unread in the socket and go along with it.
  c.socket->hold();
  // Makes on_text() ignore further texts. The move itself waits for bury(), because this call
  // comes from inside the socket's own handler.
  c.handing = true;
  handovers_.push_back({&c, to, text});
  schedule_bury();
}

void RoomServer::on_text(Connection& c, const std::string& text) {
  if (c.gone || c.closing || c.handing) return;
  c.last_in = loop_.now();
  ++counts_.texts_in;
  // Checked before parsing, so an oversized text costs no parsing work.
  if (text.size() > config_.parse.max_text)
    return cut(c, "frame_too_large", "a frame of " + std::to_string(text.size()) + " bytes");
  std::string why;
  auto m = parse_client_message(text, config_.parse, &why);
  if (!m) {
    refused(c, "malformed", "dropped a message from " + c.address + ": " + why);
    // A game never sends what it cannot read back: this peer does not speak the protocol.
    if (++c.malformed > config_.max_malformed)
      cut(c, "malformed", std::to_string(c.malformed) + " malformed messages");
    return;
  }
  // Only a connection that has not joined may move; after that its room is on this loop.
  if (cluster_ && cluster_->loops() > 1 && !c.greeted) {
    // Stays -1 for the other kinds and for a code that cannot be normalised; those are handled on
    // this loop.
    int to = -1;
    if (m->kind == ClientKind::join) to = cluster_->loop_for_join();
    if (m->kind == ClientKind::re_connect) to = cluster_->loop_of_room(m->room_no);
    if (m->kind == ClientKind::private_create) to = cluster_->loop_for_create();
    if (m->kind == ClientKind::private_join)
      if (auto code = room_code::normalized(m->room_code))
        to = loop_of_code(*code, cluster_->loops());
    if (to >= 0 && to != index_) return hand_over(c, to, text);
  }
  handle(c, *m);
}

void RoomServer::handle(Connection& c, const ClientMessage& message) {
  const ClientMessage* m = &message;
  switch (m->kind) {
    case ClientKind::join:
      if (c.greeted) {
        refused(c, "joined_already",
                "refused Join_request from " + c.address + ": the connection has joined already");
        return;
      }
      // Set before the outcome is known, so a refused join uses up the connection's one try.
      c.greeted = true;
      // Taken before the room seats it, so that two loops cannot both give the last seat.
      if (!wide_->take(ServerWide::Held::seats, c.address, config_.max_seats_per_address)) {
        refused(c, "address_full",
                "refused Join_request from " + c.address + ": " +
                    std::to_string(wide_->held(ServerWide::Held::seats, c.address)) +
                    " seats held from that address");
        c.deliver(join_refused_msg("address_full"));
        return c.end();
      }
      // Marks the seat as already taken, or count_seat() would take a second one when the room
      // reports the seating.
      c.seat_counted = true;
      if (!rooms_.join(c, *m)) c.end();
      count_seat(c);  // gives the seat back when the room did not seat it
      return;
    case ClientKind::re_connect:
      if (c.greeted) {
        refused(c, "joined_already",
                "refused re_connect from " + c.address + ": the connection has joined already");
        return;
      }
      // Unlike a join, a failed reconnection ends the connection without marking it greeted.
      if (!rooms_.reconnect(c, *m)) return c.end();
      c.greeted = true;
      return;
    case ClientKind::claim:
      return rooms_.claim(c, *m);
    case ClientKind::chat:
      return rooms_.chat(c, *m);
    case ClientKind::power_up:
      return rooms_.power_up(c, *m);
    case ClientKind::alive:
      return rooms_.alive(c, *m);
    case ClientKind::close:
      rooms_.close_request(c, *m);
      return c.end();
    case ClientKind::private_create:
    case ClientKind::private_join:
      return private_first(c, *m);
    case ClientKind::private_tickets:
      return rooms_.private_tickets(c, *m);
    case ClientKind::private_start:
      return rooms_.private_start(c, *m);
  }
}

// The first message of a private game, in order: one try per connection, the limit on wrong codes
// for a join, then a seat taken in advance, and only then the rooms.
void RoomServer::private_first(Connection& c, const ClientMessage& m) {
  const bool create = m.kind == ClientKind::private_create;
  const std::string what = create ? "private_create" : "private_join";
  if (c.greeted) {
    refused(c, "joined_already",
            "refused " + what + " from " + c.address + ": the connection has joined already");
    return;
  }
  c.greeted = true;
  auto no = [&](std::string_view reason, const std::string& why) {
    // The count gets a prefix that the client does not see: "too_many_guesses" is counted as
    // "private_too_many_guesses", the name RoomMetrics registers.
    refused(c, "private_" + std::string(reason),
            "refused " + what + " from " + c.address + ": " + why);
    c.deliver(private_refused_msg(reason));
    c.end();
  };
  // Wrong codes count on every loop, so a guesser cannot spread its tries over them.
  if (!create &&
      wide_->spent(ServerWide::Rate::wrong_code, c.address, loop_.now(), config_.wrong_codes))
    return no("too_many_guesses", "too many wrong codes from that address");
  // Seats count on every loop, a private room's as a public one's.
  if (!wide_->take(ServerWide::Held::seats, c.address, config_.max_seats_per_address))
    return no("address_full", std::to_string(wide_->held(ServerWide::Held::seats, c.address)) +
                                  " seats held from that address");
  c.seat_counted = true;
  if (create) {
    if (!rooms_.private_create(c, m)) c.end();
    return count_seat(c);
  }
  const std::string code = room_code::normalized(m.room_code).value_or("");
  const auto joined = rooms_.private_join(c, m, code);
  // Only a code that matches no room counts as a guess; a join refused for another reason does not
  // use up the allowance.
  if (joined == Rooms::PrivateJoin::no_room)
    wide_->count(ServerWide::Rate::wrong_code, c.address, loop_.now(), config_.wrong_codes);
  if (joined != Rooms::PrivateJoin::seated) c.end();
  count_seat(c);  // gives the seat back when the room did not seat it
}

// Ends a connection that broke a limit: remove() with a count by reason and a warning. Plain
// removals are not counted as dropped.
void RoomServer::cut(Connection& c, std::string_view reason, const std::string& why) {
  if (c.gone) return;
  ++counts_.dropped_connections;
  ++counts_.dropped[std::string(reason)];
  remove(c, why, ops::Level::warn);
}

void RoomServer::remove(Connection& c, const std::string& why, ops::Level level) {
  if (c.gone) return;
  // Set before the rooms are told, so that a deliver(), end() or seat_changed() they call in
  // response returns at once.
  c.gone = true;
  if (!why.empty()) log(level, "closed " + c.address + ": " + why);
  c.log_gate.flush(c.address, at(ops::Level::warn));
  counts_.log_lines_left_out += c.log_gate.left_out();
  rooms_.dropped(c);
  unlist(c);
  if (cluster_) --cluster_->connections;
  forget(c);
}

// The counterpart of remove() for a connection that lives on at another loop: the rooms are not
// told, and the cluster's count is kept.
void RoomServer::release(Connection& c) {
  if (c.gone) return;
  c.gone = true;
  c.log_gate.flush(c.address, at(ops::Level::warn));
  counts_.log_lines_left_out += c.log_gate.left_out();
  unlist(c);
  forget(c);
}

void RoomServer::forget(Connection& c) {
  stop_beating(c);
  // gone is set by now, so a seat still counted is given back whatever room says.
  count_seat(c);
  auto count = addresses_.find(c.address);
  // The entry goes with the address's last connection. Both callers run unlist() first, because
  // the entry also holds the seatless list.
  if (count != addresses_.end() && --count->second.connections == 0) addresses_.erase(count);
  auto it = connections_.find(&c);
  if (it == connections_.end()) return;
  // The socket may be inside its own handler now: it is destroyed by a later task.
  graveyard_.push_back(std::move(it->second));
  connections_.erase(it);
  schedule_bury();
}

void RoomServer::doom(Connection& c, std::string_view reason, const std::string& why) {
  doomed_.push_back({&c, reason, why});
  schedule_bury();
}

void RoomServer::schedule_bury() {
  // One task serves whatever has been queued by the time it runs.
  if (bury_task_) return;
  std::weak_ptr<char> alive = alive_;
  bury_task_ = loop_.after(0, [this, alive] {
    if (alive.lock()) bury();
  });
}

void RoomServer::bury() {
  // Cleared first, so that work queued while this runs gets a task of its own.
  bury_task_ = 0;
  auto moves = std::move(handovers_);
  handovers_.clear();
  for (auto& h : moves) {
    Connection& c = *h.c;  // alive: the graveyard is emptied only below
    if (c.gone) continue;
    auto handoff = c.socket->hand_off();
    // Without a hand-off the connection can neither move nor be served here, so it is cut.
    if (!handoff) {
      cut(c, "handoff", "it could not move to the loop of its room");
      continue;
    }
    RoomServer* to = cluster_->servers[static_cast<std::size_t>(h.to)];
    release(c);
    // A shared pointer lets the task be copied, which a lambda holding a unique_ptr could not be.
    auto carried = std::make_shared<std::unique_ptr<SocketHandoff>>(std::move(handoff));
    to->network_.post(
        [to, carried, text = std::move(h.text)] { to->adopt(std::move(*carried), text); });
  }
  // Doomed connections are still alive: the graveyard is emptied only below.
  auto doomed = std::move(doomed_);
  doomed_.clear();
  for (auto& d : doomed) cut(*d.c, d.reason, d.why);
  // Moved to a local first, so that a connection buried while these are destroyed lands in a fresh
  // list.
  auto dead = std::move(graveyard_);
  graveyard_.clear();
  dead.clear();
}

void RoomServer::sweep() {
  const Ms now = loop_.now();
  // Collected first, because removing a connection erases it from the map being walked.
  std::vector<Doomed> over;
  for (auto& [key, c] : connections_) {
    if (c->closing) {
      // The empty reason sends it to remove() below: a close already asked for is neither logged
      // nor counted as dropped.
      if (now - c->closing_since >= config_.close_grace_ms) over.push_back({key, {}, ""});
    } else if (!c->greeted && now - c->opened_at >= config_.join_deadline_ms) {
      over.push_back({key, "join_deadline", "no Join_request in time"});
    } else if (const Ms since = c->socket->pending_frame_since();
               since >= 0 && now - since >= config_.frame_deadline_ms) {
      over.push_back(
          {key, "frame_deadline", "a frame unfinished for " + std::to_string(now - since) + " ms"});
    } else if (now - c->last_in >= config_.idle_ms && !(c->room && c->room->is_private)) {
      // A private room waits for its people as long as they like between rounds; a dead
      // connection there ends when its heartbeats can no longer be written.
      over.push_back({key, "idle", "idle"});
    }
  }
  for (auto& d : over) d.why.empty() ? remove(*d.c, "") : cut(*d.c, d.reason, d.why);
  // This regular publication is what RoomMetrics takes as a sign of life, so sweep_ms has to stay
  // well below its stall_ms.
  publish();
  std::weak_ptr<char> alive = alive_;
  sweep_task_ = loop_.after(config_.sweep_ms, [this, alive] {
    if (alive.lock()) sweep();
  });
}

}  // namespace tambola::server
