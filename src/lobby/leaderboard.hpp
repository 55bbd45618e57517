#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tambola {

struct LobbyParts;
class Clip;

// The weekly leaderboard: the score posts and the page with the service's list.
class Leaderboard {
 public:
  explicit Leaderboard(LobbyParts& parts);

  // The score post (`send_to_server_fn`): the chips held now, under the player's id, name and
  // avatar. Its reply and its failures are ignored.
  void post_score() { send_to_server_fn(); }
  void send_to_server_fn();
  // The settings panel's LEADERS entry (`leader_fun`): the loading mark and the list request.
  void show_page() { leader_fun(); }
  void leader_fun();
  void accessfrom_server_fn();
  void acesscompleted(const std::string& reply);
  void acessonIOErrorEvent();
  void acessonSecurityErrorEvent();
  void leader_board_page_close_fun();
  // The game screen's `leader_board` control: a click and the gift message gone.
  void leader_board_fn();

  std::size_t rows() const { return rows_.size(); }
  // Where the list may be dragged: none with 5 rows or fewer.
  bool draggable() const;

 private:
  void remove_rows();
  void failed();
  bool reachable() const;

  LobbyParts& p_;
  Clip& page_;     // leader_board_page
  Clip& list_;     // leader_slab
  Clip& view_;     // leader_view, the list's window
  Clip& loading_;  // LOADINg_leader
  float rest_y_ = 0;
  std::vector<Clip*> rows_;
  std::uint64_t list_request_ = 0;  // the list request whose answer is awaited, 0 for none
};

}  // namespace tambola
