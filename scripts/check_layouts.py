#!/usr/bin/env python3
"""Checks the screen layouts under assets/layouts/ without building the game.

It resolves templates, "use" and "set" as the game's loader does, then checks that
  - every colour, style and look a screen names is defined by theme.json,
  - every picture a look names exists under assets/,
  - every clip path the game looks up names exactly one clip of its screen (a path may leave out
    leading names, as the game's lookup does),
  - every template the game makes at run time exists.

Usage: scripts/check_layouts.py [--paths SCREEN]   (--paths prints the paths it checks, one a line)
Exit status 0 when all is well; otherwise the problems are printed, one a line.
"""

import copy
import json
import os
import re
import sys

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")
LAYOUTS = os.path.join(ASSETS, "layouts")


def rng(fmt, first, last):
    return [fmt % n for n in range(first, last + 1)]


CARD_PARTS = (["claim_btn", "thambola_panel", "glow_box", "titilss", "titilss.tils", "no_play",
               "no_play.wrong_claims_txt", "no_play.delt", "already_claimed_pngs",
               "extra_claim_lines", "extra_claim_lines.linesof", "insta_line_move",
               "single_remove"]
              + ["thambola_panel.%s" % b for b in ("earlyfive_btn", "top_btn", "middile_btn",
                                                    "bottom_btn", "corner_btn", "full_btn")]
              + ["thambola_panel.%s.txt" % b for b in ("earlyfive_btn", "top_btn", "middile_btn",
                                                        "bottom_btn", "corner_btn", "full_btn")])
CELL_PARTS = ["", ".txt", ".round", ".xp", ".fortune", ".fortune_1", ".fortune_glow"]

LOBBY = (rng("card_%d", 1, 4) + rng("card_%d.txt", 1, 4) + rng("lv_%d", 1, 4)
         + ["level_txt", "percentage_txt", "levels", "level_area", "level_area_1", "level_area_2",
            "coin_holer", "coins_txt", "buy_chips_plus", "LOADING_1", "mini_game_btn", "lobby",
            "settings", "gems_txt", "gems_add_btn", "power_txt", "buy_power", "timer_open",
            "timer_box", "timer_box.timer_txt", "hi_txt", "gif_move", "video_bttn_move",
            "LOADINg_leader", "bg_of_game_1", "bg_icons", "settings_box"])

SETTINGS = ["sound", "sound1", "return_lobby", "exit_frm_gaming", "how_play", "close_settings",
            "edit_profil", "thambola_store", "show_leader_board", "prof_pic", "prof_txt",
            "earned_profit_txt1", "coins_txt", "main_settings", "settings_box_bg"]

RESULTS_PAGE = (rng("txt_%d", 0, 5)
                + ["coin_o.pro", "gems_o.pro", "claims_o.pro", "power_o.pro", "chips_txt",
                   "gem_txt", "power_txt", "total_trussure", "c1", "c2", "c3", "princess_txt",
                   "claim_txt", "coins_of_100", "x_2x_txt", "full_txt", "tops_txt", "mid_txt",
                   "bott_txt", "corner_txt", "early_txt", "coinss"])

SHOP_ITEMS = ["gem_txt", "coin_txt", "trus_txt", "sing_txt", "prins_txt", "extra_txt", "x2_txt",
              "doub_txt", "insta_txt", "gems_of_p", "coins_of_p", "trussure_of_p", "single_of_p",
              "prins_p", "extra_from_p", "x2_of_p", "double_of_p", "insta_of_p"]


def profile_paths():
    return (["select_profile_page", "select_profile_page.user_name",
             "select_profile_page.name_error_txt", "select_profile_page.prof_pic",
             "avathar_masking", "avathar_masking.avathars_slab", "save__1", "close_select_page"]
            + ["avathars_slab.char_%d" % n for n in range(2, 32)])


def exit_paths():
    return ["you_want", "you_want.yes", "you_want.no"]


