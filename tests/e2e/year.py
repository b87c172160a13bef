#!/usr/bin/env python3
"""A bookkeeper's year with the real program under a real X server.

The binary runs under Xvfb with Qt's xcb platform in a fresh working folder (with db/) and private
XDG_RUNTIME_DIR and XDG_CONFIG_HOME. It is driven only through its windows: found by title with xdotool, fed
real key, text and click events. Each named step is checked from outside with tools that share no code with
the program: the books file with tools/orvcheck.py --strict, the engine's integrity tool and a record dump read
from the file (books_dump.py), in which every voucher must balance to the cent and hold what was typed;
the reports' PDFs with pdftotext, their workbooks with python3-xlrd and their CSV with Python's csv, every
figure recomputed from the dump; the analysis chart's PDF with pdfinfo, pdfimages and ImageMagick; the language workbooks with python3-xlrd; stored password hashes with
Python's crypt; a voucher's picture with ImageMagick; the test point-of-sale server's record of
confirmations; backup archives with tools/obf_archive.py. Every visible window is photographed at each step (test output), and the log names each step and each
check.

usage: year.py --binary VORLIX --source SRC --build BUILD [--out DIR]
               [--wrong-figure NAME] [--skip-step NAME] [--expect-failure-at STEP] [--stop-after STEP] [--short]

--wrong-figure NAME   makes one expected figure wrong on purpose (one of FIGURES below);
--skip-step NAME      leaves a step out;
--stop-after STEP     ends the run after that step (working on one step);
--short               only the short path: steps 1, 3, 5 and 9 (what `make test` runs);
--expect-failure-at STEP   passes only when the run fails, and fails at that step: how the broken runs show
                      that the scenario notices a misbehaving program.
Exit status 0 when every step passed (or, with --expect-failure-at, when the run failed at that step).
"""
import argparse
import warnings
with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import crypt
import datetime
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import books_dump  # noqa: E402
import xlrd  # noqa: E402
import xsession  # noqa: E402
from xsession import Program, Timeout, click, focus, keys, keys_to_focus, type_text  # noqa: E402

NAME = "帳簿 2024"
MAIN = "^會計系統"          # the main window's caption, "會計系統 (總帳版)"
LOGIN = "^ 輸入密碼"         # the login prompt
PASSWORD_FORM = "^ 更改密碼"  # the password dialog
MESSAGE = "^信息"            # a message or a yes/no question of the shared dialogs
WARNING = "^警告信息"         # the shared warning that asks before something cannot be undone
MENU = "^%s$" % NAME        # an open menu: a window of its own, titled with the program's name alone
WINDOW_NAMES = [(MAIN, "main"), (LOGIN, "login"), (PASSWORD_FORM, "password"), (MESSAGE, "message"),
                (WARNING, "warning"), ("^科目表設定", "chart"), ("^傳票", "voucher"), ("^ 系統備份", "backup")]

# Places inside the shared message dialog (889 x 254): the centre of its Yes and No buttons, and of the one
# confirming button of a message.
YES_BUTTON, NO_BUTTON, OK_BUTTON = (347, 195), (541, 195), (435, 195)

PASSWORD = "Ledger-2024"
WRONG_PASSWORD = "ledger-2024"   # differs only in case: a login must not fold case
NEXT_PASSWORD = "Ledger-2025"

# Figures the scenario expects of the program; --wrong-figure adds one to any of them.
FIGURES = {
    "schema version of new books": 23,
    "next voucher number": 1,
    "rotation slots of the backups": 3,
    "decimals of amounts": 2,
    "voucher list size": 1000,
}


class StepFailure(Exception):
    def __init__(self, step, message):
        super().__init__("step %s failed: %s" % (step, message))
        self.step = step
        self.message = message


