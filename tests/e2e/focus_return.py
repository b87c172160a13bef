"""The keyboard comes back to the window that opened a dialog once the dialog closes, under a real X server
with no window manager and with one (openbox): the real binary in a fresh working folder, seen and driven
only from outside with xdotool.

Checked after each close, without giving any window the focus first: the X input focus is on the opener, and a
key pressed then reaches it (Esc closes the picture dialog that opened the file chooser). The dialogs: the
platform's file chooser (from the voucher form's picture dialog), the picture dialog itself and the shared
message dialog. Run under xvfb-run:
    focus_return.py --binary BUILD/vorlix --out FOLDER [--window-manager openbox]
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from xsession import click, keys, xdotool  # noqa: E402

MAIN = "^會計系統"
VOUCHER = "^傳票"
PICTURE = "^咭片圖案"        # the picture dialog; its file chooser carries the same title
MESSAGE = "^信息"


class Failure(Exception):
    pass


def geometry(win):
    """(width, height) of a window."""
    out = xdotool("getwindowgeometry", "--shell", win)
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def titled(program, pattern):
    return [win for win, title in program.windows() if re.search(pattern, title)]


def wait_count(program, pattern, count, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        wins = titled(program, pattern)
        if len(wins) >= count:
            time.sleep(0.5)
            return wins[-1]
        time.sleep(0.05)
    raise Failure("no %d windows titled /%s/ within %.0f s" % (count, pattern, timeout))


def focus_on(program, win, what, log, timeout=5.0):
    """Waits for the X input focus to rest on `win` (or a window inside it); fails naming where it is."""
    end = time.monotonic() + timeout
    while True:
        focused = xdotool("getwindowfocus", "-f", check=False).strip()
        if focused == win:
            log("  checked: %s: the keyboard is back on %s" % (what, xdotool("getwindowname", win).strip()))
            return
        if time.monotonic() >= end:
            name = xdotool("getwindowname", focused, check=False).strip() if focused else ""
            raise Failure("%s: the keyboard is on window %s %r, not on %s %r" % (
                what, focused or "(none)", name, win, xdotool("getwindowname", win, check=False).strip()))
        time.sleep(0.1)


def run(args, log):
    program = xsession.start_fresh(args.binary, args.out, "Focus")
    try:
        main = program.wait_window(MAIN, 60.0)
        keys(main, "F3")
        form = program.wait_window(VOUCHER)
        keys(form, "ctrl+s")          # the picture panel shows beside the account tabs
        time.sleep(0.5)
        width, _ = geometry(form)
        click(form, width - 124, 170)
        dialog = program.wait_window(PICTURE)
        _, height = geometry(dialog)
        click(dialog, 196, height - 30)   # "選擇" in the row of buttons at the bottom: the file chooser
        chooser = wait_count(program, PICTURE, 2)
        xsession.screenshot(chooser, os.path.join(args.out, "chooser.png"))
        keys(chooser, "Escape")
        end = time.monotonic() + 10
        while len(titled(program, PICTURE)) > 1 and time.monotonic() < end:
            time.sleep(0.05)
        focus_on(program, dialog, "the file chooser closed", log)
        # A key pressed now, with no window given the focus, reaches the picture dialog: Esc closes it.
        xdotool("key", "Escape")
        program.wait_gone(PICTURE)
        log("  checked: Esc pressed after the chooser closed reached the picture dialog, which closed")
        focus_on(program, form, "the picture dialog closed", log)

        # F5 on an empty voucher says there is nothing to store as a template, in the shared message dialog;
        # its OK gives the keyboard back to the form.
        keys(form, "F5")
        message = program.wait_window(MESSAGE)
        xsession.screenshot(message, os.path.join(args.out, "message.png"))
        xdotool("key", "Return")      # its focused OK button
        program.wait_gone(MESSAGE)
        focus_on(program, form, "the message closed", log)
    finally:
        program.kill()


def main():
    xsession.run_checks("focus_return.py", "focus.log", run, (Failure,))


if __name__ == "__main__":
    main()