def game_paths():
    p = ["game.change_bj", "game_summary.change_bj", "bg_image", "number_board", "board_come",
         "select_pointer", "power_up", "power_up_charge", "power_up_charge.glows_powerups",
         "powerup_blast", "princess", "princess_activated", "doublewin_obj", "extra_coin_obj",
         "go_animation", "got_full", "amount_slab", "amount_slab.coins_txt",
         "amount_slab.gems_txt", "amount_slab.power_txt", "not_enough", "not_enough.ok_coins",
         "not_enough.the_wind", "select_black_bg", "select_black_bg.back_frm_real",
         "show_txt_obj", "show_txt_obj.show_txt", "gems_page", "gem_bg", "closing_gem",
         "click_boosters", "no_gems_avi", "ok_nogem", "continue_game", "yes_want", "no_dontwant",
         "starting_1", "showing_players_details", "showing_players_details.name_txt",
         "player_click", "close_detailsPage", "timer_msgbox", "chips_page", "chips_page_bj",
         "chips_close", "free_ad", "video_enam", "video_avi", "videoglow", "click2gems",
         "click2boosters", "video_freechips", "video_txt", "claim_6",
         "coins_for_claim_for_share", "timer_freechips", "gift_blast", "giftnumber",
         "super_coins", "apprate", "thank_clip", "rate_cancel", "rated", "help_page",
         "scrollPanel", "scrollPanel.help_1", "help_obj", "help_obj.close_help",
         "daily_bonus_page", "close_daily", "network_error", "network_error.no_net_ok", "no_gem",
         "no_gem.nof", "no_gem.ok_gem", "display_send_txt", "send_txt", "send_msg_items",
         "closing_caht", "scrollPanel_1", "scrollPanel_1.drag_chat_slab", "listing_mv",
         "listing_mv.listing_txt", "notification_bar", "notification_bar.txt", "buy_power_page",
         "power_3", "power_5", "clicktogems", "buy_power_close", "buy_power_close.close_p",
         "sound_sett_pop_up", "sound_sett_pop_up.sound", "sound_sett_pop_up.sound1",
         "sound_sett_pop_up.close_musics", "leader_board_page", "close_of", "leader_slab",
         "leader_board", "currentgame_exit", "currentgame_exit.yes", "currentgame_exit.no",
         "no_video", "no_video.ok_of_v", "player_slab", "players_mask", "how_many",
         "how_many.players_txt", "selection_bar", "three_line", "chat_btn",
         "selection_bar.home", "selection_bar.sound_sett", "selection_bar.how_play_btn",
         "selection_bar.closing_threeline", "game_summary", "result_showing_page",
         "result_show_obj", "game_summary.level_txt", "game_summary.percentage_txt",
         "game_summary.levels", "game_summary.prof_pic", "level_img", "theam_txt", "homs_b",
         "next_round", "select_card_page",
         # places the round moves things to
         "upper_place", "lower_place", "middle_place", "claim_place", "above_place",
         "trophy_spot", "number_board_in", "selection_bar_open"]
    p += exit_paths() + profile_paths()
    p += rng("winning_tambola_%d", 1, 6) + rng("cards_mask_%d", 1, 4)
    p += ["number_board.num_%d" % n for n in range(1, 91)]
    p += ["player_slab.foto_%d" % n for n in range(1, 6)]
    p += ["foto_%d.avathar_blinks" % n for n in range(1, 6)]
    p += rng("checkbox_%d", 1, 6) + rng("app_star_%d", 1, 5)
    p += ["drag_chat_slab.chat_msg_%d" % n for n in range(1, 28)]
    p += ["chat_msg_%d.txt" % n for n in range(1, 28)]
    p += rng("claim_4_%d", 1, 5) + rng("coins_for_claim_of_%d", 1, 5) + rng("date_of_%d", 1, 5)
    p += ["buy_power_page.%s" % n for n in SHOP_ITEMS] + rng("glow_obj_%d", 1, 9)
    p += ["result_show_obj.%s" % n for n in ("early", "corner", "bot", "tops", "mids", "full")]
    p += ["result_showing_page.%s" % n for n in RESULTS_PAGE]
    p += ["select_card_page.%s" % n for n in LOBBY]
    p += ["settings_box.%s" % n for n in SETTINGS]
    for b in range(1, 5):
        p.append("board_%d" % b)
        p += ["board_%d.%s" % (b, part) for part in CARD_PARTS]
        for k in range(1, 28):
            p += ["board_%d.n_%d%s" % (b, k, part) for part in CELL_PARTS]
    return p


