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
screenshot $out/profile.png
tap select_profile_page.close_select_page
screenshot $out/home.png
tap more_game_btn
screenshot $out/more_games.png
tap close_game_page
tap thambola_icon_1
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
EOS
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./build/src/tambola --headless --script "$script" \
  --data-dir "$data" --seed 4 --now 2026-12-23T18:00:00Z >/dev/null
echo "screenshots in $out"
