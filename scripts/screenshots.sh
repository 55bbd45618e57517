#!/usr/bin/env bash
# Renders the game's main screens to docs/screenshots/ through the scenario driver.
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/screenshots
mkdir -p "$out"
data=$(mktemp -d)
script=$(mktemp)
trap 'rm -rf "$data" "$script"' EXIT
# N chat lines sent from the presets, one a second, cycling through the first seven.
chat_lines() {
  for ((k = 0; k < $1; ++k)); do
    printf 'tap drag_chat_slab.chat_msg_%d\ntap display_send_txt.send_msg_items\nadvance 1000\n' \
      $((k % 7 + 1))
  done
}
cat > "$script" <<EOS
advance 1500
screenshot $out/splash.png
advance 2000
screenshot $out/profile.png
tap select_profile_page.close_select_page
screenshot $out/home.png
key back
screenshot $out/exit_dialog.png
key back
tap more_game_btn
screenshot $out/more_games.png
tap close_game_page
tap thambola_icon_1
tap close_daily
screenshot $out/lobby.png
tap select_card_page.settings
advance 500
screenshot $out/settings.png
tap settings_box.how_play
advance 500
screenshot $out/help_top.png
drag help_1 0 -100000
screenshot $out/help_end.png
tap close_help
tap select_card_page.card_4
advance 10000
screenshot $out/waiting.png
advance 20000
advance 34000
tap board_1.n_1
screenshot $out/round.png
tap board_come
advance 600
screenshot $out/number_board.png
tap board_come
advance 600
# With this seed the first prize is announced about 34 s after the board closes, and its
# winner sits in seat 4 or 5, so the trophy takes the panel to its far end.
advance 32800
screenshot $out/prize_banner.png
advance 2000
screenshot $out/panel_seat_5.png
tap chat_btn
$(chat_lines 30)
screenshot $out/chat.png
tap closing_caht
advance 760000
# The seven-minute interstitial waits for the lobby page at rest: nothing covers the results.
screenshot $out/results.png
EOS
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./build/src/tambola --headless --script "$script" \
  --data-dir "$data" --seed 4 --now 2026-12-23T18:00:00Z >/dev/null

# The in-house adverts on a fresh device: the first 7-minute occasion only asks for an
# interstitial, the second shows it. The first video poll asks for a video; after a new entry to
# the game screen the next poll offers it.
data2=$(mktemp -d)
trap 'rm -rf "$data" "$data2" "$script"' EXIT
cat > "$script" <<EOS
advance 3500
tap thambola_icon_1
tap close_daily
advance 840000
screenshot $out/interstitial.png
tap close_advert
tap select_card_page.lobby
tap thambola_icon_1
advance 60000
screenshot $out/video_offer.png
tap select_card_page.video_bttn_move
advance 5000
screenshot $out/rewarded_video.png
EOS
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./build/src/tambola --headless --script "$script" \
  --data-dir "$data2" --seed 4 --now 2026-12-23T18:00:00Z >/dev/null

# The free chips and the shop, from a new device's first lobby page.
rm -rf "$data2" && mkdir -p "$data2"
cat > "$script" <<EOS
advance 3500
tap thambola_icon_1
advance 1000
screenshot $out/daily_bonus.png
tap claim_4_1
advance 2200
tap select_card_page.buy_power
tap power_5
advance 450
screenshot $out/shop_reveal.png
advance 2000
tap clicktogems
screenshot $out/gems.png
tap closing_gem
tap select_card_page.buy_chips_plus
advance 400
screenshot $out/chips.png
tap chips_close
advance 3600000
screenshot $out/gift_ready.png
EOS
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./build/src/tambola --headless --script "$script" \
  --data-dir "$data2" --seed 4 --now 2026-12-23T18:00:00Z >/dev/null

# The rating prompt on the fifth return to the lobby page, each from a round left at once.
rm -rf "$data2" && mkdir -p "$data2"
{
  printf 'advance 3500\ntap thambola_icon_1\ntap close_daily\n'
  for _ in 1 2 3 4 5; do
    printf 'tap select_card_page.card_1\nadvance 40000\nkey back\ntap currentgame_exit.yes\n'
  done
  printf 'advance 1000\nscreenshot %s/rating.png\n' "$out"
} > "$script"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./build/src/tambola --headless --script "$script" \
  --data-dir "$data2" --seed 4 --now 2026-12-23T18:00:00Z >/dev/null
# A round cut short by a kill: the offer at the next start, and, its room server having ended
# with the game, the notice of the lost seat.
rm -rf "$data2" && mkdir -p "$data2"
cat > "$script" <<EOS
advance 3500
tap thambola_icon_1
tap close_daily
tap select_card_page.card_2
advance 25000
kill
advance 3600
screenshot $out/back_to_round.png
tap-at 800 660
tap close_daily
advance 500
screenshot $out/seat_lost.png
EOS
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./build/src/tambola --headless --script "$script" \
  --data-dir "$data2" --seed 4 --now 2026-12-23T18:00:00Z >/dev/null