def home_paths():
    p = ["change_bj", "select_game_slab", "icon_2_lock", "icon_3_lock", "icon_slab",
         "icon_slab.txt_png", "more_game_btn", "games_page", "games_page.close_game_page",
         "fb_like_btn", "shareGame_playstore"]
    p += ["select_game_slab.thambola_icon_%d" % n for n in range(1, 4)] + rng("lod_%d", 1, 3)
    return p + exit_paths() + profile_paths()


SCREENS = {
    "splash.json": ([], []),
    "home.json": (home_paths(), ["avatar"]),
    "game.json": (game_paths(), ["number_ball", "leader_displays", "avatar"]
                  + rng("ps_%d", 1, 9)),
}

# Looks counts the game sets by number: path -> least number of looks.
LOOK_COUNTS = {
    "game.json": dict(
        [("board_1.n_%d" % k, 8) for k in range(1, 28)]
        + [("board_1.claim_btn", 2), ("board_1.titilss", 6), ("board_1.extra_claim_lines", 3),
           ("board_come", 2), ("select_pointer", 2), ("game.change_bj", 3),
           ("game_summary.change_bj", 3), ("select_card_page.bg_of_game_1", 3),
           ("select_card_page.bg_icons", 3), ("settings_box.sound", 2),
           ("settings_box.sound1", 2), ("sound_sett_pop_up.sound", 2),
           ("sound_sett_pop_up.sound1", 2), ("power_up_charge.glows_powerups", 11),
           ("player_slab.foto_1", 31), ("giftnumber", 11), ("video_bttn_move", 2)]
        + [("board_1.thambola_panel.%s" % b, 4) for b in ("earlyfive_btn", "top_btn", "middile_btn",
                                                         "bottom_btn", "corner_btn", "full_btn")]
        + [("select_card_page.card_%d" % n, 2) for n in range(1, 5)]),
    "home.json": dict([("change_bj", 3)]
                      + [("thambola_icon_%d" % n, 3) for n in range(1, 4)]
                      + [("icon_slab.txt_png", 2)]),
}
TEMPLATE_LOOKS = {"game.json": {"number_ball": 6}}


class Clip:
    def __init__(self, name):
        self.name, self.parent, self.children, self.fields = name, None, [], {}

    def add(self, c):
        c.parent = self
        self.children.append(c)

    def clone(self, name=None):
        c = Clip(name or self.name)
        c.fields = copy.deepcopy(self.fields)
        for k in self.children:
            c.add(k.clone())
        return c

    def find(self, dotted):
        at = self
        for part in dotted.split("."):
            at = next((k for k in at.children if k.name == part), None)
            if at is None:
                return None
        return at

    def walk(self):
        yield self
        for k in self.children:
            yield from k.walk()


