#!/usr/bin/python3
"""Writes the game's SVG art under assets/art/.

Run it again after changing a picture here and commit its output: the build only copies the SVGs.
Words inside pictures (prize titles, banners) are drawn as outlines of the shipped bold font, since
the renderer's SVG reader draws no <text>. Needs the Debian package python3-fonttools.

The SVGs keep to what small SVG readers draw: paths and basic shapes, linear and radial gradients,
group transforms and opacity; no text, filters, masks, patterns or <use>.
"""

import math
import os
import random
import sys

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")
ART = os.path.join(ROOT, "art")
FONT = TTFont(os.path.join(ROOT, "fonts", "bold.ttf"))
GLYPHS = FONT.getGlyphSet()
CMAP = FONT.getBestCmap()
UPM = FONT["head"].unitsPerEm

# The palette of theme.json, for the pictures.
GOLD, GOLD_DEEP, GOLD_LIGHT = "#f7c948", "#c9860f", "#fff1b8"
INK, NIGHT, INDIGO, PLUM, VIOLET = "#2b1a4f", "#150830", "#24105a", "#46197a", "#7b3fe4"
CREAM, ROSE, CORAL, TEAL, GREEN, RED, BLUE = (
    "#fff4dc", "#ff4f7b", "#ff7a59", "#21c7b0", "#3ecf6e", "#e5383b", "#3a86ff")

_ids = [0]


def uid(prefix):
    _ids[0] += 1
    return f"{prefix}{_ids[0]}"


def svg(w, h, body, defs=""):
    d = f"<defs>{defs}</defs>" if defs else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">{d}{body}</svg>\n')


