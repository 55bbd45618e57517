#!/usr/bin/env python3
"""Checks that includes run one way between the source folders.

The folders stand in this order, each using only those at its level or below:

    platform < rules < core < room < round < services < lobby < shell < app

rules/ sees nothing of the device but the random source's interface, and the servers use
platform/, rules/ and their own folders only. The build refuses the same (one library per folder,
src/CMakeLists.txt); this check names the include at once and covers the headers too.

Usage: scripts/check_layers.py
Exit status 0 when all is well; otherwise each include that runs back up is printed.
"""

import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
ORDER = ["platform", "rules", "core", "room", "round", "services", "lobby", "shell", "app"]
RANK = {name: i for i, name in enumerate(ORDER)}
RULES_MAY_SEE = {"platform/random.hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"', re.M)


def sources(folder):
    for base, _, files in os.walk(folder):
        for f in files:
            if f.endswith((".cpp", ".hpp")):
                yield os.path.join(base, f)


def main():
    problems = []
    src = os.path.join(ROOT, "src")
    for folder in ORDER:
        for path in sources(os.path.join(src, folder)):
            text = open(path, encoding="utf-8").read()
            for top, rest in INCLUDE.findall(text):
                if top not in RANK:
                    continue
                where = os.path.relpath(path, ROOT)
                if folder == "rules" and top == "platform" and top + "/" + rest not in RULES_MAY_SEE:
                    problems.append(f"{where}: rules/ includes {top}/{rest}")
                elif RANK[top] > RANK[folder]:
                    problems.append(f"{where}: {folder}/ includes {top}/{rest}, which stands above it")
    for server in ("room", "leaderboard", "ops"):
        for path in sources(os.path.join(ROOT, "server", server)):
            text = open(path, encoding="utf-8").read()
            for top, rest in INCLUDE.findall(text):
                if top in RANK and top not in ("platform", "rules"):
                    problems.append(f"{os.path.relpath(path, ROOT)}: a server includes {top}/{rest}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
