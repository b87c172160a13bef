"""Dates and amounts typed as a bookkeeper types them, into the real program under a real X server, with no
window manager and with one (openbox): the binary in a fresh working folder, seen and driven only from
outside with xdotool.

Checked: a whole date typed into a date field reached with Tab or Shift+Tab is the date the field holds (the
voucher list's end date after Tab, Tab, Shift+Tab; the voucher's date after Shift+Tab from its time), read
back from the field through the clipboard; an amount with a decimal comma and a text that is no number,
typed into the voucher's debit, each bring the program's message dialog. Run under xvfb-run:
    typed_entry.py --binary BUILD/vorlix --out FOLDER [--window-manager openbox]
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from xsession import keys, xdotool  # noqa: E402

MAIN = "^會計系統"
LIST = "^傳票列表"
VOUCHER = "^傳票( —|$)"
MESSAGE = "^信息"


class Failure(Exception):
    pass


def type_keys(win, text):
    """The text typed key by key into whatever holds the focus in the window."""
    xsession.focus(win)
    xdotool("type", "--delay", "40", "--clearmodifiers", text)
    time.sleep(0.3)


def expect_field(win, wanted, what, log):
    held = xsession.field_text(win)
    if held != wanted:
        raise Failure("%s: the field holds %r, not %r" % (what, held, wanted))
    log("  checked: %s: the field holds %s" % (what, wanted))


def expect_message(program, out, name, what, log):
    """The program's message dialog shows; its picture is kept and Enter closes it."""
    try:
        message = program.wait_window(MESSAGE, 10.0)
    except xsession.Timeout:
        raise Failure("%s: no message" % what)
    xsession.screenshot(message, os.path.join(out, name + ".png"))
    keys(message, "Return")
    program.wait_gone(MESSAGE)
    log("  checked: %s: the message dialog showed (%s.png)" % (what, name))


def run(args, log):
    program = xsession.start_fresh(args.binary, args.out, "Typed")
    try:
        main = program.wait_window(MAIN, 60.0)

        # The voucher list opens on its start date: Tab, Tab, Shift+Tab come back into its end date.
        keys(main, "F4")
        listing = program.wait_window(LIST)
        keys(listing, "Tab", "Tab", "shift+Tab")
        type_keys(listing, "20250301")
        keys(listing, "Tab", "shift+Tab")
        expect_field(listing, "2025/03/01", "the list's end date, typed after Tab, Tab, Shift+Tab", log)
        xsession.screenshot(listing, os.path.join(args.out, "list.png"))
        keys(listing, "Escape")
        program.wait_gone(LIST)

        # The voucher opens on its date; Tab goes to the time, Shift+Tab back into the date.
        keys(main, "F3")
        voucher = program.wait_window(VOUCHER)
        keys(voucher, "Tab", "shift+Tab")
        type_keys(voucher, "20240315")
        keys(voucher, "Tab", "shift+Tab")
        expect_field(voucher, "2024/03/15", "the voucher's date, typed after Shift+Tab", log)

        # Into the lines: the time, the remark, the first account code; Enter twice reaches the debit.
        keys(voucher, "Tab", "Tab", "Tab")
        type_keys(voucher, "1111")
        keys(voucher, "Return", "Return")
        type_keys(voucher, "12,50")
        keys(voucher, "Return")
        expect_message(program, args.out, "decimal_comma", "12,50 as the debit", log)
        keys(voucher, "ctrl+a")
        type_keys(voucher, "NaN")
        keys(voucher, "Return")
        expect_message(program, args.out, "nan", "NaN as the debit", log)
        xsession.screenshot(voucher, os.path.join(args.out, "voucher.png"))
    finally:
        program.kill()


def main():
    xsession.run_checks("typed_entry.py", "typed.log", run, (Failure,))


if __name__ == "__main__":
    main()