class Year:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        if os.path.isdir(self.out) and os.listdir(self.out):
            # Only the output of an earlier run is cleared, never a folder that holds something else.
            if not os.path.isfile(os.path.join(self.out, "year.log")):
                sys.exit("year.py: %s is not empty and holds no earlier run; choose another --out" % self.out)
            shutil.rmtree(self.out)
        os.makedirs(self.out)
        home = os.path.join(self.out, "home")
        self.work = os.path.join(home, NAME)
        os.makedirs(os.path.join(self.work, "db"))
        runtime = os.path.join(home, "run")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
                        QT_QPA_PLATFORM="xcb", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.books = os.path.join(self.work, "db", NAME + ".orv")
        self.logfile = open(os.path.join(self.out, "year.log"), "w", encoding="utf-8")
        self.program = None
        self.step = None
        self.shots = 0
        self.starts = 0
        self.began = time.monotonic()
        self.opening = {}            # the opening voucher's lines, {account code: cents}
        self.extra_vouchers = []     # vouchers a later step added: [(remark, [(code, cents)])]
        self.ran = set()             # the steps that passed

    # ---- the log and checks ----

    def log(self, text):
        text = "%6.1f %s" % (time.monotonic() - self.began, text)
        print(text, flush=True)
        self.logfile.write(text + "\n")
        self.logfile.flush()

    def check(self, condition, how, detail=""):
        if not condition:
            raise StepFailure(self.step, "%s%s" % (how, (" [found: %s]" % detail) if detail else ""))
        self.log("  checked: %s" % how)

    def figure(self, name):
        return FIGURES[name] + (1 if self.args.wrong_figure == name else 0)

    def shoot_screen(self, moment):
        """A picture of the whole screen: menus are windows of their own, drawn over their owner."""
        self.shots += 1
        name = "%02d-%s-%s-screen.png" % (self.shots, self.step, moment)
        xsession.screenshot_screen(os.path.join(self.out, name))
        self.log("  picture: %s" % name)

    def shoot(self, moment):
        """A picture of each visible window of the program, kept as test output."""
        if self.program is None or not self.program.alive():
            return
        for win, title in self.program.windows():
            self.shots += 1
            name = "%02d-%s-%s-%s.png" % (self.shots, self.step, moment, xsession.slug(title, WINDOW_NAMES))
            try:
                xsession.screenshot(win, os.path.join(self.out, name))
                self.log("  picture: %s (%s)" % (name, title))
            except subprocess.CalledProcessError as e:
                self.log("  picture of %s not taken: %s" % (title, e.stderr.decode(errors="replace").strip()))
            except RuntimeError as e:
                # The window went away between the listing and its picture (a chooser closing).
                self.log("  picture of %s not taken: %s" % (title, str(e).splitlines()[0]))

    # ---- the program ----

    def start(self):
        if self.program is not None and self.program.alive():
            self.log("  the program started before still runs (pid %d)" % self.program.pid)
        self.starts += 1
        err = os.path.join(self.out, "vorlix-%d.stderr" % self.starts)
        self.program = Program(self.args.binary, self.work, self.env, err)
        self.log("  started the program (pid %d, standard error in %s)" % (self.program.pid, os.path.basename(err)))
        return self.program

    def wait(self, pattern, timeout=20.0):
        try:
            return self.program.wait_window(pattern, timeout)
        except Timeout as e:
            raise StepFailure(self.step, str(e))

    def gone(self, pattern, timeout=10.0):
        try:
            self.program.wait_gone(pattern, timeout)
        except Timeout as e:
            raise StepFailure(self.step, str(e))

    def answer_message(self, button, moment, why=None):
        """Waits for the shared message dialog, photographs it and clicks one of its buttons; with why, its
        showing is one of the step's checks."""
        if why is None:
            win = self.wait(MESSAGE)
        else:
            try:
                win = self.program.wait_window(MESSAGE, 20.0)
            except Timeout as e:
                raise StepFailure(self.step, "%s: %s" % (why, e))
            self.log("  checked: %s" % why)
        self.shoot(moment)
        click(win, *button)
        self.gone(MESSAGE)

    def close_through_question(self):
        """F12 on the main window, Yes to the close question; the program must end with exit code 0."""
        main = self.wait(MAIN)
        keys(main, "F12")
        self.answer_message(YES_BUTTON, "close-question")
        try:
            code = self.program.wait_exit(30)
        except Timeout as e:
            raise StepFailure(self.step, str(e))
        self.check(code == 0, "the program ended with exit code 0 after Yes to the close question", str(code))

    def menu_command(self, menu_key, item_key, picture=None):
        """Alt+<menu_key> on the main window, then <item_key> in the menu once it is open."""
        main = self.wait(MAIN)
        keys(main, "alt+" + menu_key)
        self.wait(MENU, 10.0)
        if picture:
            self.shoot_screen(picture)
        keys_to_focus(item_key)

    def password_form(self, picture=None):
        """The password dialog, opened through "系統 (&S)", "登入密碼設定 (&P)"."""
        self.menu_command("s", "p", picture)
        return self.wait(PASSWORD_FORM)

    def fill_password_form(self, form, *texts, confirm=True):
        """Each text typed into the next field of the dialog; Enter moves on and, after the last, confirms."""
        for i, text in enumerate(texts):
            type_text(form, text, expect=False)   # a password field gives nothing to copy
            if i + 1 < len(texts) or confirm:
                keys(form, "Return")

    def login(self, password):
        win = self.wait(LOGIN)
        keys(win, "ctrl+a", "BackSpace")
        type_text(win, password, expect=False)   # a password field gives nothing to copy
        keys(win, "Return")

    # ---- outside checks of the files ----

    def check_file(self):
        """The file after a clean close: sound to both checkers, with no space leaked."""
        result = subprocess.run([sys.executable, os.path.join(self.args.source, "tools", "orvcheck.py"), self.books,
                                 "--strict"], capture_output=True, text=True)
        self.check(result.returncode == 0, "orvcheck.py --strict finds the books file sound",
                   result.stdout + result.stderr)
        integrity = os.path.join(self.args.build, "tests", "orvex_integrity")
        result = subprocess.run([integrity, self.books], capture_output=True, text=True)
        self.check(result.returncode == 0, "the engine's integrity tool finds the books file sound (%s)"
                   % result.stdout.strip(), result.stdout + result.stderr)

    def check_crashed_file(self):
        """The file as a kill left it: sound as far as recovery relies on it (space of the cut transaction may
        still be marked taken; the next clean close gives it back)."""
        result = subprocess.run([sys.executable, os.path.join(self.args.source, "tools", "orvcheck.py"), self.books],
                                capture_output=True, text=True)
        self.check(result.returncode == 0, "orvcheck.py finds the file left by the kill sound", result.stdout)
        integrity = os.path.join(self.args.build, "tests", "orvex_integrity")
        result = subprocess.run([integrity, self.books, "--committed"], capture_output=True, text=True)
        self.check(result.returncode == 0, "the engine's integrity tool finds its committed state sound",
                   result.stdout + result.stderr)

    def digest(self):
        with open(self.books, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def dump(self):
        try:
            return books_dump.dump(self.books, self.args.source)
        except (OSError, books_dump.DumpError) as e:
            raise StepFailure(self.step, "the record dump failed: %s" % e)

    def dump_when(self, condition, timeout=30.0):
        """The record dump, taken again until condition(tables) holds (what the program was told to store has
        reached the file, however loaded the machine) or the time is up; the last dump either way, for the
        checks that follow to judge. A dump taken while a commit is being written may fail: it is taken again."""
        end = time.monotonic() + timeout
        while True:
            try:
                tables = books_dump.dump(self.books, self.args.source)
                if condition(tables) or time.monotonic() >= end:
                    return tables
            except (OSError, books_dump.DumpError):
                if time.monotonic() >= end:
                    return self.dump()
            time.sleep(0.2)

    def single(self, tables, name):
        rows = tables.get(name, [])
        self.check(len(rows) == 1, "the books hold exactly one %s record" % name, str(len(rows)))
        return rows[0]

    def check_workbook(self, form, expected):
        """The form's language workbook read with xlrd: each named row (a component, or "STRING" key) holds
        the expected caption."""
        path = os.path.join(self.work, "lang", form + ".xls")
        try:
            sheet = xlrd.open_workbook(path).sheet_by_index(0)
        except Exception as e:  # xlrd raises its own error types for a damaged file
            raise StepFailure(self.step, "xlrd cannot read %s: %s" % (path, e))
        found = {}
        for r in range(sheet.nrows):
            row = [str(c.value) for c in sheet.row(r)]
            if len(row) >= 4:
                found.setdefault("key " + row[1] if row[0] == "STRING" else row[1], row[3])
        wrong = {name: found.get(name) for name, text in expected.items() if found.get(name) != text}
        self.check(not wrong, "xlrd reads lang/%s.xls: %s" % (form, ", ".join("%s %s" % i for i in expected.items())),
                   str(wrong))


# ---- the steps of the year, in order ----

# Each step has its place in the year: a step of a later capability (vouchers at 3, reports at 5, closing at 6,
# backup and restore at 7, sales import at 8, each fault beside the work it interrupts) takes the number of its
# place and runs on the books the steps before it left.
STEPS = []


# The short path that `make test` runs: the first start, the vouchers, the reports and the close.
SHORT_PATH = ("1-", "3", "5", "9")


def step(place, name, description):
    def register(function):
        STEPS.append((place, name, description, function))
        STEPS.sort(key=lambda s: s[0])
        return function
    return register


def stamp(day):
    """The books' date stamp of a day at 00:00: days since 1899-12-30."""
    return float((day - datetime.date(1899, 12, 30)).days)


@step(1.0, "1-first-start", "first start in an empty folder with db/: new books, the default chart, the main window")
def first_start(y):
    today = datetime.date.today()
    y.start()
    y.wait(MAIN)
    y.check(os.path.isfile(y.books), "db/%s.orv was created" % NAME)
    y.check(y.program.find(LOGIN) is None, "new books ask for no password")
    y.shoot("main-window")
    tables = y.dump()
    config = y.single(tables, "Config")
    y.check(config["version"] == y.figure("schema version of new books"),
            "Config.version is %d" % y.figure("schema version of new books"), str(config["version"]))
    y.check(config["password"] == b"", "no login password is stored", repr(config["password"]))
    y.check(config["totalBackup"] == y.figure("rotation slots of the backups") and config["everyday"],
            "daily backups on, %d rotation slots" % y.figure("rotation slots of the backups"),
            "%s, %s" % (config["everyday"], config["totalBackup"]))
    value = y.single(tables, "AccValue")
    y.check(value["generalLedger"] == y.figure("next voucher number"),
            "the next voucher number is %d" % y.figure("next voucher number"), str(value["generalLedger"]))
    begin = stamp(datetime.date(today.year - 1, 4, 1))
    y.check(value["beginDate.stamp"] == begin, "the books begin on 1 April of last year (stamp %.0f)" % begin,
            str(value["beginDate.stamp"]))
    y.check(value["dec_len"] == y.figure("decimals of amounts") and value["listCount"] == y.figure("voucher list size"),
            "amounts have %d decimals, the voucher list shows %d" % (y.figure("decimals of amounts"),
                                                                     y.figure("voucher list size")),
            "%s, %s" % (value["dec_len"], value["listCount"]))
    accounts = {a["accCode"]: a for a in tables.get("AccCat", [])}
    roots = [code for code in range(1000, 9000, 1000) if code in accounts and accounts[code]["type"] == code // 1000]
    y.check(len(roots) == 8, "the chart holds the eight root accounts 1000 to 8000 of categories 1 to 8",
            str(roots))
    y.check(all(a["chinese"] for a in accounts.values()), "every account of the chart has a name")
    y.check(tables.get("GeneralLedger", []) == [], "the new books hold no voucher")
    y.log("  the chart holds %d accounts" % len(accounts))


@step(2.1, "2a-set-login-password", "a login password set through the password form; the change confirmed")
def set_login_password(y):
    form = y.password_form("system-menu")
    y.shoot("password-form")
    # New books have no password: the form asks for the new one twice.
    y.fill_password_form(form, PASSWORD, PASSWORD, confirm=False)
    y.shoot("password-typed")
    keys(form, "Return")
    y.gone(PASSWORD_FORM)
    y.answer_message(OK_BUTTON, "password-changed")
    config = y.single(y.dump(), "Config")
    stored = config["password"].decode("ascii", "replace")
    y.check(stored.startswith("$y$"), "Config.password holds a yescrypt hash, not the clear text", stored[:8])
    y.check(crypt.crypt(PASSWORD, stored) == stored, "Python's crypt verifies the stored hash against the password")
    y.check(crypt.crypt(WRONG_PASSWORD, stored) != stored, "the stored hash refuses the other password")
    y.close_through_question()
    y.check_file()


@step(2.2, "2b-login-refuses-wrong-password", "restart: leaving the login prompt changes nothing; a wrong password is "
                                         "refused with its message")
def login_refuses_wrong_password(y):
    # Leaving the prompt (Esc, its close box) ends the program at once: no close question, nothing written.
    before = y.digest()
    y.start()
    login = y.wait(LOGIN)
    y.shoot("login-prompt-to-leave")
    keys(login, "Escape")
    try:
        code = y.program.wait_exit(20)
    except Timeout as e:
        raise StepFailure(y.step, "Esc on the login prompt: %s; visible: %s" % (e, [t for _, t in y.program.windows()]))
    y.check(code == 0, "Esc on the login prompt ends the program with exit code 0, asking nothing", str(code))
    y.check(y.digest() == before, "the books file is byte for byte as before (sha256)")
    y.start()
    login = y.wait(LOGIN)
    # A close request that reaches a window the toolkit is still mapping can go unseen, as a user's click on a
    # window still drawing itself does; as that user would, click again when nothing happened.
    code = None
    for _ in range(4):
        xsession.close_box(login)
        try:
            code = y.program.wait_exit(5)
            break
        except Timeout:
            continue
    if code is None:
        raise StepFailure(y.step, "the login prompt's close box: the program did not end within 20 s of four clicks")
    y.check(code == 0, "the login prompt's close box ends the program with exit code 0", str(code))
    y.check(y.digest() == before, "the books file is still byte for byte as before (sha256)")

    y.start()
    y.wait(MAIN)
    y.wait(LOGIN)
    y.shoot("login-prompt")
    y.login(WRONG_PASSWORD)
    y.answer_message(OK_BUTTON, "wrong-password", "a message answers the wrong password")
    y.wait(LOGIN)
    y.check(y.program.find(LOGIN) is not None, "the login prompt is shown again after the message")
    y.check("books open" not in y.program.stderr_text(), "the books did not finish starting")
    y.login(WRONG_PASSWORD)
    y.answer_message(OK_BUTTON, "wrong-password-again", "the same wrong text is refused again")
    y.wait(LOGIN)


@step(2.3, "2c-login-accepts-right-password", "the right password opens the main window")
def login_accepts_right_password(y):
    y.login(PASSWORD)
    y.gone(LOGIN)
    y.wait(MAIN)
    time.sleep(0.5)
    y.check(y.program.alive() and y.program.find(MESSAGE) is None and y.program.find(LOGIN) is None,
            "the right password closes the prompt with no message; the main window stays")
    y.shoot("after-login")


@step(2.9, "fault-kill-9", "kill -9 with an unconfirmed password change and again right after a confirmed one; "
                      "each next start opens the books as of the last commit")
def kill_nine(y):
    # Killed while the password dialog holds a new password not yet confirmed: nothing of it is stored.
    before = y.single(y.dump(), "Config")["password"]
    form = y.password_form()
    y.fill_password_form(form, PASSWORD, NEXT_PASSWORD, NEXT_PASSWORD, confirm=False)
    y.shoot("before-kill")
    y.program.kill()
    y.log("  killed the program with SIGKILL, the change not confirmed")
    y.check_crashed_file()
    y.check(y.single(y.dump(), "Config")["password"] == before,
            "the file's committed state still holds the old password's hash")
    y.start()
    y.login(NEXT_PASSWORD)
    y.answer_message(OK_BUTTON, "unconfirmed-password-refused", "the unconfirmed new password is refused")
    y.login(PASSWORD)
    y.gone(LOGIN)
    y.wait(MAIN)
    y.check(y.program.find(MESSAGE) is None, "the last committed password opens the books")

    # Killed right after the change is confirmed, while it is being saved: the next start finds either the old
    # password or the new one, never something in between.
    form = y.password_form()
    y.fill_password_form(form, PASSWORD, NEXT_PASSWORD, NEXT_PASSWORD)
    y.program.kill()
    y.log("  killed the program with SIGKILL right after confirming the change")
    y.check_crashed_file()
    stored = y.single(y.dump(), "Config")["password"].decode("ascii", "replace")
    now = [p for p in (PASSWORD, NEXT_PASSWORD) if crypt.crypt(p, stored) == stored]
    y.check(len(now) == 1, "the stored hash is the old or the new password's, whole", stored[:8])
    y.log("  the save %s before the kill" % ("was committed" if now[0] == NEXT_PASSWORD else "was not committed"))
    y.start()
    y.login(now[0])
    y.gone(LOGIN)
    y.wait(MAIN)
    time.sleep(0.5)
    y.check(y.program.alive() and y.program.find(MESSAGE) is None, "the password of the last commit opens the books")
    y.shoot("after-crashes")
    if now[0] != PASSWORD:
        # Back to the scenario's password, through the form, for the steps after this one.
        form = y.password_form()
        y.fill_password_form(form, NEXT_PASSWORD, PASSWORD, PASSWORD)
        y.gone(PASSWORD_FORM)
        y.answer_message(OK_BUTTON, "password-restored")


# ---- step 3: opening balances and the vouchers of the year ----

CHART = "^科目表設定"          # the chart of accounts window
VOUCHER = "^傳票"               # the voucher form
INIT_BUTTON = (851, 364)        # the chart window's "開始值設定" button
# Places in the voucher form (1024 x 738 with no window manager to maximise it): its remark field and the
# code cell of the grid's first line.
REMARK_FIELD, FIRST_CODE_CELL = (700, 27), (40, 322)
OPENING_REMARK = "開始值設定"

# Opening balances by account code: debits of assets positive, credits of liabilities and equity negative. The
# investment account takes what balances the voucher, as the form proposes it.
OPENING = {1111: "30000", 1210: "25000", 1221: "120000", 1230: "8500.50", 2220: "-20000", 2230: "-3500.50"}
OPENING_BALANCING = 3210

# The twenty vouchers: a remark and lines of (what is typed into the code cell, account code it must find,
# debit typed, credit typed). Debit lines come first; an empty credit takes the balance the form proposes.
# Names are typed as fragments of the account's name, amounts often as sums.
VOUCHERS = [
    ("租金一月", [("6100", 6100, "12000", None), ("現金", 1210, None, "")]),
    ("銷售收入", [("1221", 1221, "3000+2500.5+", None), ("銷售", 4100, None, "")]),
    ("電費", [("電費", 6610, "845.30", None), ("1210", 1210, None, "")]),
    ("水費", [("水費", 6620, "120+35.5+", None), ("1210", 1210, None, "")]),
    ("工資", [("工資", 6410, "18000", None), ("強積金", 6420, "900", None), ("銀行儲蓄", 1221, None, "")]),
    ("服務收入", [("1230", 1230, "6800", None), ("服務", 4200, None, "")]),
    ("收回應收帳款", [("1221", 1221, "6800", None), ("應收", 1230, None, "")]),
    ("購入存貨", [("存貨", 1240, "4200+1800+", None), ("應付", 2230, None, "")]),
    ("廣告", [("廣告", 6300, "1500.25", None), ("1222", 1222, None, "")]),
    ("銀行轉帳", [("1222", 1222, "20000", None), ("1221", 1221, None, "")]),
    ("佣金", [("佣金", 6200, "380", None), ("現金", 1210, None, "")]),
    ("貨品成本", [("5100", 5100, "3100.40", None), ("存貨", 1240, None, "")]),
    ("利息收入", [("1221", 1221, "56.78", None), ("利息收入", 7100, None, "")]),
    ("利息支出", [("利息支出", 8100, "210.12", None), ("1221", 1221, None, "")]),
    ("償還借款", [("短期借款", 2220, "5000", None), ("1221", 1221, None, "")]),
    ("員工醫療", [("醫療", 6430, "650", None), ("管理費", 6700, "1200", None), ("1210", 1210, None, "")]),
    ("銷售收入二", [("1210", 1210, "999.99+0.01+", None), ("4100", 4100, None, "400"),
                   ("其他收入", 4300, None, "")]),
    ("支付應付款", [("應付", 2230, "3500.50", None), ("1222", 1222, None, "")]),
    ("提取", [("提取", 3220, "2000", None), ("1210", 1210, None, "")]),
    ("雜費", [("8200", 8200, "88.88", None), ("1210", 1210, None, "")]),
]
# The voucher typed unbalanced first (its credit short by this much), refused, then given the missing line.
REFUSED = 4
REFUSED_SHORT = ("1210", 1210, "100")
UNBALANCED = "借貸未平."


def cents(text):
    """Cents of an amount as typed: a sum of pieces with "+", an empty piece 0."""
    return sum(round(float(piece) * 100) if piece else 0 for piece in text.split("+"))


def expected_lines(lines):
    """[(account code, cents)] of a voucher as typed: debits positive, the empty credit the balance."""
    out, total = [], 0
    for _, code, debit, credit in lines:
        if debit is not None:
            value = cents(debit)
        elif credit:
            value = -cents(credit)
        else:
            value = -total
        total += value
        out.append((code, value))
    return out


def vouchers_of(tables):
    """{voucher number: (remark, [(account code, cents)], stamp)} from the record dump."""
    codes = {a["_oid"]: a["accCode"] for a in tables.get("AccCat", [])}
    lines = {}
    for v in tables.get("Voucher", []):
        lines.setdefault(v["generalLedger"], []).append((codes.get(v["accCat"]), round(v["value"] * 100)))
    return {g["id"]: (g["remark"], lines.get(g["_oid"], []), g["transDate.stamp"])
            for g in tables.get("GeneralLedger", [])}


def balances_of(vouchers):
    out = {}
    for _, lines, _ in vouchers.values():
        for code, value in lines:
            out[code] = out.get(code, 0) + value
    return out


def open_voucher_form(y):
    main = y.wait(MAIN)
    keys(main, "F3")
    return y.wait(VOUCHER)


def close_voucher_form(y, form):
    keys(form, "Escape")
    try:
        y.program.wait_gone(VOUCHER, 5.0)
    except Timeout:
        # An entry in progress: the form asks whether to drop it.
        y.answer_message(YES_BUTTON, "drop-entry")
        y.gone(VOUCHER)


def save_voucher(y, form, timeout=30.0):
    """F4 on the voucher form; returns True once the books hold one voucher more, False when a message showed
    first (a refusal, for the caller to look at). Neither within the time: the step fails."""
    count = len(vouchers_of(y.dump()))
    keys(form, "F4")
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if y.program.find(MESSAGE):
            return False
        try:
            if len(vouchers_of(books_dump.dump(y.books, y.args.source))) > count:
                return True
        except (OSError, books_dump.DumpError):
            pass    # taken in the middle of a commit: again
        time.sleep(0.2)
    raise StepFailure(y.step, "F4 on the voucher form stored nothing and showed no message within %.0f s" % timeout)


def type_line(form, typed, debit, credit):
    """One line at the code cell: the code or a name fragment, Enter to the description (the form fills it),
    Enter to the debit; a debit typed, or Enter on to the credit, which takes the typed amount or keeps the
    proposed balance. Ends on the code cell of the next line."""
    type_text(form, typed)
    keys(form, "Return", "Return")
    if debit is not None:
        keys(form, "ctrl+a")
        type_text(form, debit)
        keys(form, "Return")
    else:
        keys(form, "Return")
        if credit:
            keys(form, "ctrl+a")
            type_text(form, credit)
        keys(form, "Return")


def enter_header(form, remark):
    """The remark typed into its field, then a click on the first line's code cell."""
    click(form, *REMARK_FIELD)
    keys(form, "ctrl+a")
    type_text(form, remark)
    click(form, *FIRST_CODE_CELL)


@step(3.1, "3a-opening-balances", "opening balances typed into the voucher the chart window's button prepares, "
                                 "saved")
def opening_balances(y):
    main = y.wait(MAIN)
    keys(main, "F2")
    chart = y.wait(CHART)
    y.shoot("chart-window")
    click(chart, *INIT_BUTTON)
    form = y.wait(VOUCHER)
    y.shoot("opening-voucher")
    tables = y.dump()
    accounts = tables.get("AccCat", [])
    leaves = sorted(a["accCode"] for a in accounts if a["type"] in (1, 2, 3) and a.get("childs.count", 0) == 0)
    # Into the grid's first code cell, then line by line.
    click(form, *FIRST_CODE_CELL)
    total = 0
    for code in leaves:
        keys(form, "Return", "Return")     # the code as it stands; the description the form fills
        amount = OPENING.get(code)
        if code // 1000 == 1:
            keys(form, "ctrl+a")
            type_text(form, amount or "0")
            keys(form, "Return")
        else:
            keys(form, "Return")           # the debit stays empty: on to the credit, balance proposed
            if code != OPENING_BALANCING:
                keys(form, "ctrl+a")
                type_text(form, amount[1:] if amount else "0")
            keys(form, "Return")
        if amount:
            total += cents(amount)
    y.shoot("opening-typed")
    if not save_voucher(y, form):
        y.shoot("opening-refused")
        raise StepFailure(y.step, "the opening voucher was refused with a message")
    close_voucher_form(y, form)
    chart = y.wait(CHART)
    y.shoot("chart-after-opening")
    keys(chart, "Escape")
    y.gone(CHART)
    vouchers = vouchers_of(y.dump())
    y.check(len(vouchers) == 1, "the books hold one voucher, the opening one", str(len(vouchers)))
    number, (remark, lines, _) = next(iter(vouchers.items()))
    y.check(number == y.figure("next voucher number") and remark == OPENING_REMARK,
            "it is number %d with the remark %s" % (y.figure("next voucher number"), OPENING_REMARK),
            "%s %s" % (number, remark))
    want = {code: cents(a.lstrip("-")) * (-1 if a.startswith("-") else 1) for code, a in OPENING.items()}
    want[OPENING_BALANCING] = -sum(want.values())
    got = dict(lines)
    y.check(got == want, "its lines are the typed balances, %s credited with the balance %.2f"
            % (OPENING_BALANCING, -want[OPENING_BALANCING] / 100), str(got))
    y.opening = want


@step(3.2, "3b-twenty-vouchers", "twenty vouchers typed through the voucher form: codes and name fragments, "
                                "sums; one refused with its message, then corrected")
def twenty_vouchers(y):
    form = open_voucher_form(y)
    y.shoot("voucher-form")
    for i, (remark, lines) in enumerate(VOUCHERS):
        enter_header(form, remark)
        if i == REFUSED:
            # Typed short: the last credit is given as an amount smaller than the balance.
            debit_total = sum(cents(d) for _, _, d, _ in lines if d is not None)
            short = lines[:-1] + [(lines[-1][0], lines[-1][1], None,
                                   "%.2f" % ((debit_total - cents(REFUSED_SHORT[2])) / 100))]
            for typed, _, debit, credit in short:
                type_line(form, typed, debit, credit)
            y.shoot("unbalanced-typed")
            keys(form, "F4")
            win = y.wait(MESSAGE)
            y.shoot("unbalanced-refused")
            # The message names the fault; the picture shows it, the workbook check below reads its text.
            click(win, *OK_BUTTON)
            y.gone(MESSAGE)
            y.check(max(vouchers_of(y.dump())) == i + 1, "the unbalanced voucher was not stored")
            type_line(form, REFUSED_SHORT[0], None, "")
        else:
            for typed, _, debit, credit in lines:
                type_line(form, typed, debit, credit)
        if i == 0:
            y.shoot("first-voucher-typed")
        if not save_voucher(y, form):
            y.shoot("refused")
            raise StepFailure(y.step, "voucher %d (%s) was refused with a message" % (i + 2, remark))
    y.shoot("after-twenty")
    close_voucher_form(y, form)
    check_vouchers(y)
    # The form's messages come from its language workbook, written back when the form goes.
    y.check_workbook("TGeneralLedgerForm", {"key 11": UNBALANCED, "TGeneralLedgerForm": "傳票"})


def check_vouchers(y, extra=()):
    """The record dump against the typed year: every voucher balances to the cent, each holds the lines typed,
    the balances recomputed in Python agree with the typed figures."""
    tables = y.dump()
    vouchers = vouchers_of(tables)
    typed = [(OPENING_REMARK, sorted(y.opening.items()))]
    for i, (remark, lines) in enumerate(VOUCHERS):
        if i == REFUSED:
            lines = lines[:-1] + [(lines[-1][0], lines[-1][1], None,
                                   "%.2f" % ((sum(cents(d) for _, _, d, _ in lines if d is not None)
                                              - cents(REFUSED_SHORT[2])) / 100)),
                                  (REFUSED_SHORT[0], REFUSED_SHORT[1], None, "")]
        typed.append((remark, sorted(expected_lines(lines))))
    typed.extend(extra)
    y.check(sorted(vouchers) == list(range(1, len(typed) + 1)),
            "the books hold vouchers 1 to %d, numbered without a gap" % len(typed), str(sorted(vouchers)))
    unbalanced = [n for n, (_, lines, _) in vouchers.items() if sum(v for _, v in lines) != 0]
    y.check(not unbalanced, "every voucher balances to the cent", str(unbalanced))
    wrong = [n for n, (remark, lines) in enumerate(typed, 1)
             if n in vouchers and (vouchers[n][0], sorted(vouchers[n][1])) != (remark, lines)]
    y.check(not wrong, "each voucher holds the remark, accounts and amounts typed", 
            "; ".join("%d: %s" % (n, vouchers[n][:2]) for n in wrong[:3]))
    balances = balances_of(vouchers)
    want = {}
    for _, lines in typed:
        for code, value in lines:
            want[code] = want.get(code, 0) + value
    y.check({c: v for c, v in balances.items() if v} == {c: v for c, v in want.items() if v},
            "the account balances recomputed from the dump are those of the typed figures (cash %.2f)"
            % (balances.get(1210, 0) / 100))
    return vouchers


@step(3.3, "3c-vouchers-checked", "the books after a clean close: both file checkers, the vouchers as typed")
def vouchers_checked(y):
    y.close_through_question()
    y.check_file()
    check_vouchers(y)
    restart(y)


def restart(y):
    """Starts the program again and logs in when the books ask for the password."""
    guarded = y.single(y.dump(), "Config")["password"] != b""
    y.start()
    y.wait(MAIN)
    if guarded:
        y.login(PASSWORD)
        y.gone(LOGIN)
    y.wait(MAIN)


@step(3.9, "fault-kill-9-voucher-save", "kill -9 right after F4 on a voucher: the next start opens the books as "
                                       "of the last commit, the checkers pass")
def kill_during_voucher_save(y):
    before = vouchers_of(y.dump())
    form = open_voucher_form(y)
    enter_header(form, "中斷")
    type_line(form, "8200", "77.70", None)
    type_line(form, "1210", None, "")
    keys(form, "F4")
    y.program.kill()
    y.log("  killed the program with SIGKILL right after F4")
    y.check_crashed_file()
    after = vouchers_of(y.dump())
    added = sorted(set(after) - set(before))
    y.check(all(after[n] == before[n] for n in before), "every voucher committed before is unchanged")
    y.check(added in ([], [max(before) + 1]) and all(sum(v for _, v in after[n][1]) == 0 for n in added),
            "the cut save left nothing or the whole balanced voucher", str(added))
    y.log("  the save %s before the kill" % ("was committed" if added else "was not committed"))
    restart(y)
    y.shoot("after-kill")
    y.close_through_question()
    y.check_file()
    y.check(vouchers_of(y.dump()) == after, "the clean close after the restart keeps the books as recovered")
    if added:
        y.extra_vouchers = [("中斷", sorted([(8200, 7770), (1210, -7770)]))]
    restart(y)


# ---- step 4: the voucher list, templates, a picture, the quick-entry cash book ----

LIST = "^傳票列表"                   # the voucher list (F4)
VOUCHER_ONLY = "^傳票( —|$)"         # the voucher form itself, not the list
INPUT = "^輸入字串"                  # the shared text prompt (596 x 250)
TEMPLATES = "^範本"                  # the template list
PICTURE = "^咭片圖案"                # the picture dialog; its file chooser carries the same title
QUICK = "^快速加入表"                # the quick-entry cash book (F11)
PICKER = "^帳戶選擇表格"             # the account picker
# Places in the voucher list (1024 x 738): its number and remark filters, the first listed row.
LIST_NUMBER, LIST_REMARK, LIST_FIRST_ROW = (510, 25), (743, 25), (200, 123)
# The voucher form's picture (shown in the panel beside the account tabs), the picture dialog's "選擇" button
# and the template list's "選擇" button and search field.
IMAGE_PANEL = (900, 170)
PICTURE_OPEN_BUTTON = (196, 671)
QUICK_CHOOSE, QUICK_FIRST_CODE = (412, 25), (40, 365)
LIST_FROM_DATE = (100, 25)            # the voucher list's "日期由", on the year
WINDOW_NAMES[:0] = [(LIST, "voucher-list"), (INPUT, "input"), (TEMPLATES, "templates"), (PICTURE, "picture"),
                    (QUICK, "quick-entry"), (PICKER, "account-picker")]

CORRECTED = (2, "租金一月(更正)")     # the voucher corrected through the list: its number and new remark
DELETED_REMARK = "雜費"               # the voucher the list finds by its remark and deletes
TEMPLATE_NAME = "文具範本"
TEMPLATE_VOUCHER = ("文具", [("8200", 8200, "66.60", None), ("現金", 1210, None, "")])
PICTURED_VOUCHER = ("附收據", [("廣告", 6300, "250", None), ("1222", 1222, None, "")])
QUICK_REMARK = "零用現金"
# Rows of the cash book kept for account 1210: (counter-account code, payment, deposit).
QUICK_ROWS = [("6610", "120.50", None), ("4300", None, "300+45+")]


def window_count(y, pattern):
    return sum(1 for _, title in y.program.windows() if re.search(pattern, title))


def wait_count(y, pattern, count, timeout=20.0):
    """Waits until `count` windows carry the title (a dialog over a window of the same title)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if window_count(y, pattern) >= count:
            time.sleep(0.3)
            return y.program.find(pattern)
        time.sleep(0.05)
    raise StepFailure(y.step, "no %d windows titled /%s/ within %.0f s; visible: %s"
                      % (count, pattern, timeout, [t for _, t in y.program.windows()]))


def list_query(y, form, place, text):
    """A filter field of the voucher list emptied, filled and queried with Enter."""
    click(form, *place)
    keys(form, "ctrl+a", "BackSpace")
    if text:
        type_text(form, text)
    else:
        y.check(xsession.field_text(form) in (None, ""), "the filter field is empty")
    keys(form, "Return")
    time.sleep(0.5)


def first_row_remark(y, form):
    """The remark of the voucher on the list's first row, as the voucher form opened from it (F4) shows it;
    the form closed again unchanged. None when the list has no row to open."""
    click(form, *LIST_FIRST_ROW)
    keys(form, "F4")
    try:
        voucher = y.program.wait_window(VOUCHER_ONLY, 10.0)
    except Timeout:
        return None
    click(voucher, *REMARK_FIELD)
    remark = xsession.field_text(voucher)
    keys(voucher, "Escape")
    y.gone(VOUCHER_ONLY)
    return remark


def filtered_list(y, form, place, text, remark, tries=3):
    """The filter typed and queried until the list's first row is the voucher of that remark: a row is acted on
    only when the filter is seen to have worked. The step fails after `tries` queries."""
    seen = None
    for _ in range(tries):
        list_query(y, form, place, text)
        seen = first_row_remark(y, form)
        if seen == remark:
            y.log("  checked: the list filtered by %r shows the voucher %s on its first row" % (text, remark))
            return
    raise StepFailure(y.step, "the list filtered by %r shows %r on its first row, not the voucher %s"
                      % (text, seen, remark))


@step(4.1, "4a-voucher-list", "the voucher list finds vouchers by number and by remark; one corrected, one "
                             "deleted after its question")
def voucher_list(y):
    before = vouchers_of(y.dump())
    main = y.wait(MAIN)
    keys(main, "F4")
    form = y.wait(LIST)
    y.shoot("voucher-list")
    type_date(form, LIST_FROM_DATE, datetime.date(datetime.date.today().year - 1, 4, 1))   # the books' start
    keys(form, "Tab")
    number, remark = CORRECTED
    filtered_list(y, form, LIST_NUMBER, str(number), before[number][0])
    y.shoot("found-by-number")
    click(form, *LIST_FIRST_ROW)
    keys(form, "F4")
    voucher = y.wait(VOUCHER_ONLY)
    y.shoot("voucher-opened")
    click(voucher, *REMARK_FIELD)
    keys(voucher, "ctrl+a")
    type_text(voucher, remark)
    keys(voucher, "F4")
    y.gone(VOUCHER_ONLY)
    after = vouchers_of(y.dump())
    y.check(after[number][0] == remark and after[number][1] == before[number][1],
            "voucher %d found by its number and corrected: remark %s, its lines unchanged" % (number, remark),
            str(after[number][:2]))
    y.check({n: v for n, v in after.items() if n != number} == {n: v for n, v in before.items() if n != number},
            "no other voucher changed")

    target = [n for n, v in before.items() if v[0] == DELETED_REMARK]
    list_query(y, form, LIST_NUMBER, "")
    filtered_list(y, form, LIST_REMARK, DELETED_REMARK, DELETED_REMARK)
    y.shoot("found-by-remark")
    click(form, *LIST_FIRST_ROW)
    keys(form, "F3")
    y.answer_message(YES_BUTTON, "delete-question", "the delete asks its question first")
    left = vouchers_of(y.dump_when(lambda tables: len(vouchers_of(tables)) < len(after)))
    y.check(len(target) == 1 and sorted(left) == sorted(n for n in after if n != target[0]),
            "voucher %s (%s), found by its remark, is deleted; every other voucher stays" % (target, DELETED_REMARK),
            str(sorted(set(after) - set(left))))
    y.shoot("after-delete")
    keys(form, "Escape")
    y.gone(LIST)


def pick_account(y, code):
    """The account picker: its code typed and Enter; the picker closes with it chosen."""
    picker = y.wait(PICKER)
    type_text(picker, str(code), expect=False)   # goes to the picker's search field from the list
    y.shoot("account-picker")
    keys(picker, "Return")
    y.gone(PICKER)


def typed_voucher(form, remark, lines):
    enter_header(form, remark)
    for typed, _, debit, credit in lines:
        type_line(form, typed, debit, credit)


@step(4.2, "4b-template", "a voucher stored as a template (F5, its name asked), the voucher saved; a new voucher "
                         "from the template (F6) saved")
def template(y):
    before = vouchers_of(y.dump())
    form = open_voucher_form(y)
    remark, lines = TEMPLATE_VOUCHER
    typed_voucher(form, remark, lines)
    keys(form, "F5")
    prompt = y.wait(INPUT)
    y.shoot("template-name")
    keys(prompt, "ctrl+a")
    type_text(prompt, TEMPLATE_NAME)
    keys(prompt, "Return")
    y.gone(INPUT)
    y.answer_message(OK_BUTTON, "template-saved", "a message reports the template saved")
    y.check(save_voucher(y, form), "the typed voucher is saved with no message")
    keys(form, "F6")
    chooser = y.wait(TEMPLATES)
    y.shoot("template-list")
    keys(chooser, "Return")             # the list opens on its first template, which Enter chooses
    y.gone(TEMPLATES)
    y.shoot("template-applied")
    y.check(save_voucher(y, form), "the voucher from the template is saved with no message")
    close_voucher_form(y, form)
    tables = y.dump()
    codes = {a["_oid"]: a["accCode"] for a in tables.get("AccCat", [])}
    want = sorted(expected_lines(lines))
    samples = [s for s in tables.get("GLSample", []) if s["name"] == TEMPLATE_NAME]
    y.check(len(samples) == 1 and samples[0]["remark"] == remark,
            "the books hold one template %s with the remark %s" % (TEMPLATE_NAME, remark), str(samples))
    stored = sorted((codes.get(v["accCat"]), round(v["value"] * 100)) for v in tables.get("VoucherSample", [])
                    if v["glSample"] == samples[0]["_oid"])
    y.check(stored == want, "its lines are the voucher's: %s" % want, str(stored))
    after = vouchers_of(tables)
    added = sorted(set(after) - set(before))
    y.check(len(added) == 2 and all(after[n][0] == remark and sorted(after[n][1]) == want for n in added),
            "two vouchers %s were saved, the typed one and the one made from the template, alike" % added,
            str([after[n][:2] for n in added]))


@step(4.3, "4c-picture", "a JPEG attached to a voucher from a file through the picture dialog; the voucher's "
                        "picture file written on its save")
def picture(y):
    source = os.path.join(y.out, "home", "receipt.jpg")
    subprocess.run(["/usr/bin/convert", "-size", "320x200", "xc:#c03020", "-fill", "#2040c0",
                    "-draw", "rectangle 160,0 319,199", source], check=True)
    before = vouchers_of(y.dump())
    scanner = y.dump().get("ScannerSetup", [])
    form = open_voucher_form(y)
    if not (scanner and scanner[0]["used"]):
        keys(form, "ctrl+s")          # the picture panel is hidden: Ctrl+S shows it
        time.sleep(0.3)
    remark, lines = PICTURED_VOUCHER
    enter_header(form, remark)
    click(form, *IMAGE_PANEL)
    dialog = y.wait(PICTURE)
    y.shoot("picture-dialog")
    click(dialog, *PICTURE_OPEN_BUTTON)
    chooser = wait_count(y, PICTURE, 2)
    y.shoot("picture-chooser")
    keys(chooser, "ctrl+a")
    type_text(chooser, source)
    keys(chooser, "Return")
    end = time.monotonic() + 10
    while window_count(y, PICTURE) > 1 and time.monotonic() < end:
        time.sleep(0.05)
    y.shoot("picture-loaded")
    keys(y.wait(PICTURE), "Escape")
    y.gone(PICTURE)
    click(form, *FIRST_CODE_CELL)
    for typed, _, debit, credit in lines:
        type_line(form, typed, debit, credit)
    y.shoot("pictured-voucher")
    y.check(save_voucher(y, form), "the voucher with the picture is saved with no message")
    close_voucher_form(y, form)
    after = vouchers_of(y.dump())
    added = sorted(set(after) - set(before))
    y.check(len(added) == 1 and after[added[0]][0] == remark
            and sorted(after[added[0]][1]) == sorted(expected_lines(lines)),
            "the voucher with the picture is stored", str(added))
    path = os.path.join(y.work, "db", "images", "%d.jpg" % added[0])
    y.check(os.path.isfile(path), "its picture is stored as db/images/%d.jpg" % added[0])
    with open(path, "rb") as f:
        head = f.read(3)
    y.check(head == b"\xff\xd8\xff", "the file is a JPEG", head.hex())
    shape = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True).stdout
    y.check(shape == "320 200", "ImageMagick reads it as 320 x 200, the size of the attached file", shape)
    # Colours of the left and right halves survive the JPEG round trip within a small margin.
    pixels = subprocess.run(["/usr/bin/convert", path, "-crop", "2x1@", "+repage", "-scale", "1x1!",
                             "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]\n", "info:"],
                            capture_output=True, text=True).stdout.split("\n")
    halves = [tuple(int(v) for v in p.split()) for p in pixels if p.strip()]
    want = [(0xc0, 0x30, 0x20), (0x20, 0x40, 0xc0)]
    y.check(len(halves) == 2 and all(abs(a - b) <= 12 for h, w in zip(halves, want) for a, b in zip(h, w)),
            "its left half is the red and its right half the blue of the attached file", str(halves))


@step(4.4, "4d-quick-entry", "a page of the quick-entry cash book for account 1210: rows typed, saved as one "
                            "voucher each")
def quick_entry(y):
    before = vouchers_of(y.dump())
    main = y.wait(MAIN)
    keys(main, "F11")
    form = y.wait(QUICK)
    y.shoot("quick-entry")
    click(form, *QUICK_CHOOSE)
    pick_account(y, 1210)
    type_text(form, QUICK_REMARK)      # the remark edit holds the focus after the choice
    click(form, *QUICK_FIRST_CODE)
    for i, (code, payment, deposit) in enumerate(QUICK_ROWS):
        if i:
            keys(form, "ctrl+a", "BackSpace")   # the row starts with the account of the row before
        type_text(form, code)
        keys(form, "Return", "Return", "Return")   # code, date (today), description (the remark)
        if payment is not None:
            keys(form, "ctrl+a")
            type_text(form, payment)
            keys(form, "Return")
        else:
            if not code.startswith("4"):
                keys(form, "Return")               # past the payment; an income account skips it
            keys(form, "ctrl+a")
            type_text(form, deposit)
            keys(form, "Return")
    keys(form, "ctrl+a", "BackSpace", "Return")    # an empty code ends the page
    y.shoot("quick-entry-typed")
    keys(form, "F4")
    y.gone(QUICK)
    after = vouchers_of(y.dump())
    added = sorted(set(after) - set(before))
    want = [sorted([(1210, cents(deposit)), (int(code), -cents(deposit))]) if payment is None
            else sorted([(1210, -cents(payment)), (int(code), cents(payment))])
            for code, payment, deposit in QUICK_ROWS]
    got = [sorted(after[n][1]) for n in added]
    y.check(added == list(range(max(before) + 1, max(before) + 1 + len(QUICK_ROWS))) and got == want,
            "each row is one voucher of two lines against 1210, numbered on: %s" % want, str(got))
    y.check(all(after[n][0] == QUICK_REMARK for n in added), "each carries the page's remark %s" % QUICK_REMARK)
    today = stamp(datetime.date.today())
    y.check(all(after[n][2] == today for n in added), "each is dated today, as the page proposes",
            str([after[n][2] for n in added]))


# ---- step 5: the reports, each shown, printed to PDF through the print dialog and exported ----

PRINT_DIALOG = "^列印報表"        # the print dialog; its file choosers carry the same title
WINDOW_NAMES[:0] = [(PRINT_DIALOG, "print-dialog"), ("^資產負債", "balance-sheet"), ("^損益", "profit-and-loss"),
                    ("^試算表", "trial-balance"), ("^帳戶交易查詢", "account-ledger"), ("^總帳列表", "ledger-listing")]
PDF_CHOOSER = "^PDF"             # the file chooser of the "PDF" printer
# Places in the print dialog (1280 x 900): its "列印" (print) and "輸出" (export) buttons.
PRINT_BUTTON, EXPORT_BUTTON = (1146, 48), (1062, 48)


def save_through_chooser(y, pattern, count, path):
    """The path typed into the file chooser (the count-th window titled so); returns when it has gone."""
    chooser = wait_count(y, pattern, count)
    keys(chooser, "ctrl+a")
    type_text(chooser, path)
    keys(chooser, "Return")
    end = time.monotonic() + 10
    while window_count(y, pattern) >= count and time.monotonic() < end:
        time.sleep(0.05)


def pdf_complete(path):
    """Whether the file at path is a PDF written to its end."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 64))
            return b"%%EOF" in f.read()
    except OSError:
        return False


def print_and_export(y, form, name, opened=False):
    """F11 on a report form (or, when opened, a print button clicked already): the print dialog shows its pages; they go to <name>.pdf through its PDF printer and
    the report's table to <name>.xls and <name>.csv through its export button. Returns the three paths."""
    folder = os.path.join(y.out, "reports")
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, name + ending) for ending in (".pdf", ".xls", ".csv")]
    if not opened:
        keys(form, "F11")
    dialog = y.wait(PRINT_DIALOG)
    y.shoot(name + "-print-dialog")
    # The printer the dialog offers first is "PDF": printing asks for the file.
    click(dialog, *PRINT_BUTTON)
    save_through_chooser(y, PDF_CHOOSER, 1, paths[0])
    # The print runs under its progress, which holds back clicks elsewhere (as any modal progress does): the
    # export waits for the whole PDF, as its user waits for the progress to go.
    end = time.monotonic() + 60
    while not pdf_complete(paths[0]) and time.monotonic() < end:
        time.sleep(0.1)
    time.sleep(0.5)  # the progress closes once the last page is written
    for path in paths[1:]:
        click(dialog, *EXPORT_BUTTON)
        save_through_chooser(y, PRINT_DIALOG, 2, path)
        # The export reports how many records it wrote and offers to open the file: No.
        y.answer_message(NO_BUTTON, name + "-exported")
    keys(dialog, "Escape")
    try:
        y.program.wait_gone(PRINT_DIALOG, 10.0)
    except Timeout as e:
        raise StepFailure(y.step, str(e))
    for path in paths:
        y.check(os.path.isfile(path) and os.path.getsize(path) > 0, "%s was written" % os.path.basename(path))
    return paths


