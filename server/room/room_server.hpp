#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "server/room/room.hpp"

namespace tambola::server {

struct RoomServerConfig {
  std::string bind = "127.0.0.1";
  int port = 7179;  // 0 picks a free port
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
  // Messages that cannot be read (not JSON, not an object, too deep, a member missing or of the
  // wrong type) that a connection may send; the next one closes it.
  int max_malformed = 3;
  // Every seated connection gets "heartbeat" this often (to the sweep's granularity), so a game
  // can tell a silent server from a quiet round. 0: none.
  Ms heartbeat_ms = 5000;
  Ms join_deadline_ms = 10000;   // from accept to "Join_request" or "re_connect"
  Ms frame_deadline_ms = 10000;  // from a frame's first byte to its zero byte
  // A round sends nothing for up to twelve minutes, so idle time must be longer than a round.
  Ms idle_ms = 20 * 60 * 1000;
  // Bytes queued to one connection; a reader that falls further behind is dropped.
  std::size_t max_send_queue = 64 * 1024;
  Ms close_grace_ms = 5000;  // a closing connection that cannot flush is cut after this
  Ms sweep_ms = 500;         // how often the deadlines above are checked
  Log log;                   // stderr when empty
};

struct RoomServerStats {
  RoomStats rooms;
  std::size_t connections = 0;
  std::size_t peak_connections = 0;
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

class Connection;

// The room server on a loop and a network: listens, binds each connection to a participant of the
// rooms, and enforces the connection limits. Runs on the loop's thread, in-process or in main().
class RoomServer {
 public:
  RoomServer(Loop& loop, Network& network, RoomRandom& random, RoomServerConfig config);
  ~RoomServer();
  RoomServer(const RoomServer&) = delete;
  RoomServer& operator=(const RoomServer&) = delete;

  // False when the address cannot be bound.
  bool start();
  int port() const;
  // Closes the listener and every connection.
  void stop();

  RoomServerStats stats() const;
  const Rooms& rooms() const { return rooms_; }
  const RoomServerConfig& config() const { return config_; }

 private:
  friend class Connection;
  void accept(std::unique_ptr<FramedSocket> socket);
  void on_text(Connection& c, const std::string& text);
  // The connection is over: unseat it and free it outside its own handlers.
  void remove(Connection& c, const std::string& why);
  void cut(Connection& c, const std::string& why);
  void doom(Connection& c, const std::string& why);
  void schedule_bury();
  void sweep();
  void bury();
  // Checked at every sweep, so heartbeats keep the sweep's granularity.
  void heartbeat(Connection& c, Ms now);
  // A connection's seat changed: it joins or leaves the seatless lists.
  void seat_changed(Connection& c);
  void unlist(Connection& c);
  void evict(Connection& c, const std::string& why);
  void note(std::string_view reason, const std::string& line);
  void log(const std::string& line) { config_.log(line); }

  Loop& loop_;
  Network& network_;
  RoomServerConfig config_;
  Rooms rooms_;
  std::unique_ptr<Listener> listener_;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
  struct Address {
    std::size_t connections = 0;
    std::list<Connection*> seatless;  // oldest first
  };
  std::unordered_map<std::string, Address> addresses_;
  std::list<Connection*> seatless_;  // oldest first
  LogGate log_gate_;                 // the server's own lines, not about one connection
  std::vector<std::pair<Connection*, std::string>> doomed_;
  std::vector<std::unique_ptr<Connection>> graveyard_;
  Loop::TaskId sweep_task_ = 0;
  Loop::TaskId bury_task_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  RoomServerStats counts_;
};

// The address part of "host:port", "[v6]:port" or a bare host.
std::string address_without_port(const std::string& peer);

}  // namespace tambola::server