# The leaderboard page with eight players, the device's own row lit: the real service on a
# loopback port of its own, seven other players posted to it as their devices would.
lbdir=$(mktemp -d)
lbport=$(( 20000 + RANDOM % 20000 ))
./build/server/tambola-leaderboard --port "$lbport" --ops-port 0 --state-dir "$lbdir" \
  --rate 1000 --burst 1000 --log-level warn &
lbpid=$!
trap 'kill "$lbpid" 2>/dev/null || true; rm -rf "$data" "$data2" "$script" "$lbdir"' EXIT
names=(Asha Vijay Meera Kabir Ananya Rohan Divya)
for k in 0 1 2 3 4 5 6; do
  values=$(printf '{"hello":"leaderboard_values","id":"p%d","name":"%s","image":%d,"points":%d,"secret":"device-secret-of-p%d"}' \
    "$k" "${names[$k]}" $((3 + 4 * k)) $((26000 - 2500 * k)) "$k")
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    curl -s -o /dev/null --data-urlencode "values=$values" "http://127.0.0.1:$lbport/index" && break
    sleep 0.2
  done
done
rm -rf "$data2" && mkdir -p "$data2"
cat > "$script" <<EOS
advance 3500
net 300
tap select_profile_page.close_select_page
tap thambola_icon_1
tap close_daily
tap select_card_page.settings
advance 500
tap settings_box.show_leader_board
net 500
advance 500
drag leader_slab 0 -1000
screenshot $out/leaderboard.png
EOS
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./build/src/tambola --headless --script "$script" \
  --data-dir "$data2" --seed 4 --now 2026-12-23T18:00:00Z \
  --leaderboard "127.0.0.1:$lbport" >/dev/null
kill "$lbpid" 2>/dev/null || true

# Private rooms on the real room server: the page with a refused code, the host's waiting page,
# and a second game's, which joins by the code the first one shows.
rsport=$(( 20000 + RANDOM % 20000 ))
./build/server/tambola-room-server --port "$rsport" --ops-port 0 --log-level warn &
rspid=$!
data3=$(mktemp -d)
hostout=$(mktemp)
trap 'kill "$rspid" 2>/dev/null || true; rm -rf "$data" "$data2" "$data3" "$script" "$lbdir" "$hostout"' EXIT
rm -rf "$data2" && mkdir -p "$data2"
{
  printf 'advance 3500\nnet 200\ntap select_profile_page.close_select_page\n'
  printf 'tap-at 960 985\nadvance 200\nscreenshot %s/private_page.png\n' "$out"
  printf 'tap-at 560 835\ntap close_daily\n'
  for _ in 1 2 3 4 5 6 7 8 9 10; do printf 'net 100\nadvance 100\n'; done
  printf 'dump private_wait.code_txt\n'
  # Held in the room while the other game joins, the clock near real time.
  for _ in $(seq 1 60); do printf 'net 100\nadvance 100\n'; done
  printf 'tap-at 750 750\n'
  for _ in 1 2 3 4 5; do printf 'net 100\nadvance 100\n'; done
  printf 'tap-at 330 548\nadvance 200\nscreenshot %s/private_wait.png\n' "$out"
} > "$script"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./build/src/tambola --headless --script "$script" \
  --data-dir "$data2" --seed 4 --now 2026-12-23T18:00:00Z --server "127.0.0.1:$rsport" \
  >"$hostout" 2>/dev/null &
hostpid=$!
code=""
for _ in $(seq 1 100); do
  code=$(grep -o '"text":"[A-Z0-9]\{3\} [A-Z0-9]\{3\}"' "$hostout" | head -1 | sed 's/.*"\(...\) \(...\)"/\1\2/' || true)
  [ -n "$code" ] && break
  sleep 0.1
done
guest=$(mktemp)
{
  printf 'advance 3500\nnet 200\ntap select_profile_page.close_select_page\ntap-at 960 985\n'
  printf 'tap code_field\ntype %s\n' \
    "$(echo "$code" | tr ABCDEFGHJKMNPQRSTUVWXYZ23456789 BCDEFGHJKMNPQRSTUVWXYZ23456789A)"
  printf 'tap join_room\ntap close_daily\n'
  for _ in 1 2 3 4 5; do printf 'net 100\nadvance 100\n'; done
  printf 'screenshot %s/private_refused.png\n' "$out"
  for _ in 1 2 3 4 5 6; do printf 'tap key_del\n'; done
  printf 'tap code_field\ntype %s\ntap join_room\ntap close_daily\n' "$code"
  for _ in 1 2 3 4 5 6 7 8 9 10; do printf 'net 100\nadvance 100\n'; done
  printf 'screenshot %s/private_guest.png\n' "$out"
  # Seated while the host's page is taken.
  for _ in $(seq 1 80); do printf 'net 100\nadvance 100\n'; done
} > "$guest"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./build/src/tambola --headless --script "$guest" \
  --data-dir "$data3" --seed 5 --now 2026-12-23T18:00:00Z --server "127.0.0.1:$rsport" \
  >/dev/null 2>&1 || true
rm -f "$guest"
wait "$hostpid" || true
kill "$rspid" 2>/dev/null || true
echo "screenshots in $out"