def pdf_text(y, path):
    result = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True)
    y.check(result.returncode == 0, "pdftotext reads %s" % os.path.basename(path), result.stderr)
    return result.stdout


def xls_rows(y, path):
    try:
        sheet = xlrd.open_workbook(path).sheet_by_index(0)
    except Exception as e:  # xlrd raises its own error types for a damaged file
        raise StepFailure(y.step, "xlrd cannot read %s: %s" % (path, e))
    return [[c.value for c in sheet.row(r)] for r in range(sheet.nrows)]


def csv_rows(y, path):
    import csv
    with open(path, encoding="utf-8-sig", newline="") as f:
        return [row for row in csv.reader(f)]


def cents_of(cell):
    """Cents of an amount as a report shows it ("-1,234.50", "0"), or None for any other text."""
    if isinstance(cell, float):
        return round(cell * 100)
    text = str(cell).strip().replace(",", "")
    if not re.fullmatch(r"-?\d+(\.\d+)?", text):
        return None
    return round(float(text) * 100)


def report_sources(y, paths):
    """The three outputs of a report as rows of cells: the PDF's text lines cut at runs of blanks, the
    workbook's rows, the CSV's rows. {kind: rows}."""
    pdf, xls, csvf = paths
    lines = [re.split(r"\s{2,}", line.strip()) for line in pdf_text(y, pdf).splitlines() if line.strip()]
    return {"PDF": lines, "xls": xls_rows(y, xls), "csv": csv_rows(y, csvf)}


