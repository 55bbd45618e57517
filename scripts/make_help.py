#!/usr/bin/python3
"""Writes help's content, the clip help_1 of assets/layouts/game.json, from the text below.

Each paragraph becomes a text clip whose height is measured with the shipped font, so the blocks
stack without gaps or overlaps and help_1's height is exactly its content's: the drag range of the
help list follows from it. Run it after changing the text and commit game.json. Needs the Debian
package python3-fonttools.
"""

import json
import os

from fontTools.ttLib import TTFont

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")
LAYOUT = os.path.join(ROOT, "layouts", "game.json")
WIDTH = 1160  # help_1's width inside the list
# The renderer wraps at the clip's width; measuring against a little less keeps a line that only
# just fits here from wrapping there.
MEASURE = WIDTH * 0.96


class Font:
    def __init__(self, file):
        f = TTFont(os.path.join(ROOT, "fonts", file))
        self.upm = f["head"].unitsPerEm
        self.cmap = f.getBestCmap()
        self.hmtx = f["hmtx"]
        hhea = f["hhea"]
        self.skip = (hhea.ascent - hhea.descent + hhea.lineGap) / self.upm

    def width(self, text, size):
        return sum(self.hmtx[self.cmap.get(ord(ch), self.cmap[ord("?")])][0] for ch in text) * size / self.upm

    def lines(self, text, size, width):
        n = 0
        for para in text.split("\n"):
            line = ""
            n += 1
            for word in para.split(" "):
                trial = word if not line else line + " " + word
                if line and self.width(trial, size) > width:
                    n += 1
                    line = word
                else:
                    line = trial
        return n


REGULAR, BOLD = Font("regular.ttf"), Font("bold.ttf")
BODY, HEADING = 32, 38

# (kind, content): "h" a heading, "p" a paragraph, "prizes" the six pictures, "powers" the kinds.
CONTENT = [
    ("p", "Tambola is a game of tickets and called numbers. Up to five players share a room. "
          "Numbers from 1 to 90 are called one at a time, in an order the room decides, until "
          "someone takes the Full House: not every number is always called."),
    ("h", "Tickets"),
    ("p", "In the lobby, choose one to four tickets. A ticket has 3 rows and 9 columns holding 15 "
          "numbers, five in every row. Each ticket costs 1000 chips times your level, taken when "
          "the round starts."),
    ("h", "Calling and daubing"),
    ("p", "A new number is called every 8 seconds: it rolls onto the rail at the top and is read "
          "out. The board button shows every number called so far. When a called number is on "
          "your ticket, tap it to daub it. Tapping a number that has not been called does nothing."),
    ("h", "The six prizes"),
    ("p", "Each prize goes to the first player to claim it. Tap CLAIM in a ticket's header, then "
          "the prize. Prizes pay chips times your level."),
    ("prizes", [("earlyfive", "EARLY FIVE  2000", "any five numbers"),
                ("top", "TOP LINE  3000", "the whole top row"),
                ("middle", "MIDDLE LINE  3000", "the whole middle row"),
                ("bottom", "BOTTOM LINE  3000", "the whole bottom row"),
                ("corner", "CORNERS  3000", "first and last of top and bottom"),
                ("full", "FULL HOUSE  5000", "all 15 numbers")]),
    ("h", "False claims"),
    ("p", "Claim only what you have daubed. A claim that does not hold puts that ticket out of "
          "the round: it can no longer be daubed or claimed, and its price is not given back."),
    ("h", "Power-ups"),
    ("p", "Every four correct daubs fill the power-up meter. When it glows, tap the power-up "
          "button to fire it on all your tickets. Its kind comes from your stock of power-ups; "
          "with an empty stock you still get a free find."),
    ("powers", [(2, "Gem find: marks a number; daub it to win 100 gems."),
                (3, "Chips find: marks a number; daub it for 150 chips times your level."),
                (4, "Treasure: marks a number with a chest; daub it to open the chest."),
                (5, "Single remove: daubs one open number on each ticket for you."),
                (6, "Princess: she visits your tickets and brings 150 chips."),
                (7, "Extra claim: an extra pattern on each ticket, worth 3000 chips times your level."),
                (8, "Double win: doubles the chips you win this round."),
                (9, "Double remove: daubs two open numbers on each ticket for you."),
                (10, "Instant line: marks a number; daub it and its whole row is daubed."),
                (11, "Extra chips: 100 chips when a ticket has no number left to mark.")]),
    ("h", "Finds and treasures"),
    ("p", "A find stays on its number until you daub it, and what you collect is paid when the "
          "round ends. A chest holds 100 gems, often some chips, and sometimes power-ups for "
          "your stock."),
    ("h", "The continue offer"),
    ("p", "When another player takes the Full House first and you hold more than 1000 gems, you "
          "may pay 1000 gems for five more numbers. Complete a ticket in them and claim its Full House for 5000 chips times your "
          "level."),
    ("h", "Levels and rooms"),
    ("p", "Every daub fills the level bar, and prizes, finds and power-ups move it further towards "
          "the next level. Each new level pays a "
          "bonus of 2000 chips times the new level, and prices and prizes grow with your level. "
          "The Festival Room opens at level 25 and the Royal Room at level 50."),
    ("h", "Chips and gems"),
    ("p", "You start with 10000 chips and 10000 gems. Chips buy tickets and come from prizes, "
          "finds and free gifts. Gems come from gem finds and treasures; they buy power-up packs "
          "in the shop and the continue offer."),
    ("p", "Good luck, and have fun!"),
]


