#!/usr/bin/env bash
# Renders the game's main screens to docs/screenshots/ through the scenario driver.
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/screenshots
mkdir -p "$out"
data=$(mktemp -d)
script=$(mktemp)
trap 'rm -rf "$data" "$script"' EXIT
cat > "$script" <<EOS
advance 1500
screenshot $out/splash.png
advance 2000
screenshot $out/home.png
tap thambola_icon_1
screenshot $out/lobby.png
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
tap drag_chat_slab.chat_msg_1
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_2
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_3
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_4
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_5
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_6
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_7
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_1
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_2
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_3
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_4
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_5
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_6
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_7
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_1
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_2
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_3
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_4
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_5
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_6
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_7
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_1
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_2
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_3
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_4
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_5
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_6
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_7
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_1
tap display_send_txt.send_msg_items
advance 1000
tap drag_chat_slab.chat_msg_2
tap display_send_txt.send_msg_items
advance 1000
screenshot $out/chat.png
tap closing_caht
advance 760000
screenshot $out/results.png
EOS
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./build/src/tambola --headless --script "$script" \
  --data-dir "$data" --seed 4 --now 2026-12-23T18:00:00Z >/dev/null
echo "screenshots in $out"
