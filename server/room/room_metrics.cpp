/*
 * Turns the room server's published snapshot into gauges and counters each time the metrics are
 * collected. A collector registered at construction reads one snapshot, judges health from it and
 * writes out its totals. Health rests on a memory of each loop's last publication number and the
 * time it was seen to change; the public check and the collector both update that memory.
 */
#include "server/room/room_metrics.hpp"

namespace tambola::server {
namespace {

// A counter shows a total kept elsewhere: it moves by what the total grew.
void show(ops::Counter& c, double total) {
  // Adds only the difference: a counter at 10 shown a total of 14 grows by 4, while a total of 9
  // leaves it at 10, since a counter may not fall.
  if (total > c.value()) c.inc(total - c.value());
}

}  // namespace

RoomMetrics::RoomMetrics(const Loop& loop, ops::Metrics& metrics, Read read, Ms stall_ms)
    : loop_(loop), metrics_(metrics), read_(std::move(read)), stall_ms_(stall_ms) {
  // Reasons an operator alerts on are shown from the start, at 0.
  for (const char* reason : {"send_queue", "frame_too_large", "malformed", "join_deadline",
                             "frame_deadline", "idle", "seatless_evicted", "handoff"})
    metrics_.counter("tambola_room_connections_dropped_total",
                     "connections ended by a limit, by reason", {{"reason", reason}});
  for (const char* reason :
       {"connections_full", "malformed", "Join_request", "re_connect", "ws_handshake", "ws_origin",
        "ws_binary", "ws_too_large", "ws_ping_flood", "ws_protocol", "private_no_room",
        "private_too_many_guesses"})
    metrics_.counter("tambola_room_refusals_total", "messages and connections refused, by reason",
                     {{"reason", reason}});
  collector_ = metrics_.on_collect([this] { collect(); });
}

RoomMetrics::~RoomMetrics() {
  // The collector captures this, so it must not outlive the object: a later collection would call
  // into freed memory.
  metrics_.drop_collector(collector_);
}

bool RoomMetrics::healthy() {
  return healthy(read_());
}

// Takes the snapshot as a parameter so that collect() can judge the same one it reports.
bool RoomMetrics::healthy(const RoomServerSnapshot& s) {
  const Ms now = loop_.now();
  // On the first call, or when the number of loops changes, each loop is taken as fresh from now.
  // A loop that never publishes is therefore reported only after stall_ms, not at once.
  if (seen_.size() != s.published.size()) {
    seen_ = s.published;
    seen_at_.assign(s.published.size(), now);
  }
  bool fresh = true;
  for (std::size_t i = 0; i < seen_.size(); ++i) {
    // A changed number is the whole sign of life; its size does not matter. The time kept is when
    // this check noticed the change, on the operator port's clock, so the loops' own clocks are
    // not compared.
    if (s.published[i] != seen_[i]) {
      seen_[i] = s.published[i];
      seen_at_[i] = now;
    }
    // With stall_ms at 5000 and a change seen at 12000, the loop counts as fresh up to 16999 and
    // as stalled from 17000. One stalled loop is enough to fail the check, but the walk goes on so
    // that the other loops' times stay current.
    fresh = fresh && now - seen_at_[i] < stall_ms_;
  }
  return s.listening && fresh;
}

void RoomMetrics::collect() {
  const RoomServerSnapshot snap = read_();
  // Refers into snap, which has to stay in scope until the last count is written.
  const RoomServerStats& s = snap.stats;
  auto& m = metrics_;
  m.gauge("tambola_room_up", "1 while the server listens and every loop runs")
      .set(healthy(snap) ? 1 : 0);
  m.gauge("tambola_room_loops", "event loops the rooms run on")
      .set(static_cast<double>(snap.published.size()));
  m.gauge("tambola_room_connections", "connections open").set(static_cast<double>(s.connections));
  m.gauge("tambola_room_connections_peak", "most connections one loop held at once")
      .set(static_cast<double>(s.peak_connections));
  // Running totals go through show(), since a counter can only be moved by an increment; values
  // that may fall, such as open connections, are gauges and are set outright.
  show(m.counter("tambola_room_connections_accepted_total", "connections accepted"),
       static_cast<double>(s.accepted));
  m.gauge("tambola_room_rooms", "rooms open, by state", {{"state", "waiting"}})
      .set(static_cast<double>(s.rooms.waiting));
  m.gauge("tambola_room_rooms", "rooms open, by state", {{"state", "playing"}})
      .set(static_cast<double>(s.rooms.playing));
  show(m.counter("tambola_room_rooms_opened_total", "rooms opened"),
       static_cast<double>(s.rooms.rooms_opened));
  show(m.counter("tambola_room_private_rooms_opened_total", "private rooms opened"),
       static_cast<double>(s.rooms.private_rooms_opened));
  show(m.counter("tambola_room_rounds_started_total", "rounds started"),
       static_cast<double>(s.rooms.rounds_started));
  show(m.counter("tambola_room_rounds_finished_total", "rounds played to their end"),
       static_cast<double>(s.rooms.rounds_finished));
  show(m.counter("tambola_room_prizes_total", "prizes awarded"),
       static_cast<double>(s.rooms.announcements));
  show(m.counter("tambola_room_joins_total", "players seated"), static_cast<double>(s.rooms.joins));
  show(m.counter("tambola_room_reconnections_total", "seats taken back by a reconnection"),
       static_cast<double>(s.rooms.reconnections));
  show(m.counter("tambola_room_idle_seats_freed_total",
                 "seats freed at their round's end: no sign of a person all round"),
       static_cast<double>(s.rooms.idle_seats_freed));
  show(m.counter("tambola_room_chat_lines_total", "chat lines relayed"),
       static_cast<double>(s.rooms.chat_lines));
  show(m.counter("tambola_room_texts_received_total", "messages received"),
       static_cast<double>(s.texts_in));
  show(m.counter("tambola_room_texts_sent_total", "messages sent"),
       static_cast<double>(s.texts_out));
  show(m.counter("tambola_room_texts_dropped_total", "messages dropped unread or refused"),
       static_cast<double>(s.dropped_texts));
  show(m.counter("tambola_room_heartbeats_total", "heartbeats sent"),
       static_cast<double>(s.heartbeats));
  show(m.counter("tambola_room_log_lines_left_out_total", "log lines left out by the log bounds"),
       static_cast<double>(s.log_lines_left_out));
  // The labels come from the reasons found in the snapshot, so one not registered in the
  // constructor gets its series when it first occurs. The rooms' own refusals are already merged
  // in by RoomServer::stats().
  for (const auto& [reason, n] : s.refused)
    show(m.counter("tambola_room_refusals_total", "messages and connections refused, by reason",
                   {{"reason", reason}}),
         static_cast<double>(n));
  for (const auto& [reason, n] : s.dropped)
    show(m.counter("tambola_room_connections_dropped_total",
                   "connections ended by a limit, by reason", {{"reason", reason}}),
         static_cast<double>(n));
}

}  // namespace tambola::server
