#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "platform/websocket.hpp"
#include "server/room/room.hpp"
#include "server/room/server_wide.hpp"

namespace tambola::server {

struct RoomServerConfig {
  std::string bind = "127.0.0.1";
  int port = 7179;  // 0 picks a free port
  // The same rooms over WebSocket, on the same address: -1 off, 0 picks a free port.
  int ws_port = -1;
  // Origin values a page may open the WebSocket from; empty: only pages of the host it names.
  std::vector<std::string> ws_origins;
  // Proxies (nginx) whose X-Forwarded-For / X-Real-IP name a WebSocket's client: its caps per
  // address count that client. Empty: every connection is counted by its peer.
  std::vector<std::string> trusted_proxies;
  RoomConfig room{};
  ParseLimits parse{};  // parse.max_text is the frame bound; a longer frame ends the connection
  // Connections in all. At the bound the oldest connection holding no seat is dropped for the
  // new one; only when every connection holds a seat is the new one refused.
  std::size_t max_connections = 12000;
  // Connections holding no seat (not yet joined, refused, or done with their round), in all and
  // from one address; at either bound the oldest such connection is dropped for the new one.
  // Players behind one address each hold a seat once joined, so these bounds never reach them.
  std::size_t max_seatless = 1000;
  std::size_t max_seatless_per_address = 8;
  // The per-address bound evicts only connections seatless this long: a player behind the
  // address of someone holding connections has this long to join.
  Ms seatless_grace_ms = 2000;
  // Seats held by connections from one address, with room for a family behind one router; a
  // join past it is answered "join_refused" ("address_full").
  std::size_t max_seats_per_address = 16;
  // Wrong private-room codes from one address within a window, over every loop; past them a
  // join by code is answered "too_many_guesses".
  ServerWide::RateLimit wrong_codes{10, 60 * 1000};
  // Messages that cannot be read (not JSON, not an object, too deep, a member missing or of the
  // wrong type) that a connection may send; the next one closes it.
  int max_malformed = 3;
  // Every seated connection gets "heartbeat" this often, each on the phase of its seating (to
  // 10 ms), so a game can tell a silent server from a quiet round. 0: none.
  Ms heartbeat_ms = 5000;
  Ms join_deadline_ms = 10000;   // from accept to "Join_request" or "re_connect"
  Ms frame_deadline_ms = 10000;  // from a frame's first byte to its zero byte
  // A round sends nothing for up to twelve minutes, so idle time must be longer than a round.
  Ms idle_ms = 20 * 60 * 1000;
  // Bytes queued to one connection; a reader that falls further behind is dropped.
  std::size_t max_send_queue = 64 * 1024;
  Ms close_grace_ms = 5000;  // a closing connection that cannot flush is cut after this
  Ms sweep_ms = 500;         // how often the deadlines above are checked
  Log log;                   // every line, whatever its level; stderr when both are empty
  LevelLog log_at;           // used instead of `log` when set
};

// Every member a 64-bit counter, summed over the loops without a list of them (ops/counts.hpp).
struct ServerCounts {
  std::uint64_t connections = 0;
  std::uint64_t accepted = 0;
  std::uint64_t refused_connections = 0;
  std::uint64_t dropped_connections = 0;  // ended by a limit
  std::uint64_t texts_in = 0;
  std::uint64_t texts_out = 0;
  std::uint64_t dropped_texts = 0;        // malformed or refused at parse
  std::uint64_t evicted_connections = 0;  // seatless ones dropped for a newer connection
  std::uint64_t heartbeats = 0;
  std::uint64_t log_lines_left_out = 0;
};

struct RoomServerStats : ServerCounts {
  RoomStats rooms;
  std::uint64_t peak_connections = 0;  // the most of any one loop, not a sum
  // Refusals by reason: the rooms' (RoomStats::refused) and the server's own ("malformed",
  // "joined_already", "connections_full").
  std::map<std::string, std::uint64_t> refused;
  // Connections ended by a limit, by reason: "send_queue" (a reader too slow for its queue),
  // "frame_too_large", "malformed", "join_deadline", "frame_deadline", "idle",
  // "seatless_evicted", "handoff".
  std::map<std::string, std::uint64_t> dropped;
};

// What a server last published, for a reader on another thread (the operator's port).
struct RoomServerSnapshot {
  RoomServerStats stats;
  bool listening = false;
  // Per loop: how many times it has published; a number that stops moving is a stuck loop.
  std::vector<std::uint64_t> published;
};

class Connection;
class RoomServer;

// What the room servers of one process share, one server per event loop (thread). The first one
// listens; a connection's first message takes it to the loop of its room.
struct Cluster {
  std::vector<RoomServer*> servers;  // by loop
  ServerWide wide;                   // the bounds and log gates that count across the loops
  std::atomic<std::size_t> connections{0};
  std::atomic<std::uint64_t> joins{0};
  std::atomic<std::uint64_t> creates{0};
  int loops() const { return static_cast<int>(servers.size()); }
  // Joins go to one loop a room's worth at a time, so rooms still fill as on one loop.
  int loop_for_join() {
    return static_cast<int>(joins.fetch_add(1) / Room::kSeats % servers.size());
  }
  // New private rooms go round the loops.
  int loop_for_create() { return static_cast<int>(creates.fetch_add(1) % servers.size()); }
  // The loop whose rooms carry this number; -1 for a number no room has.
  int loop_of_room(int number) const { return number < 1 ? -1 : (number - 1) % loops(); }
};

// The room server on a loop and a network: listens, binds each connection to a participant of the
// rooms, and enforces the connection limits. Runs on the loop's thread, in-process or in main().
class RoomServer {
 public:
  RoomServer(Loop& loop, Network& network, RoomRandom& random, RoomServerConfig config);
  // One of the servers of a cluster, on its own loop; only the first (index 0) listens.
  RoomServer(Loop& loop, Network& network, RoomRandom& random, RoomServerConfig config,
             Cluster& cluster, int index);
  ~RoomServer();
  RoomServer(const RoomServer&) = delete;
  RoomServer& operator=(const RoomServer&) = delete;
  // What this server counts with its other loops (its own when it has none).
  ServerWide& wide() { return *wide_; }

