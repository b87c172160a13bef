"""The keyboard comes back to the window that opened a dialog once the dialog closes, under a real X server
with no window manager and with one (openbox): the real binary in a fresh working folder, seen and driven
only from outside with xdotool.

Checked after each close, without giving any window the focus first: the X input focus is on the opener, and a
key pressed then reaches it (Esc closes the picture dialog that opened the file chooser). The dialogs: the
platform's file chooser (from the voucher form's picture dialog), the picture dialog itself and the shared
message dialog; then two dialogs in a row, each closed by a key, the second opened as the first closes: the
template name prompt and the message that reports the template saved (F6 then reaches the voucher form), and
the closing's question and its "結帳完成" message (Esc then closes the closing form). Run under xvfb-run:
    focus_return.py --binary BUILD/vorlix --out FOLDER [--window-manager openbox]
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from xsession import click, keys, type_text, xdotool  # noqa: E402

MAIN = "^會計系統"
VOUCHER = "^傳票"
PICTURE = "^咭片圖案"        # the picture dialog; its file chooser carries the same title
MESSAGE = "^信息"
INPUT = "^輸入字串"          # the shared text prompt
CLOSING = "^結帳( —|$)"      # the closing form (F8 on the main window)
TEMPLATE_NAME = "focus"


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


def type_line(form, code, debit):
    """A line typed at the code cell: the code, Enter to the description (filled from the account), Enter to
    the debit, then the amount typed there, or Enter on to the credit, which keeps the proposed balance."""
    type_text(form, code)
    keys(form, "Return", "Return")
    if debit is not None:
        keys(form, "ctrl+a")
        type_text(form, debit)
        keys(form, "Return")
    else:
        keys(form, "Return", "Return")


def template_then_message(program, form, log, out):
    """F5 on a balanced voucher asks the template's name; Enter in the prompt stores it and the message that
    says so opens at once; Enter closes that message. The keyboard is then the voucher form's: F6, pressed
    with no window given the focus, asks whether to drop the entry for a template."""
    keys(form, "Tab", "Tab", "Tab")    # from the date through the time and the remark to the first code cell
    type_line(form, "8200", "10")
    type_line(form, "1210", None)
    keys(form, "F5")
    prompt = program.wait_window(INPUT)
    type_text(prompt, TEMPLATE_NAME)
    xdotool("key", "Return")
    program.wait_gone(INPUT)
    message = program.wait_window(MESSAGE)
    xsession.screenshot(message, os.path.join(out, "template-saved.png"))
    xdotool("key", "Return")
    program.wait_gone(MESSAGE)
    focus_on(program, form, "the name prompt, then the message closed", log)
    xdotool("key", "F6")
    program.wait_window(MESSAGE, 10.0)
    log("  checked: F6 pressed after the two dialogs reached the voucher form: it asks whether to drop the entry")
    xdotool("key", "Escape")          # no
    program.wait_gone(MESSAGE)
    focus_on(program, form, "the question closed", log)
    # Esc closes the form (after a question whether to drop the entry, if it asks one: yes, F4).
    xdotool("key", "Escape")
    end = time.monotonic() + 10
    while program.find(VOUCHER) and not program.find(MESSAGE) and time.monotonic() < end:
        time.sleep(0.05)
    if program.find(MESSAGE):
        xdotool("key", "F4")
    program.wait_gone(VOUCHER)


def question_then_message(program, main, log, out):
    """F4 on the closing form asks its question; F4 answers yes, the books are closed and the "結帳完成"
    message opens at once; Enter closes it. The keyboard is then the closing form's: Esc, pressed with no
    window given the focus, closes it."""
    keys(main, "F8")
    closing = program.wait_window(CLOSING)
    keys(closing, "F4")
    question = program.wait_window(MESSAGE)
    xdotool("key", "F4")
    end = time.monotonic() + 20
    while question in [w for w, _ in program.windows()] and time.monotonic() < end:
        time.sleep(0.05)
    message = program.wait_window(MESSAGE)
    xsession.screenshot(message, os.path.join(out, "closing-done.png"))
    xdotool("key", "Return")
    program.wait_gone(MESSAGE)
    focus_on(program, closing, "the closing's question, then its message closed", log)
    xdotool("key", "Escape")
    program.wait_gone(CLOSING)
    log("  checked: Esc pressed after the two dialogs reached the closing form, which closed")
    focus_on(program, main, "the closing form closed", log)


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

        template_then_message(program, form, log, args.out)
        question_then_message(program, main, log, args.out)
    finally:
        program.kill()


def main():
    xsession.run_checks("focus_return.py", "focus.log", run, (Failure,))


if __name__ == "__main__":
    main()
