#!/usr/bin/env python3
"""Checks the screen layouts under assets/layouts/ without building the game.

It resolves templates, "use" and "set" as the game's loader does, then checks that
  - every colour, style and look a screen names is defined by theme.json,
  - every picture a look names exists under assets/,
  - every template the game makes at run time exists,
  - the clips the game sets looks on by number have that many looks.

The clip paths the game looks up are not listed here: the game resolves every one when it starts
and fails naming the first one missing, so any test that builds the game checks them.

Usage: scripts/check_layouts.py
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


# The templates each screen's code makes at run time.
SCREENS = {
    "splash.json": [],
    "home.json": ["avatar"],
    "game.json": ["number_ball", "leader_displays", "avatar"] + rng("ps_%d", 1, 9),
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
    ch = Checker()
    for file, templates in SCREENS.items():
        root, built = ch.screen(file)
        if root is None:
            continue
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
