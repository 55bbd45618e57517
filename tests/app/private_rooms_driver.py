#!/usr/bin/env python3
"""Private rooms through the scenario driver against the real room server.

Several games (driver processes fed line by line) and one tambola-room-server whose timeline
runs a hundred times faster, so a round takes seconds: a room created, a wrong code, a join by
code from a second game, a full room, a round with and one without computer players, two rounds
in a row, and the host leaving (the other game's screen shows it is host now).

Usage: private_rooms_driver.py TAMBOLA ROOM_SERVER
"""

import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

TAMBOLA, SERVER = sys.argv[1], sys.argv[2]
DEADLINE_S = 120  # the longest wait on any one thing (a loaded machine)


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


class Game:
    """One game: commands and queries written to its driver, its JSON lines read back."""

    def __init__(self, name, port, folder, seed):
        self.name = name
        data = os.path.join(folder, name)
        os.mkdir(data)
        self.proc = subprocess.Popen(
            [TAMBOLA, "--headless", "--script", "/dev/stdin", "--data-dir", data,
             "--seed", str(seed), "--now", "2026-12-27T11:00:00Z",
             "--server", "127.0.0.1:%d" % port],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(data + ".log", "w"),
            text=True, bufsize=1,
            env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))

    def _line(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], DEADLINE_S)
        check(ready, "%s: the driver said nothing" % self.name)
        line = self.proc.stdout.readline()
        check(line, "%s: the driver ended" % self.name)
        return json.loads(line)

    def ask(self, query):
        self.proc.stdin.write(query + "\n")
        self.proc.stdin.flush()
        answer = self._line()
        check("error" not in answer, "%s: %s: %s" % (self.name, query, answer))
        return answer

    def do(self, *commands):
        for c in commands:
            self.proc.stdin.write(c + "\n")
            # A query after each command: an error line of the command comes before its answer.
            self.proc.stdin.write("screen\n")
            self.proc.stdin.flush()
            answer = self._line()
            check("error" not in answer, "%s: %s: %s" % (self.name, c, answer))

    def close_daily(self):
        """The daily bonus of a first game screen closed, when it is up (a join refused at once
        is back on the home screen, where there is none)."""
        if self.screen() == 3 and self.shows("daily_bonus_page"):
            # The network moves between commands: a refusal arriving now takes the game back
            # home, where the page and its close are gone; only a page still up must answer.
            self.proc.stdin.write("tap close_daily\nscreen\n")
            self.proc.stdin.flush()
            answer = self._line()
            if "error" in answer:
                self._line()  # the screen answer behind the error line
                check(self.screen() != 3 or not self.shows("daily_bonus_page"),
                      "%s: tap close_daily: %s" % (self.name, answer))

    def text(self, path):
        return self.ask("dump " + path)["text"]

    def shows(self, path):
        return self.ask("dump " + path)["visible"]

    def screen(self):
        return self.ask("screen")["screen"]

    def tap_at(self, path):
        at = self.ask("where " + path)
        check(at["visible"], "%s: %s does not show" % (self.name, path))
        self.do("tap-at %d %d" % (round(at["x"]), round(at["y"])))

    def until(self, what, test, others=()):
        """Lets the network and the clock move until test() holds."""
        end = time.time() + DEADLINE_S
        while True:
            for g in (self,) + tuple(others):
                # The clock keeps near real time: the server's heartbeats keep the seat.
                g.do("net 20", "advance 60")
            if test():
                return
            check(time.time() < end, "%s: never %s" % (self.name, what))

    def start_home(self):
        self.do("advance 3500", "tap select_profile_page.close_select_page")
        check(self.screen() == 2, self.name + ": no home screen")

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def start_server():
    proc = subprocess.Popen(
        [SERVER, "--port", "0", "--ops-port", "0", "--time-scale", "0.01", "--seed", "5",
         "--log-level", "info"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    end = time.time() + DEADLINE_S
    while time.time() < end:
        ready, _, _ = select.select([proc.stderr], [], [], 1)
        if not ready:
            continue
        line = proc.stderr.readline()
        m = re.search(r"listening on 127\.0\.0\.1 port (\d+)", line)
        if m:
            return proc, int(m.group(1))
    proc.kill()
    raise Failed("the room server did not start")


def join(game, code):
    game.tap_at("private_btn")
    for _ in range(6):
        game.tap_at("key_del")
    for ch in code:
        game.tap_at("key_" + ch)
    game.tap_at("join_room")
    game.close_daily()


def back_to_room(g, everyone):
    """PLAY AGAIN once the results answer: back on the room's waiting page. The clock keeps near
    real time, so the server's heartbeats keep the connection."""
    def ready():
        b = g.ask("dump game_summary.next_round")
        return b["visible"] and b["enabled"]
    g.until("PLAY AGAIN", ready, [o for o in everyone if o is not g])
    g.tap_at("game_summary.next_round")
    g.do("advance 100")
    check(g.shows("private_wait"), g.name + ": no waiting page after the round")


def set_bots(host, on):
    if (host.ask("dump host_row.bots.check")["look"] == 2) != on:
        host.tap_at("host_row.bots")


def play_round(host, players, bots):
    """The host starts with or without computer players; the round runs and ends; every game
    goes back to the room's waiting page by PLAY AGAIN."""
    everyone = (host,) + tuple(players)
    for g in everyone:
        g.tap_at("pick_1")
    host.until("all ready", lambda: host.text("seat_2.state_txt") == "READY", players)
    set_bots(host, bots)
    host.tap_at("host_row.start")
    for g in everyone:
        g.until("in the round", lambda g=g: g.ask("dump select_card_page")["visible"] is False,
                [o for o in everyone if o is not g])
    counted = int(host.text("how_many.players_txt"))
    check(counted == (5 if bots else len(everyone)),
          "%d players with bots %s" % (counted, bots))
    for g in everyone:
        # A round nobody won goes back by itself; one with a winner shows the results first.
        g.until("the round's end", lambda g=g: g.shows("game_summary") or g.shows("private_wait"),
                [o for o in everyone if o is not g])
    for g in everyone:
        if not g.shows("private_wait"):
            back_to_room(g, everyone)
    return counted


def main():
    folder = tempfile.mkdtemp()
    server, port = start_server()
    games = []
    try:
        asha = Game("asha", port, folder, 1)
        ravi = Game("ravi", port, folder, 2)
        meena = Game("meena", port, folder, 3)
        games = [asha, ravi, meena]
        for g in games:
            g.start_home()

        # Created: the code shows large, Asha is host.
        asha.tap_at("private_btn")
        asha.tap_at("create_room")
        asha.close_daily()
        asha.until("a code", lambda: len(asha.text("private_wait.code_txt")) == 7)
        code = asha.text("private_wait.code_txt").replace(" ", "")
        check(re.fullmatch(r"[ABCDEFGHJKMNPQRSTUVWXYZ23456789]{6}", code), "code " + code)
        check(asha.shows("host_row.start"), "the host has no START")

        # A wrong code: the server's no_room, in words, back on the page.
        wrong = "".join("ABCDEFGHJKMNPQRSTUVWXYZ23456789"[
            ("ABCDEFGHJKMNPQRSTUVWXYZ23456789".index(c) + 1) % 31] for c in code)
        join(ravi, wrong)
        ravi.until("refused", lambda: ravi.screen() == 2 and ravi.shows("private_page"))
        check(ravi.text("join_error") == "No room with that code", ravi.text("join_error"))

        # The right code from a second game: seated, waiting for the host.
        ravi.do("tap close_private")
        join(ravi, code)
        ravi.until("seated", lambda: ravi.text("wait_txt").startswith("Waiting for "), [asha])
        asha.until("two seated", lambda: asha.text("seats_label") == "PLAYERS  2/5", [ravi])

        # A round with computer players: the room is full while it runs.
        for g in (asha, ravi):
            g.tap_at("pick_1")
        asha.until("both ready", lambda: asha.text("seat_2.state_txt") == "READY", [ravi])
        set_bots(asha, True)
        asha.tap_at("host_row.start")
        for g, other in ((asha, ravi), (ravi, asha)):
            g.until("in the round", lambda g=g: not g.ask("dump select_card_page")["visible"],
                    [other])
        check(asha.text("how_many.players_txt") == "5", "computer players did not sit")
        join(meena, code)
        meena.until("refused", lambda: meena.screen() == 2 and meena.shows("private_page"))
        check(meena.text("join_error") == "That room is full", meena.text("join_error"))
        for g, other in ((asha, ravi), (ravi, asha)):
            g.until("the results", lambda g=g: g.shows("game_summary"), [other])
        for g in (asha, ravi):
            back_to_room(g, (asha, ravi))

        # The second round in a row, without computer players.
        play_round(asha, [ravi], bots=False)

        # The host leaves: Ravi is host now.
        asha.tap_at("leave_room")
        check(asha.screen() == 2, "asha is not home")
        ravi.until("host", lambda: ravi.shows("host_row.start"))
        check(ravi.text("status_txt") == "You are the host now", ravi.text("status_txt"))
        check(ravi.text("seats_label") == "PLAYERS  1/5", ravi.text("seats_label"))
        print("private rooms: all passed")
        return 0
    except Failed as f:
        print("FAILED:", f)
        for g in games:
            with open(os.path.join(folder, g.name + ".log")) as log:
                sys.stdout.write("".join("  %s: %s" % (g.name, l) for l in log
                                         if not l.startswith("leaderboard")))
        return 1
    finally:
        for g in games:
            g.close()
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