def labelled(rows):
    """[(label, [cents of each amount cell])] of rows: the first text cell, the amounts after it."""
    out = []
    for row in rows:
        cells = [c for c in row if str(c).strip() != ""]
        if not cells:
            continue
        label = str(cells[0]).strip()
        out.append((label, [v for v in (cents_of(c) for c in cells[1:]) if v is not None]))
    return out


def open_report(y, opener, pattern, query=None):
    main = y.wait(MAIN)
    if len(opener) == 1:
        keys(main, opener[0])
    else:
        y.menu_command(opener[0], opener[1])
    form = y.wait(pattern)
    if query:
        click(form, *query)
        time.sleep(0.5)
    y.shoot("shown")
    return form


def close_report(y, form, pattern):
    keys(form, "Escape")
    y.gone(pattern)


class Books:
    """The figures of the books recomputed from the record dump: balances by leaf account (debit positive, in
    cents), each account's category, and the voucher lines of each account in date order."""

    def __init__(self, y):
        tables = y.dump()
        self.accounts = {a["accCode"]: a for a in tables.get("AccCat", [])}
        self.leaves = sorted(c for c, a in self.accounts.items() if a.get("childs.count", 0) == 0)
        self.vouchers = vouchers_of(tables)
        self.balance = {c: 0 for c in self.leaves}
        self.balance.update(balances_of(self.vouchers))
        self.lines = {}
        for number, (remark, lines, stamp_) in sorted(self.vouchers.items(), key=lambda v: (v[1][2], v[0])):
            for code, value in lines:
                self.lines.setdefault(code, []).append((number, stamp_, value))

    def category(self, code):
        return self.accounts[code]["type"]

    def total(self, *categories):
        return sum(v for c, v in self.balance.items() if self.category(c) in categories)