  // False when the address cannot be bound.
  bool start();
  int port() const;
  int ws_port() const;  // 0 when not listening for WebSocket
  // Closes the listener and every connection.
  void stop();

  RoomServerStats stats() const;
  // The stats as of the last sweep (or stop), from any thread.
  RoomServerSnapshot snapshot() const;
  const Rooms& rooms() const { return rooms_; }
  const RoomServerConfig& config() const { return config_; }

 private:
  friend class Connection;
  RoomServer(Loop& loop, Network& network, RoomRandom& random, RoomServerConfig config,
             Cluster* cluster, int index);
  void accept(std::unique_ptr<FramedSocket> socket);
  Connection& add(std::unique_ptr<FramedSocket> socket, const std::string& address);
  void handle(Connection& c, const ClientMessage& m);
  // Another loop's room: the connection goes there with its first message.
  void hand_over(Connection& c, int to, const std::string& text);
  // "private_create" or "private_join", a connection's first message.
  void private_first(Connection& c, const ClientMessage& m);
  void adopt(std::unique_ptr<SocketHandoff> handoff, const std::string& text);
  std::size_t all_connections() const;
  void on_text(Connection& c, const std::string& text);
  // The connection is over: unseat it and free it outside its own handlers.
  void remove(Connection& c, const std::string& why, ops::Level level = ops::Level::info);
  // Forgets the connection without ending it: it went on to another loop.
  void release(Connection& c);
  void forget(Connection& c);
  // Ends a connection at a limit; reason is its key in RoomServerStats::dropped.
  void cut(Connection& c, std::string_view reason, const std::string& why);
  void doom(Connection& c, std::string_view reason, const std::string& why);
  void schedule_bury();
  void sweep();
  void bury();
  // Sends the heartbeats due, oldest phase first, and waits for the next.
  void beat();
  void schedule_beat();
  void stop_beating(Connection& c);
  // A connection's seat changed: it joins or leaves the seatless lists.
  void seat_changed(Connection& c);
  // Counts the connection's seat for its address, or stops counting it, as it now holds one.
  void count_seat(Connection& c);
  void unlist(Connection& c);
  void evict(Connection& c, const std::string& why);
  // The address's oldest seatless connection here once past its grace, or null.
  Connection* oldest_seatless(const std::string& address) const;
  // Another loop found the address over its seatless bound with too few of them of its own:
  // this loop ends its oldest, if the bound is still passed.
  void trim(const std::string& address);
  // This loop's oldest seatless connection, unless it is in its grace while other loops hold
  // some (all in every loop): theirs go first.
  Connection* any_seatless(std::size_t all) const;
  // The same for the seatless bound in all: this loop's oldest goes if more than limit are held.
  void trim_any(std::size_t limit);
  void ask_others_to_trim_any(std::size_t limit);
  void note(std::string_view reason, const std::string& line);
  void refused(Connection& c, std::string_view reason, const std::string& line);
  void publish();
  void log(ops::Level level, const std::string& line) { log_(level, line); }
  LogGate::Write at(ops::Level level) const {
    return [this, level](const std::string& line) { log_(level, line); };
  }

  Loop& loop_;
  Network& network_;
  RoomServerConfig config_;
  LevelLog log_;
  std::unique_ptr<ServerWide> own_wide_;
  ServerWide* wide_;
  Rooms rooms_;
  std::unique_ptr<Listener> listener_;
  WebSockets websockets_;
  std::unique_ptr<Listener> ws_listener_;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
  struct Address {
    std::size_t connections = 0;
    std::list<Connection*> seatless;  // oldest first
  };
  std::unordered_map<std::string, Address> addresses_;
  std::list<Connection*> seatless_;  // oldest first
  // Seated connections by when their next heartbeat is due, earliest first: each is due one
  // interval after it was last put at the back.
  std::list<Connection*> beats_;
  Cluster* cluster_ = nullptr;
  int index_ = 0;
  struct Handover {
    Connection* c;
    int to;
    std::string text;
  };
  std::vector<Handover> handovers_;
  struct Doomed {
    Connection* c;
    std::string_view reason;
    std::string why;
  };
  std::vector<Doomed> doomed_;
  std::vector<std::unique_ptr<Connection>> graveyard_;
  Loop::TaskId sweep_task_ = 0;
  Loop::TaskId bury_task_ = 0;
  Loop::TaskId beat_task_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  RoomServerStats counts_;
  mutable std::mutex published_mutex_;
  RoomServerSnapshot published_;
};

// The address part of "host:port", "[v6]:port" or a bare host.
std::string address_without_port(const std::string& peer);

}  // namespace tambola::server