def write(path, text):
    full = os.path.join(ART, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


def lin(gid, stops, x2=0, y2=1):
    s = "".join(f'<stop offset="{o}" stop-color="{c}"{op(a)}/>' for o, c, a in stops)
    # Percentages: small SVG readers take bare numbers as user-space pixels, not box fractions.
    return (f'<linearGradient id="{gid}" x1="0%" y1="0%" x2="{pct(x2)}" y2="{pct(y2)}">{s}'
            f'</linearGradient>')


def rad(gid, stops, cx=0.5, cy=0.5, r=0.5):
    s = "".join(f'<stop offset="{o}" stop-color="{c}"{op(a)}/>' for o, c, a in stops)
    return (f'<radialGradient id="{gid}" cx="{pct(cx)}" cy="{pct(cy)}" r="{pct(r)}">{s}'
            f'</radialGradient>')


def pct(f):
    return f"{f * 100:g}%"


def op(a):
    return "" if a == 1 else f' stop-opacity="{a}"'


def st(*pairs):
    """Gradient stops from (offset, colour[, opacity]) tuples."""
    return [(p[0], p[1], p[2] if len(p) > 2 else 1) for p in pairs]


def star_points(cx, cy, r_out, r_in, n=5, turn=-90):
    pts = []
    for k in range(2 * n):
        r = r_out if k % 2 == 0 else r_in
        a = math.radians(turn + k * 180 / n)
        pts.append(f"{cx + r * math.cos(a):.1f},{cy + r * math.sin(a):.1f}")
    return " ".join(pts)


def star(cx, cy, r, fill, stroke=None, sw=0, inner=0.45, opacity=1):
    s = f' stroke="{stroke}" stroke-width="{sw}" stroke-linejoin="round"' if stroke else ""
    o = f' opacity="{opacity}"' if opacity != 1 else ""
    return f'<polygon points="{star_points(cx, cy, r, r * inner)}" fill="{fill}"{s}{o}/>'


def sparkle(cx, cy, r, fill="#ffffff", opacity=1):
    return f'<polygon points="{star_points(cx, cy, r, r * 0.2, 4)}" fill="{fill}" opacity="{opacity}"/>'


# ---- words as outlines ------------------------------------------------------------------------

def text_width(s, size):
    return sum(GLYPHS[CMAP.get(ord(ch), ".notdef")].width for ch in s) * size / UPM


def text_path(s, size, x, y, anchor="middle"):
    """Path data of s in the bold font; (x, y) is the baseline point at the anchor."""
    w = text_width(s, size)
    x0 = x - (w / 2 if anchor == "middle" else w if anchor == "end" else 0)
    pen = SVGPathPen(GLYPHS)
    scale = size / UPM
    cursor = 0
    for ch in s:
        name = CMAP.get(ord(ch), ".notdef")
        g = GLYPHS[name]
        tp = TransformPen(pen, (scale, 0, 0, -scale, x0 + cursor * scale, y))
        g.draw(tp)
        cursor += g.width
    return pen.getCommands()


def word(s, size, x, y, fill, stroke=None, sw=0, anchor="middle", shadow=True):
    d = text_path(s, size, x, y, anchor)
    out = ""
    if shadow:
        out += f'<path d="{text_path(s, size, x, y + size * 0.07, anchor)}" fill="#000000" opacity="0.35"/>'
    if stroke:
        out += (f'<path d="{d}" fill="none" stroke="{stroke}" stroke-width="{sw}" '
                f'stroke-linejoin="round"/>')
    out += f'<path d="{d}" fill="{fill}"/>'
    return out


# ---- backgrounds -------------------------------------------------------------------------------

THEMES = {
    # name: (centre glow, mid, edge, ray colour, confetti colours)
    1: ("#7b3fe4", "#3a1478", "#12052b", "#f7c948", [GOLD, ROSE, TEAL, "#ffffff"]),
    2: ("#23b8a0", "#0e5a6b", "#061a2e", "#ffe08a", [GOLD, CORAL, "#ffffff", VIOLET]),
    3: ("#ff5a7a", "#8c1748", "#2a0618", "#ffd166", [GOLD, TEAL, "#ffffff", "#ffb3c6"]),
}


def background(n, w=1920, h=1080, rays=True, bunting=True):
    glow, mid, edge, ray, confetti = THEMES[n]
    g, r = uid("bg"), uid("ray")
    defs = rad(g, st((0, glow), (0.45, mid), (1, edge)), cx=0.5, cy=0.42, r=0.75)
    defs += rad(r, st((0, ray, 0.35), (1, ray, 0)), cx=0.5, cy=0.42, r=0.6)
    body = f'<rect width="{w}" height="{h}" fill="url(#{g})"/>'
    if rays:
        cx, cy = w / 2, h * 0.42
        for k in range(18):
            a0 = math.radians(k * 20)
            a1 = math.radians(k * 20 + 9)
            R = 1500
            body += (f'<polygon points="{cx},{cy} {cx + R * math.cos(a0):.0f},{cy + R * math.sin(a0):.0f} '
                     f'{cx + R * math.cos(a1):.0f},{cy + R * math.sin(a1):.0f}" fill="url(#{r})"/>')
    rnd = random.Random(n * 7 + w)
    for _ in range(70):
        x, y = rnd.uniform(0, w), rnd.uniform(0, h)
        c = rnd.choice(confetti)
        kind = rnd.random()
        if kind < 0.4:
            body += sparkle(x, y, rnd.uniform(6, 16), c, rnd.uniform(0.25, 0.7))
        elif kind < 0.75:
            body += (f'<circle cx="{x:.0f}" cy="{y:.0f}" r="{rnd.uniform(2, 6):.1f}" fill="{c}" '
                     f'opacity="{rnd.uniform(0.2, 0.6):.2f}"/>')
        else:
            rw, rh = rnd.uniform(8, 16), rnd.uniform(4, 7)
            body += (f'<rect x="{x:.0f}" y="{y:.0f}" width="{rw:.0f}" height="{rh:.0f}" rx="2" fill="{c}" '
                     f'opacity="{rnd.uniform(0.25, 0.6):.2f}" transform="rotate({rnd.uniform(0, 180):.0f} {x:.0f} {y:.0f})"/>')
    if bunting:
        # A string of festival flags across the top.
        cols = [GOLD, ROSE, TEAL, CORAL, VIOLET]
        body += f'<path d="M0,18 Q{w / 2},90 {w},18" fill="none" stroke="{GOLD_LIGHT}" stroke-width="3" opacity="0.7"/>'
        for k in range(25):
            t = (k + 0.5) / 25
            x = t * w
            y = 18 + 4 * 72 * t * (1 - t)
            body += (f'<polygon points="{x - 26:.0f},{y:.0f} {x + 26:.0f},{y:.0f} {x:.0f},{y + 52:.0f}" '
                     f'fill="{cols[k % len(cols)]}" opacity="0.85"/>')
    # Vignette.
    v = uid("vig")
    defs += rad(v, st((0.6, "#000000", 0), (1, "#000000", 0.55)), r=0.75)
    body += f'<rect width="{w}" height="{h}" fill="url(#{v})"/>'
    return svg(w, h, body, defs)


def lobby_icons(n, w=1920, h=1080):
    """Theme ornaments over the lobby background: lanterns, marigolds, balls drifting."""
    glow, mid, edge, ray, confetti = THEMES[n]
    rnd = random.Random(100 + n)
    body = ""
    defs = ""
    # Below the ticket choices and clear of the corner buttons.
    for k in range(1, 5):
        x = 90 + k * 350 + rnd.uniform(-40, 40)
        y = rnd.uniform(880, 1020)
        rr = rnd.uniform(34, 52)
        c = [RED, GOLD, GREEN, BLUE, VIOLET, CORAL][(k + n) % 6]
        gid = uid("orb")
        defs += rad(gid, st((0, "#ffffff"), (0.35, c), (1, c)), cx=0.35, cy=0.3, r=0.75)
        body += f'<g opacity="0.35"><circle cx="{x:.0f}" cy="{y:.0f}" r="{rr:.0f}" fill="url(#{gid})"/></g>'
    for x in (150, 1770):
        lg = uid("lan")
        defs += lin(lg, st((0, GOLD_LIGHT), (0.5, [GOLD, CORAL, ROSE][n - 1]), (1, GOLD_DEEP)), x2=1, y2=0)
        body += f'<line x1="{x}" y1="0" x2="{x}" y2="150" stroke="{GOLD}" stroke-width="3"/>'
        body += f'<rect x="{x - 14}" y="140" width="28" height="16" rx="4" fill="{GOLD_DEEP}"/>'
        body += f'<ellipse cx="{x}" cy="215" rx="52" ry="64" fill="url(#{lg})"/>'
        for dx in (-26, 0, 26):
            body += (f'<path d="M{x + dx * 0.2},152 Q{x + dx * 1.6},215 {x + dx * 0.2},278" fill="none" '
                     f'stroke="{GOLD_DEEP}" stroke-width="2" opacity="0.6"/>')
        body += f'<rect x="{x - 14}" y="274" width="28" height="14" rx="4" fill="{GOLD_DEEP}"/>'
        body += f'<line x1="{x}" y1="288" x2="{x}" y2="330" stroke="{GOLD}" stroke-width="4"/>'
        body += f'<circle cx="{x}" cy="334" r="7" fill="{ROSE}"/>'
    return svg(w, h, body, defs)


# ---- balls -------------------------------------------------------------------------------------

BALL_COLOURS = [  # 1..15, 16..30, 31..45, 46..60, 61..75, 76..90
    ("#ff6b6b", "#c81d25"), ("#ffb347", "#e8590c"), ("#ffe066", "#e0a800"),
    ("#6ee7a0", "#16a34a"), ("#6aa8ff", "#1d4ed8"), ("#c792ff", "#7e22ce")]


def ball(n):
    light, dark = BALL_COLOURS[n - 1]
    g, hl = uid("ball"), uid("hl")
    defs = rad(g, st((0, "#ffffff"), (0.25, light), (0.85, dark), (1, dark)), cx=0.38, cy=0.32, r=0.7)
    defs += rad(hl, st((0, "#ffffff", 0.9), (1, "#ffffff", 0)), r=0.5)
    body = (f'<circle cx="50" cy="53" r="46" fill="#000000" opacity="0.25"/>'
            f'<circle cx="50" cy="50" r="46" fill="url(#{g})"/>'
            f'<circle cx="50" cy="50" r="27" fill="#fffaf0" stroke="{dark}" stroke-width="2.5"/>'
            f'<ellipse cx="36" cy="24" rx="14" ry="8" fill="url(#{hl})" transform="rotate(-30 36 24)"/>')
    return svg(100, 100, body, defs)


# ---- ticket cells and marks --------------------------------------------------------------------

CW, CH = 122, 108  # one ticket cell in design units


def gem_icon(cx, cy, s, c1="#7fe7ff", c2="#1b8fd6"):
    g = uid("gem")
    defs = lin(g, st((0, c1), (1, c2)))
    p = (f'{cx - s:.1f},{cy - s * 0.35:.1f} {cx - s * 0.5:.1f},{cy - s:.1f} {cx + s * 0.5:.1f},{cy - s:.1f} '
         f'{cx + s:.1f},{cy - s * 0.35:.1f} {cx:.1f},{cy + s:.1f}')
    body = (f'<polygon points="{p}" fill="url(#{g})" stroke="#0b4f7a" stroke-width="{s * 0.12:.1f}" stroke-linejoin="round"/>'
            f'<polygon points="{cx - s * 0.5:.1f},{cy - s:.1f} {cx - s * 0.2:.1f},{cy - s * 0.35:.1f} {cx:.1f},{cy + s:.1f} '
            f'{cx - s:.1f},{cy - s * 0.35:.1f}" fill="#ffffff" opacity="0.35"/>')
    return defs, body


def chip_icon(cx, cy, r, c=RED):
    body = f'<circle cx="{cx}" cy="{cy + r * 0.12:.1f}" r="{r}" fill="#000000" opacity="0.25"/>'
    body += f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{c}" stroke="#ffffff" stroke-width="{r * 0.1:.1f}"/>'
    for k in range(8):
        a = math.radians(k * 45)
        body += (f'<rect x="{cx - r * 0.12:.1f}" y="{cy - r * 0.98:.1f}" width="{r * 0.24:.1f}" height="{r * 0.3:.1f}" '
                 f'fill="#ffffff" transform="rotate({k * 45} {cx} {cy})"/>')
    body += f'<circle cx="{cx}" cy="{cy}" r="{r * 0.55:.1f}" fill="none" stroke="#ffffff" stroke-width="{r * 0.08:.1f}" stroke-dasharray="{r * 0.3:.1f} {r * 0.2:.1f}"/>'
    body += star(cx, cy, r * 0.38, GOLD)
    return "", body


def coin_icon(cx, cy, r):
    g = uid("coin")
    defs = rad(g, st((0, GOLD_LIGHT), (0.6, GOLD), (1, GOLD_DEEP)), cx=0.4, cy=0.35, r=0.7)
    body = (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="url(#{g})" stroke="#9a5c00" stroke-width="{r * 0.1:.1f}"/>'
            f'<circle cx="{cx}" cy="{cy}" r="{r * 0.7:.1f}" fill="none" stroke="#b87400" stroke-width="{r * 0.07:.1f}"/>'
            + star(cx, cy, r * 0.42, "#fff3c4", "#b87400", r * 0.05))
    return defs, body


def chest_icon(cx, cy, s):
    g = uid("chest")
    defs = lin(g, st((0, "#c97a3a"), (1, "#7a3b12")))
    x, y, w, h = cx - s, cy - s * 0.55, 2 * s, s * 1.35
    body = (f'<rect x="{x:.1f}" y="{y + h * 0.35:.1f}" width="{w:.1f}" height="{h * 0.65:.1f}" rx="{s * 0.12:.1f}" fill="url(#{g})" stroke="#4a2208" stroke-width="{s * 0.08:.1f}"/>'
            f'<path d="M{x:.1f},{y + h * 0.38:.1f} Q{cx:.1f},{y - h * 0.3:.1f} {x + w:.1f},{y + h * 0.38:.1f} Z" fill="url(#{g})" stroke="#4a2208" stroke-width="{s * 0.08:.1f}"/>'
            f'<rect x="{x:.1f}" y="{y + h * 0.33:.1f}" width="{w:.1f}" height="{h * 0.12:.1f}" fill="{GOLD}"/>'
            f'<rect x="{cx - s * 0.2:.1f}" y="{y + h * 0.3:.1f}" width="{s * 0.4:.1f}" height="{h * 0.38:.1f}" rx="{s * 0.06:.1f}" fill="{GOLD}" stroke="#8a5a00" stroke-width="{s * 0.05:.1f}"/>'
            + sparkle(cx + s * 0.7, y - s * 0.05, s * 0.35, "#ffffff", 0.9))
    return defs, body


def cell(kind):
    """A whole ticket cell picture for the looks that change the cell itself."""
    defs, body = "", ""
    if kind in ("gem", "chips", "treasure"):
        # The find sits in the top-right corner so the number stays readable.
        body += f'<rect x="3" y="3" width="{CW - 6}" height="{CH - 6}" rx="14" fill="none" stroke="{GOLD}" stroke-width="5"/>'
        if kind == "gem":
            d, b = gem_icon(CW - 26, 27, 17)
        elif kind == "chips":
            d, b = chip_icon(CW - 26, 27, 18)
        else:
            d, b = chest_icon(CW - 27, 30, 17)
        defs += d
        body += b
    elif kind in ("single", "double"):
        c = "#8b5cf6" if kind == "single" else ROSE
        g = uid("rm")
        defs += rad(g, st((0, "#ffffff", 0.0), (0.7, c, 0.55), (1, c, 0.9)))
        body += f'<rect x="0" y="0" width="{CW}" height="{CH}" rx="14" fill="url(#{g})"/>'
        body += (f'<g stroke="#ffffff" stroke-width="9" stroke-linecap="round" opacity="0.85">'
                 f'<line x1="24" y1="20" x2="{CW - 24}" y2="{CH - 20}"/><line x1="{CW - 24}" y1="20" x2="24" y2="{CH - 20}"/></g>')
        if kind == "double":
            body += star(CW - 20, 20, 14, GOLD, "#8a5a00", 2)
            body += star(20, CH - 20, 14, GOLD, "#8a5a00", 2)
    elif kind == "instant":
        g = uid("ins")
        defs += rad(g, st((0, "#fffbe6"), (0.6, GOLD_LIGHT), (1, GOLD)))
        body += f'<rect x="0" y="0" width="{CW}" height="{CH}" rx="14" fill="url(#{g})" stroke="{CORAL}" stroke-width="6"/>'
        for x, y in ((14, 14), (CW - 14, 14), (14, CH - 14), (CW - 14, CH - 14)):
            body += sparkle(x, y, 12, "#ffffff")
    elif kind == "instant_row":
        g = uid("row")
        defs += lin(g, st((0, "#8ff5d2"), (1, TEAL)))
        body += f'<rect x="0" y="0" width="{CW}" height="{CH}" rx="14" fill="url(#{g})" stroke="#0f7f70" stroke-width="4"/>'
        body += sparkle(CW - 18, 18, 11, "#ffffff", 0.9)
    return svg(CW, CH, body, defs)


def daub():
    # A ring, not a blob: the number inside stays ink on cream and reads at a glance, and the
    # mark is told by its shape as well as its colour.
    body = (f'<circle cx="50" cy="50" r="43" fill="{ROSE}" fill-opacity="0.16"/>'
            f'<circle cx="50" cy="50" r="43" fill="none" stroke="#c2185b" stroke-width="9"/>'
            f'<circle cx="50" cy="50" r="48" fill="none" stroke="#ffffff" stroke-width="2" opacity="0.8"/>')
    return svg(100, 100, body)


# ---- titles, banners and words ----------------------------------------------------------------

def banner(text, w, h, fill1, fill2, size=None, text_fill="#ffffff", stroke=INK, ribbon=True):
    size = size or h * 0.48
    while text_width(text, size) > w * 0.78:
        size *= 0.95
    g = uid("ban")
    defs = lin(g, st((0, fill1), (1, fill2)))
    body = ""
    if ribbon:
        tail = h * 0.35
        body += (f'<polygon points="0,{h * 0.25:.0f} {tail + 20:.0f},{h * 0.25:.0f} {tail + 20:.0f},{h * 0.95:.0f} 0,{h * 0.95:.0f} {tail * 0.6:.0f},{h * 0.6:.0f}" fill="{fill2}" opacity="0.8"/>'
                 f'<polygon points="{w},{h * 0.25:.0f} {w - tail - 20:.0f},{h * 0.25:.0f} {w - tail - 20:.0f},{h * 0.95:.0f} {w},{h * 0.95:.0f} {w - tail * 0.6:.0f},{h * 0.6:.0f}" fill="{fill2}" opacity="0.8"/>')
        x0, x1 = tail, w - tail
    else:
        x0, x1 = 4, w - 4
    body += (f'<rect x="{x0:.0f}" y="{h * 0.08:.0f}" width="{x1 - x0:.0f}" height="{h * 0.78:.0f}" rx="{h * 0.2:.0f}" '
             f'fill="url(#{g})" stroke="{GOLD}" stroke-width="{max(3, h * 0.05):.0f}"/>')
    body += f'<rect x="{x0 + 10:.0f}" y="{h * 0.13:.0f}" width="{x1 - x0 - 20:.0f}" height="{h * 0.2:.0f}" rx="{h * 0.1:.0f}" fill="#ffffff" opacity="0.18"/>'
    body += word(text, size, w / 2, h * 0.47 + size * 0.36, text_fill, stroke, size * 0.12)
    return svg(w, h, body, defs)


def headline(text, w, h, fill_top=GOLD_LIGHT, fill_bottom=GOLD_DEEP, stroke=INK, size=None):
    size = size or h * 0.8
    while text_width(text, size) > w * 0.96:
        size *= 0.95
    g = uid("hd")
    defs = lin(g, st((0, fill_top), (0.55, GOLD), (1, fill_bottom)))
    base = h * 0.5 + size * 0.36
    body = word(text, size, w / 2, base, f"url(#{g})", stroke, size * 0.14)
    return svg(w, h, body, defs)


def logo():
    w, h = 1200, 360
    g = uid("logo")
    defs = lin(g, st((0, "#fff6cc"), (0.5, GOLD), (1, "#e08a00")))
    body = ""
    size = 250
    base = 260
    body += f'<path d="{text_path("Tambola", size, w / 2, base + 10)}" fill="#000000" opacity="0.35"/>'
    body += f'<path d="{text_path("Tambola", size, w / 2, base)}" fill="none" stroke="#3b0d5c" stroke-width="34" stroke-linejoin="round"/>'
    body += f'<path d="{text_path("Tambola", size, w / 2, base)}" fill="none" stroke="{ROSE}" stroke-width="16" stroke-linejoin="round"/>'
    body += f'<path d="{text_path("Tambola", size, w / 2, base)}" fill="url(#{g})"/>'
    for x, y, r in ((95, 70, 26), (1120, 90, 22), (600, 30, 18), (1000, 300, 16), (230, 310, 14)):
        body += sparkle(x, y, r, "#ffffff", 0.95)
    return svg(w, h, body, defs)


def trophy(n, label):
    w, h = 300, 340
    g, cup = uid("tr"), uid("cup")
    ribbon = [ROSE, TEAL, VIOLET, CORAL, BLUE, GREEN][n - 1]
    defs = lin(cup, st((0, GOLD_LIGHT), (0.5, GOLD), (1, GOLD_DEEP)), x2=1, y2=0)
    defs += rad(g, st((0, "#fff6c0", 0.9), (1, GOLD, 0)))
    body = f'<circle cx="150" cy="130" r="140" fill="url(#{g})"/>'
    body += f'<path d="M78,48 Q20,48 30,100 Q40,150 98,150" fill="none" stroke="{GOLD_DEEP}" stroke-width="16"/>'
    body += f'<path d="M222,48 Q280,48 270,100 Q260,150 202,150" fill="none" stroke="{GOLD_DEEP}" stroke-width="16"/>'
    body += f'<path d="M70,30 L230,30 Q230,160 150,190 Q70,160 70,30 Z" fill="url(#{cup})" stroke="#9a5c00" stroke-width="6"/>'
    body += f'<rect x="132" y="188" width="36" height="40" fill="{GOLD_DEEP}"/>'
    body += f'<rect x="96" y="226" width="108" height="26" rx="8" fill="url(#{cup})" stroke="#9a5c00" stroke-width="5"/>'
    body += star(150, 98, 40, "#fff6cc", "#b87400", 4)
    body += f'<path d="M20,262 L280,262 L262,300 L280,338 L20,338 L38,300 Z" fill="{ribbon}" stroke="#ffffff" stroke-width="5" stroke-linejoin="round"/>'
    size = 40
    while text_width(label, size) > 220:
        size *= 0.95
    body += word(label, size, 150, 300 + size * 0.36, "#ffffff", INK, 6, shadow=False)
    return svg(w, h, body, defs)


def pattern_overlay(cells, colour):
    """The extra-line patterns drawn over a ticket's grid: rounded frames on the pattern's cells."""
    gap = 5
    w, h = 9 * CW + 8 * gap, 3 * CH + 2 * gap
    body = ""
    pts = []
    for r, c in cells:
        x, y = c * (CW + gap), r * (CH + gap)
        body += (f'<rect x="{x + 4}" y="{y + 4}" width="{CW - 8}" height="{CH - 8}" rx="14" fill="{colour}" '
                 f'fill-opacity="0.28" stroke="{colour}" stroke-width="7"/>')
        pts.append(f"{x + CW / 2:.0f},{y + CH / 2:.0f}")
    body += (f'<polyline points="{" ".join(pts)}" fill="none" stroke="#ffffff" stroke-width="10" '
             f'stroke-linecap="round" stroke-linejoin="round" opacity="0.75"/>')
    return svg(w, h, body)


# ---- icons -------------------------------------------------------------------------------------

def icon(name):
    """Line icons for round buttons, white on transparent, 100 x 100."""
    s = 'fill="none" stroke="#ffffff" stroke-width="9" stroke-linecap="round" stroke-linejoin="round"'
    f = 'fill="#ffffff"'
    shapes = {
        "home": f'<path d="M18,52 L50,22 L82,52" {s}/><path d="M28,46 L28,80 L72,80 L72,46" {s}/><rect x="43" y="58" width="14" height="22" {f}/>',
        "gear": "".join(f'<rect x="44" y="10" width="12" height="20" rx="3" {f} transform="rotate({k * 45} 50 50)"/>' for k in range(8))
        + f'<circle cx="50" cy="50" r="24" {s}/><circle cx="50" cy="50" r="8" {f}/>',
        "menu": f'<line x1="22" y1="30" x2="78" y2="30" {s}/><line x1="22" y1="50" x2="78" y2="50" {s}/><line x1="22" y1="70" x2="78" y2="70" {s}/>',
        "chat": f'<path d="M18,24 L82,24 L82,66 L46,66 L28,82 L30,66 L18,66 Z" {s}/><circle cx="36" cy="45" r="5" {f}/><circle cx="50" cy="45" r="5" {f}/><circle cx="64" cy="45" r="5" {f}/>',
        "board": "".join(f'<circle cx="{26 + (k % 3) * 24}" cy="{26 + (k // 3) * 24}" r="8" {f}/>' for k in range(9)),
        "close": f'<line x1="28" y1="28" x2="72" y2="72" {s}/><line x1="72" y1="28" x2="28" y2="72" {s}/>',
        "back": f'<path d="M58,22 L30,50 L58,78" {s}/><line x1="32" y1="50" x2="78" y2="50" {s}/>',
        "plus": f'<line x1="50" y1="24" x2="50" y2="76" {s}/><line x1="24" y1="50" x2="76" y2="50" {s}/>',
        "sound_on": f'<path d="M20,40 L34,40 L52,24 L52,76 L34,60 L20,60 Z" {f}/><path d="M64,36 Q74,50 64,64" {s}/><path d="M72,26 Q88,50 72,74" {s}/>',
        "sound_off": f'<path d="M20,40 L34,40 L52,24 L52,76 L34,60 L20,60 Z" {f}/><line x1="64" y1="38" x2="84" y2="62" {s}/><line x1="84" y1="38" x2="64" y2="62" {s}/>',
        "music_on": f'<path d="M40,70 L40,26 L76,18 L76,62" {s}/><circle cx="32" cy="72" r="10" {f}/><circle cx="68" cy="64" r="10" {f}/>',
        "music_off": f'<path d="M40,70 L40,26 L76,18 L76,62" {s} opacity="0.5"/><circle cx="32" cy="72" r="10" {f} opacity="0.5"/><circle cx="68" cy="64" r="10" {f} opacity="0.5"/><line x1="18" y1="18" x2="84" y2="84" {s}/>',
        "video": f'<rect x="14" y="28" width="52" height="44" rx="8" {s}/><path d="M66,44 L86,30 L86,70 L66,56 Z" {f}/>',
        "help": f'<path d="M36,36 Q36,20 50,20 Q66,20 66,36 Q66,46 54,52 Q50,55 50,62" {s}/><circle cx="50" cy="78" r="6" {f}/>',
        "store": f'<path d="M22,38 L78,38 L72,82 L28,82 Z" {s}/><path d="M36,38 Q36,18 50,18 Q64,18 64,38" {s}/>',
        "leader": f'<rect x="16" y="50" width="20" height="32" {f}/><rect x="40" y="28" width="20" height="54" {f}/><rect x="64" y="40" width="20" height="42" {f}/>',
        "profile": f'<circle cx="50" cy="36" r="15" {s}/><path d="M22,82 Q22,58 50,58 Q78,58 78,82" {s}/>',
        "exit": f'<path d="M44,20 L20,20 L20,80 L44,80" {s}/><line x1="40" y1="50" x2="82" y2="50" {s}/><path d="M66,34 L82,50 L66,66" {s}/>',
        "share": f'<circle cx="28" cy="50" r="9" {f}/><circle cx="72" cy="26" r="9" {f}/><circle cx="72" cy="74" r="9" {f}/><line x1="28" y1="50" x2="72" y2="26" {s}/><line x1="28" y1="50" x2="72" y2="74" {s}/>',
        "like": f'<path d="M50,82 L20,52 Q8,36 22,24 Q36,14 50,32 Q64,14 78,24 Q92,36 80,52 Z" {f}/>',
        "more": f'<rect x="18" y="18" width="28" height="28" rx="6" {f}/><rect x="54" y="18" width="28" height="28" rx="6" {f}/><rect x="18" y="54" width="28" height="28" rx="6" {f}/><rect x="54" y="54" width="28" height="28" rx="6" {f}/>',
        "check": f'<path d="M22,52 L42,72 L80,30" {s}/>',
        "lock": f'<path d="M32,46 L32,34 Q32,16 50,16 Q68,16 68,34 L68,46" {s}/><rect x="22" y="44" width="56" height="42" rx="8" {f}/><circle cx="50" cy="62" r="6" fill="#2b1a4f"/>',
        "send": f'<path d="M16,50 L84,20 L66,84 L50,58 Z" {f}/>',
        "gift": f'<rect x="18" y="42" width="64" height="40" rx="4" {f}/><rect x="14" y="30" width="72" height="16" rx="4" {f}/><rect x="45" y="30" width="10" height="52" fill="{RED}"/><path d="M50,30 Q30,8 26,26 Q24,32 50,30 Q76,32 74,26 Q70,8 50,30" {s}/>',
        "spinner": "".join(f'<circle cx="50" cy="14" r="{4 + k}" {f} opacity="{0.25 + k * 0.09:.2f}" transform="rotate({k * 45} 50 50)"/>' for k in range(8)),
    }
    return svg(100, 100, shapes[name])


def color_icon(name):
    """Full-colour pictures: currency, finds, gift, power-ups."""
    defs, body = "", ""
    if name == "gem":
        defs, body = gem_icon(50, 52, 40)
    elif name == "coin":
        defs, body = coin_icon(50, 50, 42)
    elif name == "chip":
        defs, body = chip_icon(50, 50, 40)
    elif name == "chest":
        defs, body = chest_icon(50, 54, 40)
    elif name == "gift":
        g = uid("gift")
        defs = lin(g, st((0, "#ff7aa2"), (1, "#c2185b")))
        body = (f'<rect x="14" y="44" width="72" height="46" rx="6" fill="url(#{g})" stroke="#7a0c35" stroke-width="4"/>'
                f'<rect x="8" y="30" width="84" height="18" rx="5" fill="url(#{g})" stroke="#7a0c35" stroke-width="4"/>'
                f'<rect x="44" y="30" width="12" height="60" fill="{GOLD}"/>'
                f'<path d="M50,30 Q26,2 20,24 Q18,32 50,30 Q82,32 80,24 Q74,2 50,30" fill="{GOLD}" stroke="#9a5c00" stroke-width="3"/>'
                + sparkle(84, 16, 10))
    elif name == "star":
        g = uid("st")
        defs = rad(g, st((0, GOLD_LIGHT), (1, GOLD_DEEP)), cx=0.4, cy=0.35, r=0.7)
        body = star(50, 53, 46, f"url(#{g})", "#9a5c00", 4, 0.5)
    elif name == "star_off":
        body = star(50, 53, 46, "#6d6290", "#3e345e", 4, 0.5)
    elif name == "xp":
        body = star(50, 50, 40, GOLD, "#ffffff", 4) + sparkle(82, 20, 12)
    elif name == "crown":
        g = uid("cr")
        defs = lin(g, st((0, GOLD_LIGHT), (1, GOLD_DEEP)))
        body = (f'<path d="M12,76 L18,30 L36,50 L50,20 L64,50 L82,30 L88,76 Z" fill="url(#{g})" stroke="#9a5c00" stroke-width="4" stroke-linejoin="round"/>'
                f'<circle cx="50" cy="60" r="7" fill="{ROSE}"/><circle cx="30" cy="64" r="5" fill="{TEAL}"/><circle cx="70" cy="64" r="5" fill="{TEAL}"/>')
    elif name == "princess":
        g = uid("pr")
        defs = lin(g, st((0, "#ffb3d1"), (1, "#e0457b")))
        body = (f'<path d="M30,96 Q34,60 50,58 Q66,60 70,96 Z" fill="url(#{g})"/>'
                f'<circle cx="50" cy="42" r="18" fill="#ffd9b8"/>'
                f'<path d="M30,44 Q30,20 50,20 Q70,20 70,44 Q64,30 50,30 Q36,30 30,44 Z" fill="#6b3a1f"/>'
                f'<path d="M36,22 L40,8 L46,18 L50,4 L54,18 L60,8 L64,22 Z" fill="{GOLD}" stroke="#9a5c00" stroke-width="2"/>'
                f'<circle cx="44" cy="44" r="2.5" fill="{INK}"/><circle cx="56" cy="44" r="2.5" fill="{INK}"/>'
                f'<path d="M44,51 Q50,55 56,51" fill="none" stroke="#c2185b" stroke-width="2.5" stroke-linecap="round"/>')
    return svg(100, 100, body, defs)


def power_icon(kind):
    """The power-up pictures by kind id (1 = neutral, 2..11 the kinds)."""
    bg = {1: "#5b4a86", 2: "#1b8fd6", 3: "#c81d25", 4: "#9a5c00", 5: "#7e22ce", 6: "#e0457b",
          7: "#0f7f70", 8: "#e8590c", 9: "#be185d", 10: "#16a34a", 11: "#b45309"}[kind]
    g = uid("pw")
    defs = rad(g, st((0, "#ffffff", 0.5), (0.5, bg), (1, bg)), cx=0.4, cy=0.3, r=0.8)
    body = f'<circle cx="50" cy="50" r="46" fill="url(#{g})" stroke="#ffffff" stroke-width="4"/>'
    inner = ""
    if kind == 1:
        inner = star(50, 52, 28, "#ffffff", opacity=0.6)
    elif kind == 2:
        d, inner = gem_icon(50, 52, 26)
        defs += d
    elif kind == 3:
        d, inner = chip_icon(50, 50, 26)
        defs += d
    elif kind == 4:
        d, inner = chest_icon(50, 54, 26)
        defs += d
    elif kind == 5:
        inner = (f'<rect x="30" y="30" width="40" height="40" rx="8" fill="#ffffff"/>'
                 f'<line x1="38" y1="38" x2="62" y2="62" stroke="{bg}" stroke-width="7" stroke-linecap="round"/>'
                 f'<line x1="62" y1="38" x2="38" y2="62" stroke="{bg}" stroke-width="7" stroke-linecap="round"/>')
    elif kind == 6:
        inner = (f'<path d="M28,66 L32,34 L42,48 L50,28 L58,48 L68,34 L72,66 Z" fill="{GOLD}" stroke="#ffffff" stroke-width="3" stroke-linejoin="round"/>')
    elif kind == 7:
        inner = (f'<polyline points="24,64 38,40 50,58 62,36 76,60" fill="none" stroke="#ffffff" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>')
    elif kind == 8:
        inner = f'<path d="{text_path("x2", 44, 50, 66)}" fill="#ffffff"/>'
    elif kind == 9:
        inner = (f'<rect x="22" y="34" width="26" height="32" rx="6" fill="#ffffff"/><rect x="52" y="34" width="26" height="32" rx="6" fill="#ffffff"/>'
                 f'<line x1="28" y1="42" x2="42" y2="58" stroke="{bg}" stroke-width="5"/><line x1="58" y1="42" x2="72" y2="58" stroke="{bg}" stroke-width="5"/>')
    elif kind == 10:
        inner = (f'<rect x="20" y="40" width="60" height="20" rx="10" fill="#ffffff"/>'
                 f'<path d="M56,22 L40,52 L52,52 L44,80 L64,46 L52,46 Z" fill="{GOLD}" stroke="{bg}" stroke-width="3"/>')
    elif kind == 11:
        d1, b1 = coin_icon(40, 56, 20)
        d2, b2 = coin_icon(60, 44, 20)
        defs += d1 + d2
        inner = b1 + b2
    return svg(100, 100, body + inner, defs)


def meter(quarters):
    """The power-up charge ring: 0..4 quarters lit."""
    body = f'<circle cx="100" cy="100" r="86" fill="none" stroke="#000000" stroke-opacity="0.35" stroke-width="22"/>'
    cols = [TEAL, GREEN, GOLD, CORAL]
    for q in range(quarters):
        a0, a1 = math.radians(-90 + q * 90 + 3), math.radians(-90 + (q + 1) * 90 - 3)
        x0, y0 = 100 + 86 * math.cos(a0), 100 + 86 * math.sin(a0)
        x1, y1 = 100 + 86 * math.cos(a1), 100 + 86 * math.sin(a1)
        body += (f'<path d="M{x0:.1f},{y0:.1f} A86,86 0 0 1 {x1:.1f},{y1:.1f}" fill="none" stroke="{cols[q]}" '
                 f'stroke-width="18" stroke-linecap="round"/>')
    if quarters == 4:
        for k in range(8):
            a = math.radians(k * 45 + 22)
            body += sparkle(100 + 98 * math.cos(a), 100 + 98 * math.sin(a), 10, "#ffffff")
    return svg(200, 200, body)


# ---- effects -----------------------------------------------------------------------------------

def glow(colour=GOLD):
    g = uid("gl")
    defs = rad(g, st((0, "#ffffff", 0.95), (0.35, colour, 0.7), (1, colour, 0)))
    return svg(200, 200, f'<circle cx="100" cy="100" r="100" fill="url(#{g})"/>', defs)


def card_glow():
    w, h = 1210, 452
    body = ""
    for k, (wd, o) in enumerate(((34, 0.18), (20, 0.35), (9, 0.9))):
        body += (f'<rect x="{18 - k * 0}" y="{18}" width="{w - 36}" height="{h - 36}" rx="38" fill="none" '
                 f'stroke="{GOLD if k < 2 else GOLD_LIGHT}" stroke-width="{wd}" opacity="{o}"/>')
    for x, y in ((18, 18), (w - 18, 18), (18, h - 18), (w - 18, h - 18), (w / 2, 18), (w / 2, h - 18)):
        body += sparkle(x, y, 26, "#ffffff")
    return svg(w, h, body)


def blast():
    body = ""
    g = uid("bl")
    defs = rad(g, st((0, "#ffffff", 1), (0.4, GOLD, 0.8), (1, CORAL, 0)))
    body += f'<circle cx="200" cy="200" r="200" fill="url(#{g})"/>'
    for k in range(16):
        a = math.radians(k * 22.5)
        r0, r1 = 70, 190 if k % 2 == 0 else 150
        body += (f'<line x1="{200 + r0 * math.cos(a):.0f}" y1="{200 + r0 * math.sin(a):.0f}" x2="{200 + r1 * math.cos(a):.0f}" '
                 f'y2="{200 + r1 * math.sin(a):.0f}" stroke="#ffffff" stroke-width="10" stroke-linecap="round" opacity="0.8"/>')
    body += star(200, 200, 70, GOLD_LIGHT, "#ffffff", 6)
    return svg(400, 400, body, defs)


def sweep():
    w, h = 9 * CW + 40, CH
    g = uid("sw")
    defs = lin(g, st((0, "#ffffff", 0), (0.45, GOLD_LIGHT, 0.85), (0.5, "#ffffff", 1), (0.55, GOLD_LIGHT, 0.85), (1, "#ffffff", 0)), x2=1, y2=0)
    return svg(w, h, f'<rect x="0" y="4" width="{w}" height="{h - 8}" rx="20" fill="url(#{g})"/>', defs)


def zap():
    body = (f'<circle cx="60" cy="60" r="56" fill="#8b5cf6" opacity="0.35"/>'
            f'<path d="M70,8 L34,64 L56,64 L44,112 L88,50 L64,50 Z" fill="{GOLD}" stroke="#ffffff" stroke-width="5" stroke-linejoin="round"/>')
    return svg(120, 120, body)


def coins_shower():
    rnd = random.Random(5)
    body, defs = "", ""
    for _ in range(28):
        d, b = coin_icon(rnd.uniform(40, 760), rnd.uniform(40, 460), rnd.uniform(16, 30))
        defs += d
        body += b
    return svg(800, 500, body, defs)


# ---- avatars -----------------------------------------------------------------------------------

SKIN = ["#ffd9b8", "#f1c27d", "#e0ac69", "#c68642", "#8d5524", "#ffe0bd"]
HAIR = ["#2b1a10", "#6b3a1f", "#d4a017", "#b5472a", "#1c1c1c", "#7b3fe4", "#e0457b"]
BACK = [ROSE, TEAL, VIOLET, CORAL, BLUE, GREEN, GOLD, "#ff9f1c", "#5b4a86", "#0e7490"]


def avatar(n):
    if n == 1:  # the empty seat
        body = (f'<circle cx="60" cy="60" r="56" fill="#2a1f4a" stroke="#6d6290" stroke-width="5" stroke-dasharray="10 8"/>'
                f'<circle cx="60" cy="48" r="16" fill="#4a3f6e"/><path d="M30,94 Q30,70 60,70 Q90,70 90,94 Z" fill="#4a3f6e"/>')
        return svg(120, 120, body)
    rnd = random.Random(n * 31)
    k = n - 2
    bgc = BACK[k % len(BACK)]
    skin = SKIN[(k * 5) % len(SKIN)]
    hair = HAIR[(k * 3 + k // 7) % len(HAIR)]
    band = k // 10  # avatars ten apart share a background: the rest of them differs by band
    shirt = BACK[(k + 4 + 2 * band) % len(BACK)]
    g = uid("av")
    defs = rad(g, st((0, "#ffffff", 0.6), (0.5, bgc), (1, bgc)), cx=0.4, cy=0.3, r=0.8)
    body = f'<circle cx="60" cy="60" r="56" fill="url(#{g})" stroke="#ffffff" stroke-width="5"/>'
    body += f'<path d="M22,112 Q24,80 60,80 Q96,80 98,112 Z" fill="{shirt}" stroke="#ffffff" stroke-width="2"/>'
    style = (k + 2 * band) % 5
    if style in (1, 3):  # long hair behind
        body += f'<path d="M30,60 Q28,28 60,26 Q92,28 90,60 L92,92 L28,92 Z" fill="{hair}"/>'
    body += f'<circle cx="60" cy="56" r="24" fill="{skin}"/>'
    if style == 0:
        body += f'<path d="M36,52 Q36,28 60,28 Q84,28 84,52 Q74,38 60,40 Q46,38 36,52 Z" fill="{hair}"/>'
    elif style == 1:
        body += f'<path d="M36,50 Q40,28 60,30 Q80,28 84,50 Q70,40 60,36 Q50,40 36,50 Z" fill="{hair}"/>'
    elif style == 2:
        body += f'<path d="M34,50 Q34,24 60,24 Q86,24 86,50 L80,44 L72,50 L64,42 L56,50 L48,42 L40,50 Z" fill="{hair}"/>'
    elif style == 3:
        body += f'<circle cx="60" cy="26" r="10" fill="{hair}"/><path d="M36,50 Q38,30 60,30 Q82,30 84,50 Q60,38 36,50 Z" fill="{hair}"/>'
    else:  # turban / cap
        body += f'<path d="M34,48 Q34,24 60,24 Q86,24 86,48 Z" fill="{[GOLD, ROSE, TEAL][k % 3]}" stroke="#ffffff" stroke-width="2"/>'
        body += f'<circle cx="60" cy="34" r="5" fill="#ffffff"/>'
    body += f'<circle cx="51" cy="58" r="3.2" fill="{INK}"/><circle cx="69" cy="58" r="3.2" fill="{INK}"/>'
    body += f'<path d="M51,67 Q60,{74 + (k % 3)} 69,67" fill="none" stroke="#b23a48" stroke-width="3" stroke-linecap="round"/>'
    body += f'<circle cx="46" cy="65" r="4" fill="#ff8fa3" opacity="0.5"/><circle cx="74" cy="65" r="4" fill="#ff8fa3" opacity="0.5"/>'
    if k % 4 == 2:
        body += f'<circle cx="51" cy="58" r="8" fill="none" stroke="{INK}" stroke-width="2.5"/><circle cx="69" cy="58" r="8" fill="none" stroke="{INK}" stroke-width="2.5"/><line x1="59" y1="58" x2="61" y2="58" stroke="{INK}" stroke-width="2.5"/>'
    return svg(120, 120, body, defs)



# ---- help pictures -----------------------------------------------------------------------------

# One ticket's numbered cells by row (five in each row, every column used), for the prize pictures.
HELP_TICKET = [(0, 2, 3, 5, 7), (1, 3, 4, 6, 8), (0, 2, 5, 7, 8)]
HELP_PATTERNS = {
    "earlyfive": [(0, 2), (1, 4), (2, 0), (0, 7), (2, 8)],
    "top": [(0, c) for c in HELP_TICKET[0]],
    "middle": [(1, c) for c in HELP_TICKET[1]],
    "bottom": [(2, c) for c in HELP_TICKET[2]],
    "corner": [(0, 0), (0, 7), (2, 0), (2, 8)],
    "full": [(r, c) for r in range(3) for c in HELP_TICKET[r]],
}


def pattern_picture(kind):
    """A small ticket with the cells a prize needs daubed."""
    cell, gap, pad = 30, 4, 8
    w, h = pad * 2 + 9 * cell + 8 * gap, pad * 2 + 3 * cell + 2 * gap
    body = f'<rect x="0" y="0" width="{w}" height="{h}" rx="12" fill="{CREAM}" stroke="{GOLD}" stroke-width="3"/>'
    marked = set(HELP_PATTERNS[kind])
    for r in range(3):
        for c in range(9):
            x, y = pad + c * (cell + gap), pad + r * (cell + gap)
            if c not in HELP_TICKET[r]:
                body += f'<rect x="{x}" y="{y}" width="{cell}" height="{cell}" rx="6" fill="#e6c88f" opacity="0.45"/>'
                continue
            body += f'<rect x="{x}" y="{y}" width="{cell}" height="{cell}" rx="6" fill="#ffffff" stroke="#e6c88f" stroke-width="2"/>'
            if (r, c) in marked:
                body += f'<circle cx="{x + cell / 2}" cy="{y + cell / 2}" r="{cell * 0.4}" fill="{ROSE}"/>'
    return svg(w, h, body)

# ---- lobby and home pictures -------------------------------------------------------------------

def room(n, locked=False):
    """A theme room's tile on the home screen; room n opens theme 4 - n."""
    glow_c, mid, edge, ray, confetti = THEMES[4 - n]
    w, h = 400, 440
    g, r = uid("rm"), uid("rr")
    defs = rad(g, st((0, glow_c), (0.6, mid), (1, edge)), cx=0.5, cy=0.35, r=0.8)
    defs += rad(r, st((0, ray, 0.5), (1, ray, 0)), cx=0.5, cy=0.38, r=0.6)
    body = f'<rect x="6" y="6" width="{w - 12}" height="{h - 12}" rx="40" fill="url(#{g})"/>'
    body += f'<circle cx="{w / 2}" cy="170" r="150" fill="url(#{r})"/>'
    for k, (dx, dy, c) in enumerate(((-92, 40, 1), (0, 0, 3 + (n % 3)), (92, 40, 5))):
        light, dark = BALL_COLOURS[(c + n) % 6]
        bg = uid("rb")
        defs += rad(bg, st((0, "#ffffff"), (0.3, light), (1, dark)), cx=0.38, cy=0.32, r=0.7)
        rr = 70 if dx == 0 else 50
        body += f'<circle cx="{w / 2 + dx}" cy="{170 + dy}" r="{rr}" fill="url(#{bg})" stroke="#ffffff" stroke-width="4"/>'
        body += f'<circle cx="{w / 2 + dx}" cy="{170 + dy}" r="{rr * 0.55:.0f}" fill="#fffaf0"/>'
        num = str([7, 25, 90, 11, 42, 63, 88, 3, 56][(n - 1) * 3 + k])
        body += f'<path d="{text_path(num, rr * 0.6, w / 2 + dx, 170 + dy + rr * 0.21)}" fill="{INK}"/>'
    for k in range(10):
        rnd = random.Random(n * 13 + k)
        body += sparkle(rnd.uniform(30, w - 30), rnd.uniform(30, 300), rnd.uniform(6, 14), "#ffffff", 0.8)
    body += f'<rect x="6" y="6" width="{w - 12}" height="{h - 12}" rx="40" fill="none" stroke="{GOLD}" stroke-width="10"/>'
    if locked:
        body += f'<rect x="6" y="6" width="{w - 12}" height="{h - 12}" rx="40" fill="#0d0520" opacity="0.6"/>'
    return svg(w, h, body, defs)


def choice(n):
    """A lobby tile's picture: n tickets fanned out."""
    w, h = 300, 200
    body = ""
    for k in range(n):
        off = (k - (n - 1) / 2)
        x, y = 40 + off * 22, 40 - off * 8
        body += f'<g transform="rotate({off * 6:.0f} 150 100)">'
        body += f'<rect x="{x + 4}" y="{y + 6}" width="220" height="120" rx="14" fill="#000000" opacity="0.3"/>'
        body += f'<rect x="{x}" y="{y}" width="220" height="120" rx="14" fill="{CREAM}" stroke="{GOLD_DEEP}" stroke-width="4"/>'
        rnd = random.Random(n * 10 + k)
        for r in range(3):
            for c in range(9):
                cx, cy = x + 18 + c * 23, y + 24 + r * 36
                if rnd.random() < 0.55:
                    body += f'<rect x="{cx - 9}" y="{cy - 12}" width="18" height="24" rx="4" fill="{INK}" opacity="0.75"/>'
                    if rnd.random() < 0.3:
                        body += f'<circle cx="{cx}" cy="{cy}" r="10" fill="{ROSE}" opacity="0.8"/>'
        body += "</g>"
    return svg(w, h, body)


def amount(n):
    """The gift amounts 5,000 to 15,000 as pictures (look n shows 4000 + 1000 n)."""
    value = f"{4000 + 1000 * n:,}"
    d, coin = coin_icon(60, 70, 44)
    body = coin + word(value, 84, 320, 100, GOLD_LIGHT, INK, 12)
    return svg(560, 140, body, d)


def stamp(text, colour):
    body = (f'<circle cx="100" cy="100" r="88" fill="none" stroke="{colour}" stroke-width="10"/>'
            f'<circle cx="100" cy="100" r="72" fill="{colour}" opacity="0.2"/>')
    body += word(text, 40 if len(text) < 8 else 30, 100, 114, colour, "#ffffff", 6, shadow=False)
    return svg(200, 200, body)


# ---- the set -----------------------------------------------------------------------------------

PRIZES = [  # file stem, title words, banner colours
    ("early", "EARLY FIVE", ROSE, "#a3124a"), ("top", "TOP LINE", TEAL, "#0f6f62"),
    ("middle", "MIDDLE LINE", VIOLET, "#4c1d95"), ("corner", "CORNERS", CORAL, "#b3401f"),
    ("full", "FULL HOUSE", GOLD, "#b87400"), ("bottom", "BOTTOM LINE", BLUE, "#1e3a8a")]


def main():
    for n in (1, 2, 3):
        write(f"bg/theme_{n}.svg", background(n))
        write(f"bg/lobby_{n}.svg", background(n, bunting=False))
        write(f"bg/icons_{n}.svg", lobby_icons(n))
    write("bg/splash.svg", background(1))
    for n in range(1, 7):
        write(f"balls/ball_{n}.svg", ball(n))
    for kind in ("gem", "chips", "treasure", "single", "double", "instant", "instant_row"):
        write(f"cells/{kind}.svg", cell(kind))
    write("cells/daub.svg", daub())
    # The prize titles in the order of the title looks 1..6.
    for stem, words, c1, c2 in PRIZES:
        write(f"titles/{stem}.svg", banner(words, 640, 150, c1, c2, text_fill="#ffffff"))
    for n, (stem, words, c1, c2) in enumerate(
            [PRIZES[0], PRIZES[1], PRIZES[2], PRIZES[5], PRIZES[3], PRIZES[4]], start=1):
        write(f"trophies/trophy_{n}.svg", trophy(n, words))
    write("titles/logo.svg", logo())
    write("titles/ready.svg", headline("GET READY!", 900, 200))
    write("titles/go.svg", headline("GO!", 600, 240))
    write("titles/already_claimed.svg", banner("ALREADY CLAIMED", 720, 140, "#6d6290", "#3e345e"))
    write("titles/level_up.svg", banner("LEVEL UP!", 560, 150, GOLD, "#b87400", text_fill="#ffffff"))
    write("titles/double_win.svg", banner("DOUBLE WIN x2", 760, 160, "#ff9f1c", "#c2410c"))
    write("titles/extra_chips.svg", banner("EXTRA CHIPS", 700, 150, GREEN, "#166534"))
    write("titles/princess.svg", banner("PRINCESS BONUS", 760, 150, "#ff7aa2", "#9d174d"))
    write("titles/full_house.svg", banner("FULL HOUSE!", 900, 200, GOLD, "#b87400"))
    write("titles/lock_25.svg", banner("REACH LEVEL 25", 700, 130, VIOLET, "#3b0d5c", ribbon=False))
    write("titles/lock_50.svg", banner("REACH LEVEL 50", 700, 130, ROSE, "#7a0c35", ribbon=False))
    write("titles/you_win.svg", headline("RESULTS", 700, 150))
    lines = {1: [(1, c) for c in range(9)],
             2: [(2, 0), (1, 1), (0, 2), (1, 3), (2, 4), (1, 5), (0, 6), (1, 7), (2, 8)],
             3: [(0, 0), (1, 0), (2, 0)] + [(1, c) for c in range(1, 9)] + [(0, 8), (2, 8)]}
    for n, cells in lines.items():
        write(f"fx/extra_line_{n}.svg", pattern_overlay(cells, [GOLD, TEAL, ROSE][n - 1]))
    for name in ("home", "gear", "menu", "chat", "board", "close", "back", "plus", "sound_on",
                 "sound_off", "music_on", "music_off", "video", "help", "store", "leader",
                 "profile", "exit", "share", "like", "more", "check", "lock", "send", "gift",
                 "spinner"):
        write(f"icons/{name}.svg", icon(name))
    for name in ("gem", "coin", "chip", "chest", "gift", "star", "star_off", "xp", "crown",
                 "princess"):
        write(f"pics/{name}.svg", color_icon(name))
    for kind in range(1, 12):
        write(f"power/power_{kind}.svg", power_icon(kind))
    for q in range(5):
        write(f"power/meter_{q}.svg", meter(q))
    write("fx/glow.svg", glow())
    write("fx/glow_teal.svg", glow(TEAL))
    write("fx/card_glow.svg", card_glow())
    write("fx/blast.svg", blast())
    write("fx/sweep.svg", sweep())
    write("fx/zap.svg", zap())
    write("fx/coins.svg", coins_shower())
    for n in range(1, 32):
        write(f"avatars/avatar_{n}.svg", avatar(n))
    for n in (1, 2, 3):
        write(f"rooms/room_{n}.svg", room(n))
        write(f"rooms/room_{n}_locked.svg", room(n, locked=True))
    for n in (1, 2, 3, 4):
        write(f"pics/tickets_{n}.svg", choice(n))
    for n in range(1, 12):
        write(f"amounts/amount_{n}.svg", amount(n))
    write("pics/collected.svg", stamp("DONE", GREEN))
    for kind in HELP_PATTERNS:
        write(f"pics/pattern_{kind}.svg", pattern_picture(kind))


if __name__ == "__main__":
    sys.exit(main())