def day_text(stamp_):
    return (datetime.date(1899, 12, 30) + datetime.timedelta(days=int(stamp_))).strftime("%Y/%m/%d")


def money(value):
    return "%.2f" % (value / 100)


def coded(rows):
    """{account code: amounts} of the rows whose label begins with a four-digit code."""
    out = {}
    for label, amounts in labelled(rows):
        m = re.match(r"(\d{4})(\s|$)", label)
        if m and amounts:
            out[int(m.group(1))] = amounts
    return out


def totals(rows):
    """{label: amounts} of the rows that carry a total (a label that is not an account)."""
    return {label.rstrip(":"): amounts for label, amounts in labelled(rows)
            if amounts and not re.match(r"\d{4}(\s|$)", label)}



@step(5.1, "5a-balance-sheet", "the balance sheet shown, printed to PDF and exported to .xls and .csv; every "
                              "figure recomputed from the dump")
def balance_sheet(y):
    form = open_report(y, ("F6",), "^資產負債", (283, 29))
    paths = print_and_export(y, form, "balance-sheet")
    close_report(y, form, "^資產負債")
    books = Books(y)
    sign = {1: 1, 2: -1, 3: -1}
    want = {c: sign[books.category(c)] * books.balance[c] for c in books.leaves if books.category(c) in sign}
    assets, liabilities = books.total(1), -books.total(2)
    profit = -books.total(4, 5, 6, 7, 8)
    want_totals = {"資產總額": [assets], "負債總額": [liabilities], "淨資產": [assets - liabilities],
                   "損益": [profit], "股本總額": [assets - liabilities]}
    y.check(assets - liabilities == -books.total(3) + profit, "the dump balances: net assets %s are equity %s plus "
            "the result %s" % (money(assets - liabilities), money(-books.total(3)), money(profit)))
    for kind, rows in report_sources(y, paths).items():
        got = {c: a[0] for c, a in coded(rows).items()}
        y.check(got == want, "%s: every asset, liability and equity account shows its balance from the dump" % kind,
                str({c: (got.get(c), want.get(c)) for c in set(got) | set(want) if got.get(c) != want.get(c)}))
        found = totals(rows)
        wrong = {k: (found.get(k), v) for k, v in want_totals.items() if found.get(k) != v}
        y.check(not wrong, "%s: total assets %s, liabilities %s, net assets, the year's result %s and total equity "
                "agree to the cent" % (kind, money(assets), money(liabilities), money(profit)), str(wrong))


@step(5.2, "5b-profit-and-loss", "the profit and loss shown, printed to PDF and exported to .xls and .csv; every "
                                "figure recomputed from the dump")
def profit_and_loss(y):
    form = open_report(y, ("F7",), "^損益", (463, 29))
    paths = print_and_export(y, form, "profit-and-loss")
    close_report(y, form, "^損益")
    books = Books(y)
    sign = {4: -1, 5: 1, 6: 1, 7: -1, 8: 1}
    want = {c: sign[books.category(c)] * books.balance[c] for c in books.leaves if books.category(c) in sign}
    income, cost, expense = -books.total(4), books.total(5), books.total(6)
    other_income, other_expense = -books.total(7), books.total(8)
    gross = income - cost
    operating = gross - expense
    want_totals = {"收入總額": [income], "成本總額": [cost], "毛利": [gross], "支出總額": [expense],
                   "營業利益 (損失)": [operating], "其他收入總額": [other_income], "其他支出總額": [other_expense],
                   "淨損益": [operating + other_income - other_expense]}
    for kind, rows in report_sources(y, paths).items():
        got = {c: a[0] for c, a in coded(rows).items()}
        wrong = {c: (got.get(c), want.get(c)) for c in set(got) | set(want)
                 if got.get(c, 0) != want.get(c) or (want.get(c) and c not in got)}
        y.check(not wrong, "%s: every income and expense account with a balance shows it as the dump gives it" % kind,
                str(wrong))
        found = totals(rows)
        wrong = {k: (found.get(k), v) for k, v in want_totals.items() if found.get(k) != v}
        y.check(not wrong, "%s: income %s, cost, gross profit %s, expenses %s, operating result, other items and the "
                "net result %s agree to the cent" % (kind, money(income), money(gross), money(expense),
                                                      money(operating + other_income - other_expense)), str(wrong))


