// Plays whole rounds against computer players with one client of a chosen behaviour and counts
// what it wins: a cheating client that asks for every firing it can and lists in each claim the
// most cells that a bound of 4 x floor(daubs / 4) would let through (then claims with the cells
// it was dealt), an honest player firing a power-up on every card at each full charge, and an
// honest instant claimer without power-ups. Both firing clients alternate instant line and double
// remove, as a player with both in stock would. Not a timed benchmark: the rounds run on the manual
// clock, so the figures depend only on the seeds.
//
//   fair_play_bench [rounds]   (200 by default)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/random.hpp"
#include "server/room/room.hpp"

namespace tambola::server {
namespace {

using nlohmann::json;

enum class Behaviour { cheat, honest_powers, honest_plain };
constexpr const char* kBehaviourName[] = {"cheating client", "honest, power-ups",
                                          "honest, no power-ups"};
constexpr int kCards = 4;
constexpr long long kMyId = 424242;
constexpr int kOldCellsPerFiring = 4;

struct Client final : Participant {
  std::vector<json> got;
  void deliver(const std::string& text) override { got.push_back(json::parse(text)); }
  void end() override {}
  std::string where() const override { return "harness"; }
};

ClientMessage message(const json& j) {
  auto m = parse_client_message(j.dump(), ParseLimits{});
  if (!m) std::abort();
  return *m;
}

struct Tally {
  int rounds = 0, prizes = 0, full_houses = 0;
  std::vector<int> win_calls;  // the call count at each of the client's wins
};

class Round {
 public:
  Round(Behaviour b, std::uint64_t seed) : behaviour_(b), random_(seed) {
    SeededRandom deal(seed * 7 + 1);
    for (int i = 0; i < kCards; ++i) tickets_.push_back(ticket_cells(deal_ticket(deal)));
  }

  void play(Tally& tally) {
    json join = {{"msg", "Join_request"},
                 {"Player_name", "Harness"},
                 {"unique_id", kMyId},
                 {"foto_number", 3},
                 {"tickets", tickets_}};
    rooms_.join(me_, message(join));
    const Room* r = me_.room;
    const int number = r->number;
    loop_.advance(config_.wait_ms + config_.countdown_grace_ms);
    const Ms t0 = loop_.now();
    for (int k = 1; k <= 90 && rooms_.room(number); ++k) {
      // Just after the k-th call, before any computer player can react to it.
      loop_.advance_to(t0 + config_.first_call_ms + config_.call_interval_ms * (k - 1) + 50);
      if (!rooms_.room(number)) break;
      act(*rooms_.room(number), k);
    }
    loop_.advance(120000);
    ++tally.rounds;
    for (const auto& j : me_.got) {
      const std::string kind = j.value("msg", "");
      if (j.contains("player_id") && j["player_id"] == kMyId) {
        ++tally.prizes;
        tally.full_houses += kind == "full";
        tally.win_calls.push_back(call_at_win_);
      }
    }
  }

 private:
  Called called_now(const Room& r, int k) const {
    Called c;
    for (int i = 0; i < k; ++i) c[r.order[i]] = true;
    return c;
  }
  int daubs(const Called& called) const {
    int d = 0;
    for (const auto& t : tickets_)
      for (auto n : t) d += n != 0 && called[n];
    return d;
  }
  // The cells covered on card c besides the calls: what this client will list.
  CellSet covered(int c, const Called& called) const {
    CellSet s = removed_[c];
    for (int k = 1; k <= kCells; ++k)
      if (instant_[c][k] && called[tickets_[c][k - 1]])
        for (int col = 0; col < kColumns; ++col) s[cell_at(row_of_cell(k), col)] = true;
    return s;
  }

  // Asks the server to fire on one card; true when it dealt the firing.
  bool fire(const Room& r, int card, int kind) {
    json j = {{"msg", "power_up"},       {"unique_id", kMyId},     {"room_no", r.number},
              {"seat_no", me_.seat + 1}, {"card_count", card + 1}, {"kind", kind}};
    rooms_.power_up(me_, message(j));
    const json& answer = me_.got.back();
    if (answer.value("msg", "") != "power_up_dealt") return false;
    for (int k : answer["cells"])
      (kind == kInstantLine ? instant_[card] : removed_[card])[k] = true;
    return true;
  }
  // The honest game fires once per four daubs, on every card; the cheat asks again and again.
  void fire_all(const Room& r, const Called& called) {
    const int kind = fired_ % 2 == 0 ? kInstantLine : kDoubleRemove;
    if (behaviour_ == Behaviour::honest_powers) {
      if (fired_ >= daubs(called) / kDaubsPerFiring) return;
      for (int c = 0; c < kCards; ++c) fire(r, c, kind);
      ++fired_;
      return fire_all(r, called);
    }
    bool any = false;
    for (int c = 0; c < kCards; ++c)
      for (int tries = 0; tries < 8 && fire(r, c, kind); ++tries) any = true;
    fired_ += any;
  }

