#!/usr/bin/env python3
"""Runs the real program offscreen in a working folder "帳簿 2024", as a user would start and stop it.

Checks: the books are created in db/; a second start from another folder of the same name wakes the first,
exits 0 and creates nothing; SIGTERM ends the first with exit code 0, leaving a language workbook that xlrd
reads and a database file that tools/orvcheck.py --strict accepts; after kill -9 a new start opens the books;
a language workbook that is a FIFO or a link to /dev/zero neither stops the start nor SIGTERM; with the
start-up trace on, the end of the main window's first paint is noted after its books opened.

usage: program_run.py <vorlix binary> <source folder>
"""
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time

import xlrd

NAME = "帳簿 2024"


class Program:
    """One running vorlix whose standard error is read line by line."""

    def __init__(self, binary, cwd, env):
        self.proc = subprocess.Popen([binary], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, text, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                if self.proc.poll() is not None and self.lines.empty():
                    break
                continue
            self.seen.append(line)
            if text in line:
                return line
        raise AssertionError(f"no line with {text!r}; saw {self.seen}")

    def stop(self, sig=signal.SIGTERM, timeout=20):
        self.proc.send_signal(sig)
        return self.proc.wait(timeout=timeout)


def listing(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder)
                  for d, dirs, files in os.walk(folder) for f in dirs + files)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    binary, source = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        work = os.path.join(tmp, NAME)
        os.makedirs(os.path.join(work, "db"))
        other = os.path.join(tmp, "other", NAME)
        os.makedirs(os.path.join(other, "db"))
        runtime = os.path.join(tmp, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   QT_QPA_PLATFORM="offscreen")
        books = os.path.join(work, "db", NAME + ".orv")

        first = Program(binary, work, env)
        first.wait_for("books open")
        check(os.path.isfile(books), "the books were not created")

        before = listing(other)
        second = subprocess.run([binary], cwd=other, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=30)
        check(second.returncode == 0, f"second start exit code {second.returncode}: {second.stderr}")
        check(listing(other) == before, f"second start created {listing(other)}")
        first.wait_for("woken by a second start")

        code = first.stop(signal.SIGTERM)
        check(code == 0, f"SIGTERM gave exit code {code}")

        sheet = xlrd.open_workbook(os.path.join(work, "lang", "TMainForm.xls")).sheet_by_index(0)
        rows = [[str(c.value) for c in sheet.row(r)] for r in range(sheet.nrows)]
        keys = [r[1] for r in rows if r[0] == "STRING"]
        for key in ["0", "1", "2", "3", "4", "5", "7", "8", "9", "10"]:
            check(key in keys, f"key {key} missing from the workbook: {keys}")
        components = {r[1] for r in rows if r[0] not in ("STRING", "Form", "Component")}
        check({"companyName", "sTitleBar1", "accCatButton"} <= components, f"component rows: {components}")

        checked = subprocess.run([sys.executable, os.path.join(source, "tools", "orvcheck.py"), books, "--strict"],
                                 capture_output=True, text=True)
        check(checked.returncode == 0, f"orvcheck: {checked.stdout}{checked.stderr}")

        # New books hold the default chart: 52 accounts, the eight roots among them.
        dump = subprocess.run([os.path.join(os.path.dirname(binary), "tests", "books_check"), books, "--dump"],
                              capture_output=True, text=True)
        accounts = [line for line in dump.stdout.splitlines() if line.startswith("AccCat#")]
        check(len(accounts) == 52, f"new books hold {len(accounts)} accounts, not the default chart's 52")
        for code in range(1000, 9000, 1000):
            check(any(f" accCode={code} " in line for line in accounts), f"root {code} missing")
        # Start-up built the balance sheet once, unseen: its grid's default column widths are stored.
        sheet_widths = [line for line in dump.stdout.splitlines() if line.startswith("ColumnWidth#") and " type=10 " in line]
        check(len(sheet_widths) == 4, f"{len(sheet_widths)} balance-sheet column widths stored, not 4")

        # A crash leaves nothing that refuses the next start; Ctrl+C ends it cleanly too.
        crashed = Program(binary, work, env)
        crashed.wait_for("books open")
        crashed.stop(signal.SIGKILL)
        # With the start-up trace on, the end of the main window's first paint is noted after its books opened
        # (the start-up benchmark times the program to that line).
        again = Program(binary, work, dict(env, VORLIX_STARTUP_TRACE="1"))
        again.wait_for("vorlix: books open:")
        again.wait_for("main window painted")
        code = again.stop(signal.SIGINT)
        check(code == 0, f"SIGINT gave exit code {code}")
        check(not any("不能同時開啟" in line or "開啟錯誤" in line for line in again.seen), again.seen)

        # A language workbook that is a FIFO (or a link to /dev/zero) is not read: the program starts all
        # the same, and SIGTERM ends it.
        workbook = os.path.join(work, "lang", "TMainForm.xls")
        for make in (os.mkfifo, lambda path: os.symlink("/dev/zero", path)):
            os.replace(workbook, workbook + ".saved")
            make(workbook)
            hostile = Program(binary, work, env)
            try:
                hostile.wait_for("books open", timeout=30)
                code = hostile.stop(signal.SIGTERM, timeout=30)
                check(code == 0, f"SIGTERM with a hostile workbook gave exit code {code}")
            finally:
                if hostile.proc.poll() is None:
                    hostile.proc.kill()
                    hostile.proc.wait()
            if os.path.lexists(workbook):
                os.unlink(workbook)
            os.replace(workbook + ".saved", workbook)

        # Books the program cannot use -- a header that is not a database header, or an account whose index
        # entry is damaged, met while the start-up reads the chart -- show the open error, and the program
        # ends leaving the file as it found it: every byte and the last-write time.
        sys.path.insert(0, os.path.join(source, "tools"))
        import orvcheck
        sound = open(books, "rb").read()
        checker = orvcheck.Checker(sound)
        figures = checker.run()
        accounts = next(t for t in figures["tables"] if t["name"] == "AccCat")
        second = checker.rows(checker.table_record(accounts["handle"]))[1]

        def patched(changes):
            data = bytearray(sound)
            data[8:12] = (1).to_bytes(4, "little")  # dirty, as the program leaves its books
            for offset, value in changes:
                data[offset:offset + 4] = value.to_bytes(4, "little")
            return bytes(data)

        damaged = {
            "initialized 0": patched([(12, 0)]),
            "first 4 KiB zero": bytes(4096) + sound[4096:],
            "damaged account": patched([(root["indexOffset"] + 4 * second, 0x80000000) for root in figures["roots"]]),
        }
        for what, data in damaged.items():
            with open(books, "wb") as f:
                f.write(data)
            os.utime(books, (1000000000, 1000000000))
            failed = Program(binary, work, env)
            line = failed.wait_for("start-up failed")
            check("資料庫開啟錯誤." in line, f"{what}: {line}")
            code = failed.stop(signal.SIGTERM)
            check(code == 0, f"{what}: SIGTERM gave exit code {code}")
            check(open(books, "rb").read() == data, f"{what}: the program changed the file")
            check(os.stat(books).st_mtime == 1000000000, f"{what}: the program touched the file")
    print("program run: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
