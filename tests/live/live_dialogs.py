"""Live dialogs driven through a real pseudo-terminal: the screen shows the
panel, keys typed there act as a script's keys would (the same report),
and the terminal comes back as it was however the dialog ends.

Usage: live_dialogs.py QUORLINE_HOST SOURCE_DIR"""

import json
import os
import signal
import sys
import tempfile
import termios

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import PtySession, screen  # noqa: E402

HOST, SOURCE = sys.argv[1], sys.argv[2]
LINE = os.path.join(SOURCE, "examples", "line_fg.obj")
MORPH_BG = os.path.join(SOURCE, "examples", "morph_bg.obj")
HELP = "lists its keys)"
UP, DOWN, ESC = "\x1b[A", "\x1b[B", "\x1b"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def scripted_report(args, script, folder):
    """The report of the same run with the keys given as --dialog."""
    import subprocess
    path = os.path.join(folder, "scripted.json")
    subprocess.run([HOST, "run"] + args + ["--dialog", script,
                                           "--report", path],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(path) as f:
        return json.load(f)


def live(args, steps, folder):
    """Runs `args` live; each step sends keys and waits for a text. Returns
    the session (finished), its exit status and its report."""
    path = os.path.join(folder, "live.json")
    session = PtySession([HOST, "run"] + args + ["--report", path])
    session.expect(HELP)
    for keys, shows in steps:
        session.send(keys)
        if shows:
            session.expect(shows)
    status = session.finish()
    with open(path) as f:
        report = json.load(f)
    return session, status, report


def morph_ratio_typed(folder):
    args = ["EseLocalMrf", "--fg", LINE, "--bg", MORPH_BG]
    session = PtySession([HOST, "run"] + args +
                         ["--report", os.path.join(folder, "live.json")])
    session.expect(HELP)
    rows = screen(session.output)
    check(rows[0].strip() == "Ese LocalMrf", "morph: title row %r" % rows[0])
    # The percent control sits at x 5, y 0: the panel's first row.
    check(rows[2].startswith("|  Ratio [100 %"), "morph: control row %r" %
          rows[2])
    check(all(ECHO_OFF(session.modes())), "morph: the terminal is not raw")
    for keys, shows in [("\t", "key Tab: the dialog took it"),
                        ("3", "[3_"), ("0", "[30_"), ("\x7f", "[3_"),
                        ("5", "[35_")]:
        session.send(keys)
        session.expect(shows)
    session.send("\r")
    status = session.finish()
    text = session.output.decode("utf-8", "replace")
    check(status == 0, "morph: exit %s" % status)
    check("morph ratio 35 %" in text, "morph: summary lacks the ratio")
    with open(os.path.join(folder, "live.json")) as f:
        report = json.load(f)
    check(report == scripted_report(
        args, "key=Tab,key=3,key=0,key=Backspace,key=5,key=Enter", folder),
        "morph: the live report differs from the scripted one")
    session.close()


def ECHO_OFF(modes):
    return [not (modes & termios.ECHO), not (modes & termios.ICANON)]


def align_in_japanese(folder):
    args = ["Quorline", "--fg", LINE]
    session = PtySession([HOST, "run"] + args +
                         ["--report", os.path.join(folder, "live.json")])
    session.expect(HELP)
    first = session.output
    rows = screen(first)
    # The choice on the first row, the axis toggles on the second, the
    # value fields and the ghosted even spacing on the third, keep
    # selection on the fourth; labels as build 2800 reads them (CP932).
    check(rows[2].startswith("| [始点:] 終点:"), "align: choice row %r" %
          rows[2])
    check(rows[3].startswith("|  [ ] (j:1)X"), "align: toggles %r" % rows[3])
    check(rows[4].startswith("| [0 ") and "均等" in rows[4],
          "align: fields row %r" % rows[4])
    check(rows[5].startswith("|  [ ] 選択維持"), "align: keep row %r" %
          rows[5])
    check("\x1b[2m  均等".encode() in first,
          "align: the ghosted even spacing is not dimmed")
    # Each key, the status line it brings and a row of the screen after.
    for keys, status, row, shows in [
            ("7", "key 7: the dialog took it", 2, "ゼロ: [始終:]"),
            ("q", "key q: the dialog took it", 3, "|  [x] (j:1)X [ ]"),
            ("a", "key a: the dialog took it", 4, "[x]  均等"),
            (DOWN, "key Down: the host took it", 5, "|  [ ] 選択維持")]:
        session.send(keys)
        session.expect(status)
        session.expect(HELP)
        rows = screen(session.output)
        check(shows in rows[row], "align: after %r row %d is %r" %
              (keys, row, rows[row]))
    # Down gave the focus to the first control, keep selection, drawn in
    # reverse at its place.
    frame = session.output[session.output.rfind(b"\x1b[2J"):]
    check(b"\x1b[6;4H\x1b[7m[ ]" in frame, "align: the focus is not shown")
    check("\x1b[2m  均等".encode() not in session.output[len(first):],
          "align: even spacing still dimmed after start to end")
    session.send("\r")
    status = session.finish()
    check(status == 0, "align: exit %s" % status)
    check(b"edit kept" in session.output, "align: the edit was not kept")
    with open(os.path.join(folder, "live.json")) as f:
        report = json.load(f)
    check(report == scripted_report(
        args, "key=7,key=q,key=a,key=Down,key=Enter", folder),
        "align: the live report differs from the scripted one")
    session.close()


def esc_cancels_and_restores(folder):
    session = PtySession([HOST, "run", "EseLocalMrf", "--fg", LINE,
                          "--bg", MORPH_BG])
    before = session.initial_modes
    session.expect(HELP)
    check(all(ECHO_OFF(session.modes())), "esc: the terminal is not raw")
    session.send(UP)
    session.expect("key Up: the host took it")
    session.send(ESC)
    status = session.finish()
    check(status == 1, "esc: exit %s, not 1" % status)
    check(session.modes() == before, "esc: the terminal was not restored "
          "(modes %o, before %o)" % (session.modes(), before))
    check(b"\x1b[?1049l" in session.output, "esc: the screen was not left")
    check(b"cancelled" in session.output, "esc: no cancel in the summary")
    session.close()


def signal_restores(number):
    session = PtySession([HOST, "run", "Quorline", "--fg", LINE])
    before = session.initial_modes
    session.expect(HELP)
    check(all(ECHO_OFF(session.modes())), "signal: the terminal is not raw")
    session.proc.send_signal(number)
    status = session.finish()
    check(status == -number, "signal %d: status %s" % (number, status))
    check(session.modes() == before,
          "signal %d: the terminal was not restored (modes %o, before %o)" %
          (number, session.modes(), before))
    check(session.output.endswith(b"\x1b[?1049l"),
          "signal %d: the screen was not left" % number)
    session.close()


with tempfile.TemporaryDirectory() as folder:
    morph_ratio_typed(folder)
    align_in_japanese(folder)
    esc_cancels_and_restores(folder)
    signal_restores(signal.SIGTERM)
    signal_restores(signal.SIGINT)

if failures:
    sys.exit("%d failure(s)" % len(failures))
print("ok: live dialogs draw the panel, take the keys and give the terminal back")