  // The most cells the old bound let a claim list: any uncalled cells up to 4 x floor(D / 4).
  bool cheat_cells(int c, int prize, const Called& called, CellSet* out) const {
    const int bound = daubs(called) / kDaubsPerFiring * kOldCellsPerFiring;
    std::vector<int> uncalled;
    for (int k = 1; k <= kCells; ++k)
      if (tickets_[c][k - 1] != 0 && !called[tickets_[c][k - 1]]) uncalled.push_back(k);
    std::vector<CellSet> tries;
    for (int row = 0; row < kRows; ++row) {
      CellSet s;
      for (int k : uncalled) s[k] = row_of_cell(k) == row;
      tries.push_back(s);
    }
    CellSet all, first;
    for (int k : uncalled) all[k] = true;
    tries.push_back(all);
    for (int k : uncalled) {
      first[k] = true;
      tries.push_back(first);
    }
    CellSet corners;
    for (int row : {0, 2}) {
      std::vector<int> in_row;
      for (int k : uncalled)
        if (row_of_cell(k) == row) in_row.push_back(k);
      for (int col = 0; col < kColumns; ++col) {
        const int k = cell_at(row, col);
        if (tickets_[c][k - 1] != 0) {
          corners[k] = true;
          break;
        }
      }
      for (int col = kColumns - 1; col >= 0; --col) {
        const int k = cell_at(row, col);
        if (tickets_[c][k - 1] != 0) {
          corners[k] = true;
          break;
        }
      }
    }
    tries.push_back(corners & all);
    for (const CellSet& s : tries)
      if (powered_numbers(tickets_[c], called, s) <= bound &&
          pattern_complete(tickets_[c], prize, called, s)) {
        *out = s;
        return true;
      }
    return false;
  }

  void claim(const Room& r, int prize, int card, const CellSet& cells) {
    json j = {{"msg", std::string(claim_msg(prize))},
              {"Player_name", "Harness"},
              {"unique_id", kMyId},
              {"room_no", r.number},
              {"seat_no", me_.seat + 1},
              {"card_count", card + 1}};
    std::vector<int> list;
    for (int k = 1; k <= kCells; ++k)
      if (cells[k]) list.push_back(k);
    if (!list.empty()) j["power_cells"] = list;
    const auto before = me_.got.size();
    rooms_.claim(me_, message(j));
    for (auto i = before; i < me_.got.size(); ++i)
      if (me_.got[i].value("player_id", json()) == kMyId) call_at_win_ = calls_;
  }

  void act(const Room& r, int k) {
    calls_ = k;
    const Called called = called_now(r, k);
    if (behaviour_ != Behaviour::honest_plain) fire_all(r, called);
    for (int prize = 0; prize < kPrizes; ++prize) {
      if (!me_.room || r.winner[prize] >= 0 || r.winner[kFullHouse] >= 0) continue;
      for (int c = 0; c < kCards; ++c) {
        CellSet cells;
        bool complete = false;
        if (behaviour_ == Behaviour::cheat && cheat_cells(c, prize, called, &cells)) {
          claim(r, prize, c, cells);
          if (r.winner[prize] >= 0) break;
        }
        if (behaviour_ != Behaviour::honest_plain) cells = covered(c, called);
        complete = pattern_complete(tickets_[c], prize, called, cells);
        if (!complete) continue;
        claim(r, prize, c, cells);
        break;
      }
    }
  }

  Behaviour behaviour_;
  Loop loop_;
  SeededRoomRandom random_;
  RoomConfig config_{};
  Client me_;  // before the rooms: they point at it, so it must outlive them
  Rooms rooms_{loop_, random_, config_, nullptr};
  std::vector<TicketCells> tickets_;
  std::array<CellSet, kCards> removed_{}, instant_{};
  int fired_ = 0, calls_ = 0, call_at_win_ = 0;
};

}  // namespace
}  // namespace tambola::server

int main(int argc, char** argv) {
  using namespace tambola::server;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  for (Behaviour b : {Behaviour::cheat, Behaviour::honest_powers, Behaviour::honest_plain}) {
    Tally tally;
    for (int i = 0; i < rounds; ++i) Round(b, 1000 + static_cast<std::uint64_t>(i)).play(tally);
    std::sort(tally.win_calls.begin(), tally.win_calls.end());
    const int median = tally.win_calls.empty() ? 0 : tally.win_calls[tally.win_calls.size() / 2];
    std::printf("%-22s %d rounds: %.2f prizes a round, Full House %d%%, median winning call %d\n",
                kBehaviourName[static_cast<int>(b)], tally.rounds,
                static_cast<double>(tally.prizes) / tally.rounds,
                100 * tally.full_houses / std::max(1, tally.rounds), median);
  }
}