def build():
    kids, y, n = [], 10, 0

    def name(prefix):
        nonlocal n
        n += 1
        return f"{prefix}_{n}"

    for kind, content in CONTENT:
        if kind == "h":
            y += 18
            h = round(BOLD.skip * HEADING) + 4
            kids.append({"name": name("heading"), "x": 0, "y": y, "w": WIDTH, "h": h,
                         "text": content.upper(), "style": "help_heading", "mouse": False})
            y += h + 6
        elif kind == "p":
            h = round(REGULAR.lines(content, BODY, MEASURE) * REGULAR.skip * BODY) + 6
            kids.append({"name": name("text"), "x": 0, "y": y, "w": WIDTH, "h": h,
                         "text": content, "style": "help", "mouse": False})
            y += h + 12
        elif kind == "prizes":
            cell_w, pic_w, pic_h = WIDTH / 3, 314, 118
            for k, (look, title, what) in enumerate(content):
                cx, top = cell_w * (k % 3) + cell_w / 2, y + (k // 3) * 250
                kids.append({"name": f"pattern_{look}", "x": cx, "y": top + pic_h / 2, "w": pic_w,
                             "h": pic_h, "pivot": [0.5, 0.5], "looks": [f"pattern_{look}"],
                             "mouse": False})
                kids.append({"name": name("prize"), "x": cx, "y": top + pic_h + 30, "w": cell_w,
                             "h": 40, "pivot": [0.5, 0.5], "text": title,
                             "style": "help_caption", "mouse": False})
                kids.append({"name": name("prize_what"), "x": cx, "y": top + pic_h + 68,
                             "w": cell_w, "h": 36, "pivot": [0.5, 0.5], "text": what,
                             "style": "small", "mouse": False})
            y += 250 + pic_h + 68 + 18 + 24
        elif kind == "powers":
            for power, line in content:
                h = max(64, round(REGULAR.lines(line, BODY, MEASURE - 90) * REGULAR.skip * BODY))
                kids.append({"name": name("power"), "x": 32, "y": y + h / 2, "w": 64, "h": 64,
                             "pivot": [0.5, 0.5], "looks": [f"power_{power}"], "mouse": False})
                kids.append({"name": name("power_text"), "x": 90, "y": y, "w": WIDTH - 90, "h": h,
                             "text": line, "style": "help", "mouse": False})
                y += h + 10
    y += 20
    return {"name": "help_1", "x": 20, "y": 0, "w": WIDTH, "h": round(y), "children": kids}


def node_span(s, name):
    i = s.index('"name": "%s"' % name)
    start = s.rindex("{", 0, i)
    depth = 0
    for j in range(start, len(s)):
        if s[j] == "{":
            depth += 1
        elif s[j] == "}":
            depth -= 1
            if depth == 0:
                return start, j + 1
    raise ValueError(name)


def main():
    s = open(LAYOUT).read()
    a, b = node_span(s, "help_1")
    indent = a - s.rindex("\n", 0, a) - 1
    node = build()
    pad = " " * indent
    kids = (",\n").join(pad + "    " + json.dumps(k, separators=(", ", ": ")) for k in node["children"])
    text = ("{\n" + pad + f'  "name": "help_1", "x": {node["x"]}, "y": {node["y"]}, '
            f'"w": {node["w"]}, "h": {node["h"]},\n' + pad + '  "children": [\n' + kids + "\n" +
            pad + "  ]\n" + pad + "}")
    s = s[:a] + text + s[b:]
    json.loads(s)
    with open(LAYOUT, "w") as f:
        f.write(s)
    print(f"help_1: {len(node['children'])} clips, {node['h']} high")


if __name__ == "__main__":
    main()
