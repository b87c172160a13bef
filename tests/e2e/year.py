#!/usr/bin/env python3
"""A bookkeeper's year with the real program under a real X server.

The binary runs under Xvfb with Qt's xcb platform in a fresh working folder (with db/) and private
XDG_RUNTIME_DIR and XDG_CONFIG_HOME. It is driven only through its windows: found by title with xdotool, fed
real key, text and click events. Each named step is checked from outside with tools that share no code with
the program: the books file with tools/orvcheck.py --strict, the engine's integrity tool and a record dump read
from the file (books_dump.py); the language workbooks with python3-xlrd; stored password hashes with Python's
crypt. Every visible window is photographed at each step (test output), and the log names each step and each
check.

usage: year.py --binary VORLIX --source SRC --build BUILD [--out DIR]
               [--wrong-figure NAME] [--skip-step NAME] [--expect-failure-at STEP]

--wrong-figure NAME   makes one expected figure wrong on purpose (one of FIGURES below);
--skip-step NAME      leaves a step out;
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
import os
import shutil
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import books_dump  # noqa: E402
import xlrd  # noqa: E402
import xsession  # noqa: E402
from xsession import Program, Timeout, click, keys, keys_to_focus, type_text  # noqa: E402

NAME = "帳簿 2024"
MAIN = "^會計系統"          # the main window's caption, "會計系統 (總帳版)"
LOGIN = "^ 輸入密碼"         # the login prompt
PASSWORD_FORM = "^ 更改密碼"  # the password dialog
MESSAGE = "^信息"            # a message or a yes/no question of the shared dialogs
MENU = "^%s$" % NAME        # an open menu: a window of its own, titled with the program's name alone
WINDOW_NAMES = [(MAIN, "main"), (LOGIN, "login"), (PASSWORD_FORM, "password"), (MESSAGE, "message")]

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
            type_text(form, text)
            if i + 1 < len(texts) or confirm:
                keys(form, "Return")

    def login(self, password):
        win = self.wait(LOGIN)
        keys(win, "ctrl+a", "BackSpace")
        type_text(win, password)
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
    y.check_workbook("TLoginForm", {"TLoginForm": " 輸入密碼", "label": "請輸入密碼  ", "login": "登入",
                                    "sBitBtn1": "離開 Esc"})
    y.check_workbook("TPasswordForm", {"TPasswordForm": " 更改密碼", "sStickyLabel3": "新密碼  ",
                                       "sStickyLabel4": "確認新密碼  ", "okButton": "確定"})
    y.check_workbook("TYesNoForm", {"TYesNoForm": "信息", "YesButton": "是 F4 (&Y)", "NoButton": "否 Esc (&N)"})


def run(args):
    year = Year(args)
    year.log("A bookkeeper's year, working folder %s" % year.work)
    try:
        for _, name, description, function in STEPS:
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
        year.log("the year: %d steps passed, 0 failed" % len([s for s in STEPS if s[1] not in args.skip_step]))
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