class Checker:
    def __init__(self):
        self.problems = []
        with open(os.path.join(LAYOUTS, "theme.json")) as f:
            self.theme = json.load(f)
        self.palette = self.theme.get("palette", {})
        self.styles = self.theme.get("styles", {})
        self.looks = self.theme.get("looks", {})
        for name, value in self.palette.items():
            if not re.fullmatch(r"#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?", value):
                self.fail("theme.json", f"palette colour '{name}' is not #rrggbb[aa]")
        for name, s in self.styles.items():
            self.check_style("theme.json", s, f"style '{name}'")
        for name, l in self.looks.items():
            self.check_look("theme.json", l, f"look '{name}'")

    def fail(self, where, what):
        self.problems.append(f"{where}: {what}")

    def check_colour(self, where, c, what):
        if not isinstance(c, str) or (c not in self.palette and
                                      not re.fullmatch(r"#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?", c)):
            self.fail(where, f"{what}: unknown colour {c!r}")

    def check_style(self, where, s, what):
        if isinstance(s, str):
            if s not in self.styles:
                self.fail(where, f"{what}: unknown style '{s}'")
            return
        if "base" in s and s["base"] not in self.styles:
            self.fail(where, f"{what}: unknown base style '{s['base']}'")
        if "color" in s:
            self.check_colour(where, s["color"], what)
        if s.get("font", "regular") not in ("regular", "bold"):
            self.fail(where, f"{what}: font must be regular or bold")
        if s.get("align", "center") not in ("left", "center", "right"):
            self.fail(where, f"{what}: unknown alignment")

    def check_look(self, where, l, what):
        if isinstance(l, str):
            if l not in self.looks:
                self.fail(where, f"{what}: unknown look '{l}'")
            return
        if "base" in l:
            self.check_look(where, l["base"], what)
        for key in ("fill", "fill2", "outline", "text_color"):
            if key in l:
                self.check_colour(where, l[key], what)
        if l.get("shape", "rect") not in ("rect", "ellipse"):
            self.fail(where, f"{what}: unknown shape")
        if "image" in l and not os.path.isfile(os.path.join(ASSETS, l["image"])):
            self.fail(where, f"{what}: missing picture {l['image']}")

    def build(self, where, j, templates, tjson, depth=0):
        if depth > 64:
            self.fail(where, "nodes nested too deeply")
            return Clip("?")
        name = j.get("name", "")
        if "use" in j:
            t = self.template(where, j["use"], templates, tjson)
            c = t.clone(name or None)
        else:
            if not name:
                self.fail(where, "a node without a name: " + json.dumps(j)[:80])
            c = Clip(name)
        self.apply(where, c, j)
        for path, partial in j.get("set", {}).items():
            target = c.find(path)
            if target is None:
                self.fail(where, f"'set' names no clip '{path}' in '{name}'")
            else:
                self.apply(where, target, partial)
        for k in j.get("children", []):
            c.add(self.build(where, k, templates, tjson, depth + 1))
        return c

    def template(self, where, name, templates, tjson):
        if name not in templates:
            if name not in tjson:
                self.fail(where, f"unknown template '{name}'")
                return Clip(name)
            templates[name] = None  # guards against a template that uses itself
            templates[name] = self.build(where, tjson[name], templates, tjson)
        if templates[name] is None:
            self.fail(where, f"template '{name}' uses itself")
            return Clip(name)
        return templates[name]

    def apply(self, where, c, j):
        what = f"clip '{c.name}'"
        for l in j.get("looks", []):
            self.check_look(where, l, what)
        if "style" in j:
            self.check_style(where, j["style"], what)
        for key in j:
            if key not in ("name", "use", "set", "children"):
                c.fields[key] = j[key]
        if "text" in c.fields and "style" not in c.fields:
            self.fail(where, f"{what} has a text but no style")
        if "look" in c.fields and c.fields["look"] > max(1, len(c.fields.get("looks", []))):
            self.fail(where, f"{what} starts in look {c.fields['look']} of "
                             f"{len(c.fields.get('looks', []))}")

    def screen(self, file):
        with open(os.path.join(LAYOUTS, file)) as f:
            j = json.load(f)
        tjson = j.get("templates", {})
        templates = {}
        for name in tjson:
            self.template(file, name, templates, tjson)
        if "root" not in j:
            self.fail(file, "no root")
            return None, templates
        return self.build(file, j["root"], templates, tjson), templates


def find_unique(root, dotted):
    parts = dotted.split(".")
    found = []
    for c in root.walk():
        at, ok = c, True
        for i, part in enumerate(reversed(parts)):
            if at is None or at.name != part or (at is root and i + 1 != len(parts)):
                ok = False
                break
            at = at.parent
        if ok:
            found.append(c)
    return found


def main(argv):
    if len(argv) == 3 and argv[1] == "--paths":
        print("\n".join(SCREENS[argv[2]][0]))
        return 0
    ch = Checker()
    for file, (paths, templates) in SCREENS.items():
        root, built = ch.screen(file)
        if root is None:
            continue
        for p in paths:
            n = len(find_unique(root, p))
            if n != 1:
                ch.fail(file, f"'{p}' names {'no' if n == 0 else n} clips")
        for t in templates:
            if t not in built:
                ch.fail(file, f"no template '{t}'")
        for p, least in LOOK_COUNTS.get(file, {}).items():
            found = find_unique(root, p)
            if len(found) == 1 and len(found[0].fields.get("looks", [])) < least:
                ch.fail(file, f"'{p}' has {len(found[0].fields.get('looks', []))} looks, "
                              f"needs {least}")
        for t, least in TEMPLATE_LOOKS.get(file, {}).items():
            if t in built and len(built[t].fields.get("looks", [])) < least:
                ch.fail(file, f"template '{t}' needs {least} looks")
    for p in ch.problems:
        print(p)
    print(f"layouts: {len(ch.problems)} problems")
    return 1 if ch.problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
