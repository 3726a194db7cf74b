"""A program run on a pseudo-terminal of its own: keys are written to it,
the screen it draws is read back, and the terminal's modes can be looked
at while it runs and after it ends. Python's standard library only."""

import os
import select
import struct
import subprocess
import termios
import time
import fcntl


class PtySession:
    def __init__(self, argv, rows=30, cols=120, cwd=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ,
                    struct.pack("HHHH", rows, cols, 0, 0))
        # Read before the program starts: it may change them at once.
        self.initial_modes = termios.tcgetattr(self.master)[3]
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave,
                                     stderr=slave, cwd=cwd,
                                     start_new_session=True)
        os.close(slave)
        self.output = b""
        self.mark = 0  # where the next expect() starts looking

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:  # the other side is closed
            return None
        if not data:
            return None
        self.output += data
        return True

    def expect(self, text, timeout=20):
        """Waits until `text` (bytes or str) appears after the mark."""
        if isinstance(text, str):
            text = text.encode()
        deadline = time.monotonic() + timeout
        while True:
            found = self.output.find(text, self.mark)
            if found >= 0:
                self.mark = found + len(text)
                return
            left = deadline - time.monotonic()
            if left <= 0 or self._read(left) is None:
                raise AssertionError("never saw %r; the screen so far:\n%s" %
                                     (text, self.output[-3000:].decode(
                                         "utf-8", "replace")))

    def send(self, keys):
        if isinstance(keys, str):
            keys = keys.encode()
        os.write(self.master, keys)

    def modes(self):
        """The terminal's local modes (ECHO, ICANON, ...) as it has them."""
        return termios.tcgetattr(self.master)[3]

    def finish(self, timeout=30):
        """Reads to the end; returns the exit status (-N for signal N)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._read(deadline - time.monotonic()) is None:
                break
        status = self.proc.wait(timeout=max(1, deadline - time.monotonic()))
        return status

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


def screen(output, rows=30, cols=120):
    """The last frame drawn, as text rows: reads cursor moves, clears and
    text, and skips colours and modes. A wide (CJK) character takes two
    cells, the second left empty."""
    import re
    text = output.decode("utf-8", "replace")
    start = text.rfind("\x1b[2J")
    text = text[start + 4:] if start >= 0 else text
    grid = [[" "] * cols for _ in range(rows)]
    row = col = 0
    for token in re.findall(r"\x1b\[[0-9;?]*[A-Za-z]|[^\x1b]", text):
        if token.startswith("\x1b"):
            if token.endswith("H"):
                parts = (token[2:-1] or "1;1").split(";")
                row, col = int(parts[0]) - 1, int(parts[1]) - 1
            continue
        if token in "\r\n":
            continue
        wide = 0x1100 <= ord(token) and (0x2E80 <= ord(token) <= 0xFFEF)
        if 0 <= row < rows and 0 <= col < cols:
            grid[row][col] = token
            if wide and col + 1 < cols:
                grid[row][col + 1] = ""
        col += 2 if wide else 1
    return ["".join(cells).rstrip() for cells in grid]