@step(5.3, "5c-trial-balance", "the trial balance shown, printed to PDF and exported to .xls and .csv; each "
                              "account's side and the totals recomputed from the dump")
def trial_balance(y):
    form = open_report(y, ("F5",), "^試算表")
    paths = print_and_export(y, form, "trial-balance")
    close_report(y, form, "^試算表")
    books = Books(y)
    debits = sum(v for v in books.balance.values() if v > 0)
    credits = -sum(v for v in books.balance.values() if v < 0)
    y.check(debits == credits, "the dump's debit and credit balances are equal: %s" % money(debits))
    for kind, rows in report_sources(y, paths).items():
        if kind != "PDF":
            # The workbook and the CSV keep the columns: code, name, debit, credit.
            sides = {int(r[0]): (cents_of(r[2]), cents_of(r[3])) for r in rows
                     if re.fullmatch(r"\d{4}", str(r[0]).strip())}
            # A balance of nil stands on the account's own side: credit for liabilities, equity and income.
            want = {c: (v, None) if v > 0 or (v == 0 and books.category(c) not in (2, 3, 4, 7)) else (None, -v)
                    for c, v in books.balance.items()}
            wrong = {c: (sides.get(c), want[c]) for c in set(sides) | set(want) if sides.get(c) != want.get(c)}
            y.check(not wrong, "%s: every leaf account stands on the side of its balance with the dump's amount"
                    % kind, str(wrong))
        else:
            got = {c: a[0] for c, a in coded(rows).items()}
            want = {c: abs(v) for c, v in books.balance.items()}
            y.check(got == want, "PDF: every leaf account shows its balance from the dump",
                    str({c: (got.get(c), want.get(c)) for c in set(got) | set(want) if got.get(c) != want.get(c)}))
        found = totals(rows).get("總數")
        y.check(found == [debits, credits], "%s: the totals are %s and %s" % (kind, money(debits), money(credits)),
                str(found))


def ledger_rows(books, code):
    """The expected rows of one account's ledger from the book's beginning: (date, number, debit, credit,
    running balance) after the opening row, and the closing figures (debits, credits, balance). Balances are
    shown on the account's own side: credit positive for liabilities, equity and income."""
    sign = -1 if books.category(code) in (2, 3, 4, 7) else 1
    rows, running, debit, credit = [], 0, 0, 0
    for number, stamp_, value in books.lines.get(code, []):
        running += value
        debit += max(value, 0)
        credit += max(-value, 0)
        rows.append((day_text(stamp_), str(number), value if value > 0 else None, -value if value < 0 else None,
                     sign * running))
    return rows, [debit, credit, sign * running]


def table_rows(rows):
    """The rows after the header row (first cell 日期) whose first cell is a date, with the header's columns."""
    start = next(i for i, r in enumerate(rows) if str(r[0]).strip() == "日期")
    names = [str(c).strip() for c in rows[start]]
    return [dict(zip(names, r)) for r in rows[start + 1:] if re.fullmatch(r"\d{4}/\d\d/\d\d", str(r[0]).strip())]


def pdf_running(rows):
    """The running balances of a ledger's PDF: the last amount of each line that begins with a date."""
    out = []
    for row in rows:
        if re.fullmatch(r"\d{4}/\d\d/\d\d", row[0]):
            amounts = [cents_of(c) for c in row[1:] if cents_of(c) is not None]
            out.append(amounts[-1] if amounts else None)
    return out


@step(5.4, "5d-account-ledger", "the account ledger of 1210 shown, printed to PDF and exported to .xls and .csv; "
                               "each line and its running balance recomputed from the dump")
def account_ledger(y):
    form = open_report(y, ("l", "t"), "^帳戶交易查詢")
    click(form, 380, 21)               # "選擇帳戶"
    pick_account(y, 1210)
    time.sleep(0.5)
    # The dates typed whole, Tab from one to the next and on through the filters to "查詢", which Space presses.
    keys(form, "Tab")                  # from "選擇帳戶" to the start date
    type_date_here(y, form, datetime.date(datetime.date.today().year - 1, 4, 1))
    keys(form, "Tab")
    type_date_here(y, form, datetime.date.today())
    keys(form, "Tab", "Tab", "Tab", "Tab", "space")
    time.sleep(0.5)
    y.shoot("account-chosen")
    paths = print_and_export(y, form, "account-ledger")
    close_report(y, form, "^帳戶交易查詢")
    books = Books(y)
    want, closing = ledger_rows(books, 1210)
    for kind, rows in report_sources(y, paths).items():
        if kind != "PDF":
            found = table_rows(rows)
            got = [(str(r["日期"]).strip(), str(r["傳票編號"]).strip(), cents_of(r["借項"]), cents_of(r["貸項"]),
                    cents_of(r["結餘"])) for r in found[1:]]
            y.check(cents_of(found[0]["結餘"]) == 0 and got == want, "%s: the opening row, then each of the %d lines of "
                    "1210 with its date, voucher number, side, amount and running balance" % (kind, len(want)),
                    str([(g, w) for g, w in zip(got, want) if g != w][:3] or (len(got), len(want))))
        else:
            running = pdf_running(rows)
            y.check(running == [0] + [w[4] for w in want], "PDF: the running balances line by line", str(running))
        y.check(totals(rows).get("最後結餘") == closing, "%s: the closing line: debits %s, credits %s, balance %s"
                % (kind, money(closing[0]), money(closing[1]), money(closing[2])), str(totals(rows).get("最後結餘")))


@step(5.5, "5e-ledger-listing", "the general-ledger listing shown, printed to PDF and exported to .xls and .csv; "
                               "every account's lines and running balances recomputed from the dump")
def ledger_listing(y):
    form = open_report(y, ("l", "g"), "^總帳列表", (306, 21))
    paths = print_and_export(y, form, "ledger-listing")
    close_report(y, form, "^總帳列表")
    books = Books(y)
    expected = {code: ledger_rows(books, code) for code in books.leaves}
    for kind, rows in report_sources(y, paths).items():
        if kind != "PDF":
            names = [str(c).strip() for c in rows[next(i for i, r in enumerate(rows) if str(r[0]).strip() == "日期")]]
            sections, code = {}, None
            for r in rows:
                first = str(r[0]).strip()
                if first == "帳戶:":
                    code = int(str(r[1]).strip())
                    sections[code] = {"rows": [], "closing": None}
                elif code is not None and re.fullmatch(r"\d{4}/\d\d/\d\d", first):
                    cells = dict(zip(names, r))
                    sections[code]["rows"].append((first, str(cells["傳票編號"]).strip(), cents_of(cells["借項"]),
                                                   cents_of(cells["貸項"]), cents_of(cells["結餘"])))
                elif code is not None and "最後結餘:" in [str(c).strip() for c in r]:
                    cells = dict(zip(names, r))
                    sections[code]["closing"] = [cents_of(cells[n]) for n in ("借項", "貸項", "結餘")]
            y.check(sorted(sections) == books.leaves, "%s: a section for each of the %d leaf accounts"
                    % (kind, len(books.leaves)), str(sorted(sections)))
            wrong = [c for c in books.leaves if sections[c]["rows"][1:] != expected[c][0]
                     or sections[c]["rows"][0][4] != 0 or sections[c]["closing"] != expected[c][1]]
            y.check(not wrong, "%s: in every section the opening row, each line with its running balance and the "
                    "closing line agree with the dump" % kind,
                    "; ".join("%d: %s" % (c, sections[c]) for c in wrong[:2]))
        else:
            closings = [a for label, a in labelled(rows) if label == "最後結餘:"]
            y.check(closings == [expected[c][1] for c in books.leaves],
                    "PDF: the closing line of every account, in code order",
                    str([(c, g, expected[c][1]) for c, g in zip(books.leaves, closings) if g != expected[c][1]][:4]))
            running = pdf_running(rows)
            want = [v for c in books.leaves for v in [0] + [w[4] for w in expected[c][0]]]
            y.check(running == want, "PDF: every running balance, account after account", str(running[:10]))


ANALYSIS = "^圖表分析"             # the analysis chart (F9)
WINDOW_NAMES[:0] = [(ANALYSIS, "analysis")]
PL_ANALYSIS = (418, 52)              # its "損益分析" button
BAR_RED, TITLE_BLUE = "rgb(220,0,0)", "rgb(0,0,255)"


def pixels_like(path, colour):
    """How many pixels of a picture are near a colour (a JPEG in the PDF shifts them a little), and the box
    they fill (width, height, left, top)."""
    mask = ["/usr/bin/convert", path, "-fuzz", "12%", "-fill", "black", "+opaque", colour, "-fill", "white",
            "-opaque", colour]
    count = subprocess.run(mask + ["-format", "%[fx:round(mean*w*h)]", "info:"], capture_output=True, text=True)
    box = subprocess.run(mask + ["-trim", "-format", "%w %h %X %Y", "info:"], capture_output=True, text=True)
    return int(count.stdout.strip() or -1), [int(v) for v in box.stdout.split()] if count.returncode == 0 else []


@step(5.6, "5f-analysis-chart", "the profit-and-loss analysis chart shown and printed to PDF: one landscape A4 "
                               "page holding one picture with the chart's title and a bar for the year's result")
def analysis_chart(y):
    books = Books(y)
    profit = -books.total(4, 5, 6, 7, 8)
    form = open_report(y, ("F9",), ANALYSIS)
    click(form, *PL_ANALYSIS)
    time.sleep(0.5)
    y.shoot("drawn")
    folder = os.path.join(y.out, "reports")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "analysis-chart.pdf")
    # Without a template the chart goes to the first printer, "PDF", which asks for the file.
    keys(form, "F11")
    save_through_chooser(y, PDF_CHOOSER, 1, path)
    close_report(y, form, ANALYSIS)
    y.check(os.path.isfile(path) and os.path.getsize(path) > 0, "analysis-chart.pdf was written")
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    pages = re.search(r"^Pages:\s+(\d+)", info, re.M)
    size = re.search(r"^Page size:\s+([\d.]+) x ([\d.]+) pts", info, re.M)
    y.check(pages and pages.group(1) == "1", "pdfinfo: one page", info)
    y.check(size and (round(float(size.group(1))), round(float(size.group(2)))) == (842, 595),
            "pdfinfo: a landscape A4 page of 842 x 595 pt", info)
    listing = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True).stdout
    images = [line.split() for line in listing.splitlines()[2:] if line.strip()]
    y.check(len(images) == 1, "pdfimages: one picture on the page", listing)
    width, height = int(images[0][3]), int(images[0][4])
    y.check(width > height > 200, "the picture is the chart as drawn, wider than high (%d x %d)" % (width, height))
    prefix = os.path.join(folder, "analysis-chart")
    subprocess.run(["pdfimages", "-png", path, prefix], check=True)
    picture = prefix + "-000.png"
    title, box = pixels_like(picture, TITLE_BLUE)
    y.check(title > 200 and box[3] < height // 4, "the picture holds the chart's title in its blue, at the top",
            str((title, box)))
    bar, box = pixels_like(picture, BAR_RED)
    y.check((bar > 500) == (profit != 0), "the picture holds %s bar: the books' result for the year is %s"
            % ("a" if profit else "no", money(profit)), str(bar))
    if profit:
        # The axis runs from 0 to a little beyond the result: a loss hangs from the top of the plot, a profit
        # stands on its bottom, and either fills most of its height.
        top, bottom = box[3], box[3] + box[1]
        y.check((top < height // 4 if profit < 0 else bottom > height * 3 // 4) and box[1] > height // 2,
                "the bar %s and fills most of the plot's height (%d of %d pixels)"
                % ("hangs from the zero line at the top" if profit < 0 else "stands on the zero line at the bottom",
                   box[1], height), str(box))


# ---- step 6: the year closed ----

CLOSING = "^結帳( —|$)"             # the closing form (F8), 778 x 230
HISTORY = "^結帳報表"               # the closing history report
WINDOW_NAMES[:0] = [(HISTORY, "closing-history"), (CLOSING, "closing")]
DATE_FIELD = (269, 27)              # the voucher form's date
CLOSING_DATE_FIELD = (315, 30)      # the closing form's date
HISTORY_PRINT, HISTORY_CLOSE = (615, 574), (735, 574)   # the history report's "列印" and "關閉"
CLOSED_SALE = ("三月前銷售", [("1210", 1210, "500", None), ("4100", 4100, None, "")])
EARLY = ("結帳前傳票", [("8200", 8200, "10", None), ("1210", 1210, None, "")])
CLOSED_BEFORE = "傳票日期不能在結帳之前."


def type_date(form, place, day):
    """A date typed into a date field after a click on it: Home, then the whole date from its year."""
    click(form, *place)
    keys(form, "Home")
    type_text(form, day.strftime("%Y/%m/%d"))


def type_date_here(y, form, day):
    """The whole date typed into the date field that holds the keyboard, read back from it."""
    keys(form, "Home")
    type_text(form, day.strftime("%Y/%m/%d"))
    y.log("  checked: the date field holds the typed %s" % day.strftime("%Y/%m/%d"))


@step(6.0, "6-year-end-closing", "a voucher dated before the closing day; the year closed on that day through F8 "
                                "and its question; a voucher dated on it refused; the history report shows the "
                                "closing")
def year_end_closing(y):
    today = datetime.date.today()
    closing_day = today - datetime.timedelta(days=1)
    earlier = today - datetime.timedelta(days=2)
    # A sale of the closed period, so that the closing carries a result.
    form = open_voucher_form(y)
    remark, lines = CLOSED_SALE
    type_date(form, DATE_FIELD, earlier)
    typed_voucher(form, remark, lines)
    y.shoot("earlier-voucher")
    y.check(save_voucher(y, form), "the voucher of the closed period is saved with no message")
    close_voucher_form(y, form)
    books = Books(y)
    sold = [n for n, v in books.vouchers.items() if v[0] == remark]
    y.check(len(sold) == 1 and day_text(books.vouchers[sold[0]][2]) == earlier.strftime("%Y/%m/%d"),
            "the voucher of the closed period is stored, dated %s" % earlier, str(sold))

    main = y.wait(MAIN)
    keys(main, "F8")
    closing = y.wait(CLOSING)
    type_date(closing, CLOSING_DATE_FIELD, closing_day)
    keys(closing, "Tab")
    time.sleep(0.3)
    y.shoot("closing-form")
    keys(closing, "F4")
    question = y.wait(MESSAGE)
    y.log("  checked: the closing asks its question first")
    y.shoot("closing-question")
    click(question, *YES_BUTTON)
    # The message that reports the closing done follows the question at once, under the same title.
    end = time.monotonic() + 20
    while question in [w for w, _ in y.program.windows()] and time.monotonic() < end:
        time.sleep(0.05)
    y.answer_message(OK_BUTTON, "closing-done", "a message reports the closing done")

    tables = y.dump()
    books = Books(y)
    closings = tables.get("YearEnd", [])
    y.check(len(closings) == 1, "the books hold one closing", str(len(closings)))
    ends = stamp(closing_day) + (23 * 60 + 59) / 1440.0
    y.check(abs(closings[0]["transDate.stamp"] - ends) < 2.0 / 1440,
            "it is dated %s at 23:59" % closing_day, str(closings[0]["transDate.stamp"]))
    closed = {n: v for n, v in books.vouchers.items() if v[2] <= closings[0]["transDate.stamp"]}
    result = sum(value for _, lines_, _ in closed.values() for code, value in lines_ if books.category(code) > 3)
    y.check(round(closings[0]["profitLost"] * 100) == result and result != 0,
            "its result is that of the %d vouchers up to the closing, recomputed from the dump: %s"
            % (len(closed), money(-result)), str(closings[0]["profitLost"]))
    codes = {a["_oid"]: a["accCode"] for a in tables.get("AccCat", [])}
    values = {codes[v["accCat"]]: round(v["value"] * 100) for v in tables.get("YearEndValue", [])
              if v["yearEnd"] == closings[0]["_oid"]}
    equity = next(c for c in books.leaves if books.category(c) == 3 and "盈" in books.accounts[c]["chinese"])
    want = {c: 0 for c in books.leaves}
    for _, lines_, _ in closed.values():
        for code, value in lines_:
            want[code] += value
    want[equity] += result
    y.check(values == want, "one closing value per leaf account: its balance at the closing, the result carried "
            "into %d" % equity, str({c: (values.get(c), want[c]) for c in want if values.get(c) != want[c]}))
    value = y.single(tables, "AccValue")
    y.check(value["closeCat"] == books.accounts[equity]["_oid"], "the books remember %d as the closing account"
            % equity)

    keys(closing, "F9")
    history = y.wait(HISTORY)
    y.shoot("closing-history")
    click(history, *HISTORY_PRINT)
    paths = print_and_export(y, history, "closing-history", opened=True)
    click(history, *HISTORY_CLOSE)
    y.gone(HISTORY)
    keys(closing, "Escape")
    y.gone(CLOSING)
    for kind, rows in report_sources(y, paths).items():
        text = [str(c) for row in rows for c in row]
        y.check(any(closing_day.strftime("%Y/%m/%d") in c for c in text),
                "%s of the history report: the closing of %s is listed" % (kind, closing_day))
        got = {c: a[0] for c, a in coded(rows).items()}
        shown = {c: want[c] * (-1 if books.category(c) in (2, 3, 4, 7) else 1) for c in books.leaves}
        y.check(got == shown, "%s: every leaf account's closing value, on its own side, is that of the dump" % kind,
                str({c: (got.get(c), shown[c]) for c in shown if got.get(c) != shown[c]}))
        y.check(totals(rows).get("損益") == [-result], "%s: the closing's result %s" % (kind, money(-result)),
                str(totals(rows).get("損益")))

    before = vouchers_of(y.dump())
    form = open_voucher_form(y)
    remark, lines = EARLY
    type_date(form, DATE_FIELD, closing_day)
    typed_voucher(form, remark, lines)
    keys(form, "F4")
    y.answer_message(OK_BUTTON, "dated-before-closing", "a voucher dated on the closing day is refused with a message")
    close_voucher_form(y, form)
    y.check(vouchers_of(y.dump()) == before, "nothing of it was stored")
    y.check_workbook("TGeneralLedgerForm", {"key 4": CLOSED_BEFORE})


# ---- step 7: backup and restore ----

SAVE_DIALOG = "^請輸入備份檔案"          # the file chooser of a manual backup
OPEN_DIALOG = "^(Open|開啟|打開)"        # the file chooser of a restore (the toolkit's own title)
BACKUP_BUTTON, RESTORE_BUTTON = (155, 52), (465, 52)   # "手動備份" and "執行修復" in the backup window
AFTER_BACKUP = ("備份後", [(8200, 4321), (1210, -4321)])


def archive_vouchers(y, archive, name):
    """Lists and extracts an archive with tools/obf_archive.py and returns the vouchers of its books file."""
    tool = os.path.join(y.args.source, "tools", "obf_archive.py")
    listing = subprocess.run([sys.executable, tool, "list", archive], capture_output=True, text=True)
    y.check(listing.returncode == 0, "tools/obf_archive.py lists %s" % os.path.basename(archive), listing.stderr)
    unpacked = os.path.join(y.out, name)
    shutil.rmtree(unpacked, ignore_errors=True)
    os.makedirs(unpacked)
    extracted = subprocess.run([sys.executable, tool, "extract", archive, unpacked], capture_output=True, text=True)
    files = [p for p in extracted.stdout.split("\n") if p.endswith(".orv")]
    y.check(extracted.returncode == 0 and len(files) == 1, "tools/obf_archive.py extracts one books file from it",
            extracted.stdout + extracted.stderr)
    result = subprocess.run([sys.executable, os.path.join(y.args.source, "tools", "orvcheck.py"), files[0]],
                            capture_output=True, text=True)
    y.check(result.returncode == 0, "orvcheck.py finds the archived books sound", result.stdout)
    try:
        return vouchers_of(books_dump.dump(files[0], y.args.source))
    except (OSError, books_dump.DumpError) as e:
        raise StepFailure(y.step, "the dump of the archived books failed: %s" % e)


def manual_backup(y, archive, replace=False, kill=False):
    """F10, "手動備份", the archive's path typed into the file chooser; with replace, Yes to the replace
    question; with kill, SIGKILL right after the last click. Ends with the backup window closed."""
    main = y.wait(MAIN)
    keys(main, "F10")
    form = y.wait(BACKUP_FORM)
    click(form, *BACKUP_BUTTON)
    dialog = y.wait(SAVE_DIALOG)
    y.shoot("save-dialog")
    keys(dialog, "ctrl+a")
    type_text(dialog, archive)
    keys(dialog, "Return")
    if replace:
        win = y.wait(MESSAGE)
        y.shoot("replace-question")
        if kill:
            # The kill lands while the backup is under way: as soon as anything in the archive's folder
            # changes (the old archive touched or removed, a new file begun).
            folder = os.path.dirname(archive)

            def state():
                out = {}
                for n in os.listdir(folder):
                    try:
                        st = os.stat(os.path.join(folder, n))
                        out[n] = (st.st_ino, st.st_size, st.st_mtime_ns)
                    except FileNotFoundError:
                        pass
                return out
            before = state()
            click(win, *YES_BUTTON)
            end = time.monotonic() + 10.0
            while state() == before and time.monotonic() < end:
                time.sleep(0.001)
            y.program.kill()
            y.log("  killed the program with SIGKILL as the backup began changing the folder (%s)"
                  % ("it had" if state() != before else "nothing changed within 10 s"))
            return
        click(win, *YES_BUTTON)
    y.answer_message(OK_BUTTON, "backup-done", "a message reports the backup")
    keys(y.wait(BACKUP_FORM), "Escape")
    y.gone(BACKUP_FORM)


@step(7.0, "7-backup-and-restore", "a backup to a folder through F10; one more voucher; a restore: that voucher "
                                  "is gone, everything else is there")
def backup_and_restore(y):
    folder = os.path.join(y.out, "home", "backups")
    os.makedirs(folder, exist_ok=True)
    archive = os.path.join(folder, "year.obf")
    y.backup_archive = archive
    manual_backup(y, archive)
    y.check(os.path.isfile(archive), "the archive %s was written" % archive)
    before = vouchers_of(y.dump())
    y.check(archive_vouchers(y, archive, "manual-backup") == before,
            "the archive holds the books as they were: %d vouchers" % len(before))

    form = open_voucher_form(y)
    enter_header(form, AFTER_BACKUP[0])
    type_line(form, "8200", "43.21", None)
    type_line(form, "1210", None, "")
    y.check(save_voucher(y, form), "the voucher after the backup is saved with no message")
    close_voucher_form(y, form)
    added = vouchers_of(y.dump())
    y.check(len(added) == len(before) + 1 and sorted(added[max(added)][1]) == sorted(AFTER_BACKUP[1]),
            "the voucher after the backup is stored", str(len(added)))

    main = y.wait(MAIN)
    keys(main, "F10")
    form = y.wait(BACKUP_FORM)
    y.shoot("before-restore")
    click(form, *RESTORE_BUTTON)
    dialog = y.wait(OPEN_DIALOG)
    y.shoot("open-dialog")
    keys(dialog, "ctrl+a")
    type_text(dialog, archive)
    keys(dialog, "Return")
    try:
        warning = y.program.wait_window(WARNING, 20.0)
    except Timeout as e:
        raise StepFailure(y.step, "the restore asks before replacing the books: %s" % e)
    y.log("  checked: the restore asks before replacing the books, in a warning")
    y.shoot("restore-warning")
    keys(warning, "F4")
    y.gone(WARNING)
    y.answer_message(OK_BUTTON, "restore-done", "a message reports the restore and asks for a new start")
    try:
        code = y.program.wait_exit(20)
    except Timeout as e:
        raise StepFailure(y.step, "after the restore: %s" % e)
    y.check(code == 0, "the program ended after the restore with exit code 0", str(code))
    y.check_file()
    y.check(vouchers_of(y.dump()) == before, "the restored books hold the vouchers of the backup; the one after "
                                              "it is gone")
    restart(y)
    y.shoot("after-restore")


@step(7.9, "fault-kill-9-backup", "kill -9 while a backup replaces the archive: the folder keeps a whole archive")
def kill_during_backup(y):
    archive = y.backup_archive
    good = vouchers_of(y.dump())
    manual_backup(y, archive, replace=True, kill=True)
    leftovers = sorted(os.listdir(os.path.dirname(archive)))
    y.log("  the backup folder holds %s" % leftovers)
    y.check(os.path.isfile(archive), "the archive is still there after the kill")
    y.check(archive_vouchers(y, archive, "backup-after-kill") == good,
            "the archive left by the kill is whole: it lists, extracts and holds every voucher")
    y.check_crashed_file()
    restart(y)


# ---- step 8: a sales import from the test point-of-sale server ----

IMPORT_SETTINGS = "^線上匯入設定"    # the sales-import settings (515 x 410)
WINDOW_NAMES[:0] = [(IMPORT_SETTINGS, "sales-import-settings")]
ONLINE_IMPORT_BUTTON = (568, 708)    # the voucher list's "線上匯入"
IMPORT_FIELDS = {"port": (355, 148), "id": (355, 184), "password": (355, 220)}
POS_LOGIN, POS_PASSWORD = "SHOP1", "POS-SECRET"
SALES = [("5001", "午餐套票", "120.50"), ("5002", "晚餐", "388"), ("5003", "外賣 三份", "96.40")]


@step(8.0, "8-sales-import", "a sales import from the test point-of-sale server on 127.0.0.1: each confirmed sale "
                            "one voucher")
def sales_import(y):
    today = datetime.date.today().strftime("%Y/%m/%d")
    folder = os.path.join(y.out, "pos")
    os.makedirs(folder, exist_ok=True)
    state = os.path.join(folder, "state.json")
    config = os.path.join(folder, "config.json")
    with open(config, "w", encoding="utf-8") as f:
        json.dump({"sales": [[n, today, d, a] for n, d, a in SALES], "state": state, "timeout": 30,
                   "lifetime": 120}, f, ensure_ascii=False)
    server = subprocess.Popen([sys.executable, os.path.join(y.args.source, "tests", "exchange", "fake_pos_server.py"),
                               config, os.path.join(folder, "server.log")], stdout=subprocess.PIPE, text=True)
    try:
        first = server.stdout.readline().split()
        y.check(len(first) == 2 and first[0] == "PORT", "the point-of-sale server listens on 127.0.0.1", str(first))
        before = vouchers_of(y.dump())
        main = y.wait(MAIN)
        keys(main, "F4")
        listing = y.wait(LIST)
        click(listing, *ONLINE_IMPORT_BUTTON)
        settings = y.wait(IMPORT_SETTINGS)
        for field, text in (("port", first[1]), ("id", POS_LOGIN), ("password", POS_PASSWORD)):
            click(settings, *IMPORT_FIELDS[field])
            keys(settings, "ctrl+a", "BackSpace")
            type_text(settings, text, expect=field != "password")
        # Tab from the password to the asset account's list, then to the income account's; each entry is found
        # by typing the beginning of its text.
        keys(settings, "Tab")
        type_text(settings, "1210", expect=False)   # a list's search by typing: no text to read back
        keys(settings, "Tab")
        type_text(settings, "4100", expect=False)
        y.shoot("settings")
        keys(settings, "F4")
        y.gone(IMPORT_SETTINGS)
        y.answer_message(OK_BUTTON, "imported", "a message reports the sales imported")
        keys(listing, "Escape")
        y.gone(LIST)
    finally:
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    tables = y.dump()
    after = vouchers_of(tables)
    added = sorted(set(after) - set(before))
    want = [(d, sorted([(1210, cents(a)), (4100, -cents(a))])) for _, d, a in SALES]
    got = [(after[n][0], sorted(after[n][1])) for n in added]
    y.check(got == want, "each sale is one voucher: its description as the remark, the amount debited to 1210 and "
            "credited to 4100", str(got))
    y.check(all(day_text(after[n][2]) == today for n in added), "each is dated as the sale, %s" % today)
    with open(state, encoding="utf-8") as f:
        confirmed = json.load(f).get("confirmed", [])
    y.check(sorted(confirmed) == sorted(int(n) for n, _, _ in SALES),
            "the server recorded a confirmation of every sale", str(confirmed))
    record = y.single(tables, "OnlineImport")
    y.check(record["ip"] == b"127.0.0.1" and record["port"] == int(first[1]) and record["id"] == POS_LOGIN.encode(),
            "the settings are stored: 127.0.0.1, port %s, login %s" % (first[1], POS_LOGIN))
    y.check(POS_PASSWORD.encode() not in record["password"] and record["password"],
            "the server's password is stored, not in clear")


BACKUP_FORM = "^ 系統備份"      # the backup window (F10)
ON_EXIT_BOX = (67, 155)          # the box of its "每次離開" check box, in the automatic-backup group


@step(8.9, "9a-on-exit-backup-chosen", "the backup window: backups on each exit ticked; the setting is stored")
def choose_exit_backup(y):
    main = y.wait(MAIN)
    keys(main, "F10")
    form = y.wait(BACKUP_FORM)
    y.shoot("backup-window")
    click(form, *ON_EXIT_BOX)
    time.sleep(0.3)
    y.shoot("on-exit-ticked")
    keys(form, "Escape")
    y.gone(BACKUP_FORM)
    record = y.single(y.dump(), "BackupRecord")
    y.check(record["everytime"], "BackupRecord.everytime is on: a backup on each exit", str(record["everytime"]))


def on_exit_archives(y):
    found = []
    for folder in (y.work, os.path.join(y.work, "db")):
        found += [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith("T.obf")]
    return found


@step(9.0, "9-close", "closed through its close question: after the menu's exit and the close box No keeps "
                      "the window; F12 and Yes end the program")
def close_program(y):
    # "系統 (&S)", "離開 (&X)" asks too; No keeps the window and its function keys.
    y.menu_command("s", "x")
    y.answer_message(NO_BUTTON, "close-question-no", "the menu's exit asks the close question")
    time.sleep(0.5)
    y.check(y.program.alive() and y.program.find(MAIN) is not None, "No to the close question keeps the main window")
    # The close box asks the same question. A close request that arrives while the window is still blocked by
    # the question just answered goes unseen, as a user's click would: click again, as that user would.
    main = y.wait(MAIN)
    for _ in range(4):
        xsession.close_box(main)
        try:
            y.program.wait_window(MESSAGE, 5.0)
            break
        except Timeout:
            continue
    y.answer_message(NO_BUTTON, "close-box-no", "the close box asks the close question")
    time.sleep(0.5)
    y.check(y.program.alive() and y.program.find(MAIN) is not None, "No after the close box keeps the main window")
    y.close_through_question()
    y.check_file()
    archives = on_exit_archives(y)
    y.check(len(archives) == 1, "one on-exit backup archive (\"<name><slot>T.obf\") was written",
            str(archives))
    archived = archive_vouchers(y, archives[0], "on-exit-backup")
    y.check(archived == vouchers_of(y.dump()), "the archived books hold every voucher of the year (%d)"
            % len(archived))
    if "2a-set-login-password" in y.ran:
        config = y.single(y.dump(), "Config")
        stored = config["password"].decode("ascii", "replace")
        y.check(crypt.crypt(PASSWORD, stored) == stored, "the books keep the login password after the close")
    # The language workbooks are written back when their forms go: the main window's at the end. The
    # messages this year showed (keys 3, 5 and 7) come from them.
    y.check_workbook("TMainForm", {"key 0": "會計系統 (總帳版)", "key 1": "資料庫開啟錯誤.", "key 2": "資料庫不能同時開啟.",
                                   "key 3": "密碼錯誤", "key 5": "關閉系統?", "key 7": "登入密碼已成功更改.",
                                   "key 8": "刪除所有傳票?", "key 9": "請輸入指令密碼:", "key 10": "指令密碼錯誤.",
                                   "companyName": "示範有限公司", "passwordMenuItem": "登入密碼設定 (&P)",
                                   "exitButton": "離開 F12"})
    if "2a-set-login-password" in y.ran:
        y.check_workbook("TLoginForm", {"TLoginForm": " 輸入密碼", "label": "請輸入密碼  ", "login": "登入",
                                        "sBitBtn1": "離開 Esc"})
        y.check_workbook("TPasswordForm", {"TPasswordForm": " 更改密碼", "sStickyLabel3": "新密碼  ",
                                           "sStickyLabel4": "確認新密碼  ", "okButton": "確定"})
    y.check_workbook("TYesNoForm", {"TYesNoForm": "信息", "YesButton": "是 F4 (&Y)", "NoButton": "否 Esc (&N)"})


def run(args):
    year = Year(args)
    xsession.retyped = year.log
    year.log("A bookkeeper's year, working folder %s" % year.work)
    try:
        for _, name, description, function in STEPS:
            if args.short and not name.startswith(SHORT_PATH):
                continue
            if name in args.skip_step:
                year.log("step %s: left out on purpose" % name)
                continue
            year.step = name
            year.log("step %s: %s" % (name, description))
            started = time.monotonic()
            try:
                function(year)
            except StepFailure:
                year.shoot("failure")
                raise
            except Exception as e:
                year.shoot("failure")
                raise StepFailure(name, "%s: %s\n%s" % (type(e).__name__, e, traceback.format_exc()))
            year.log("step %s: passed (%.1f s)" % (name, time.monotonic() - started))
            year.ran.add(name)
            if name == args.stop_after:
                year.log("stopped after step %s, as asked" % name)
                return None
        year.log("the year: %d steps passed, 0 failed" % len(year.ran))
        return None
    except StepFailure as failure:
        year.log("FAILED at step %s: %s" % (failure.step, failure.message))
        err = year.program.stderr_text() if year.program else ""
        if err:
            year.log("  the program's standard error:\n" + err)
        return failure
    finally:
        if year.program is not None:
            year.program.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", default=None)
    parser.add_argument("--wrong-figure", choices=sorted(FIGURES))
    parser.add_argument("--skip-step", action="append", default=[], choices=[s[1] for s in STEPS])
    parser.add_argument("--expect-failure-at", choices=[s[1] for s in STEPS])
    parser.add_argument("--stop-after", choices=[s[1] for s in STEPS], help="ends the run after this step")
    parser.add_argument("--short", action="store_true", help="only the steps of the short path (1, 3, 5, 9)")
    args = parser.parse_args()
    args.binary, args.source, args.build = (os.path.abspath(p) for p in (args.binary, args.source, args.build))
    if args.out is None:
        args.out = os.path.join(args.build, "test-output", "e2e")
    if not os.environ.get("DISPLAY"):
        sys.exit("year.py needs an X server: run it under xvfb-run")
    failure = run(args)
    if args.expect_failure_at is None:
        return 1 if failure else 0
    if failure is None:
        print("the broken run passed, but it had to fail at step %s" % args.expect_failure_at)
        return 1
    if failure.step != args.expect_failure_at:
        print("the broken run failed at step %s, not at step %s" % (failure.step, args.expect_failure_at))
        return 1
    print("the broken run failed at step %s, as it had to" % failure.step)
    return 0


if __name__ == "__main__":
    sys.exit(main())
