#!/usr/bin/env python3
"""Kill runs of the sales import, of a restore and of a backup, checked from outside.

Sales: the import runs in a process of its own (tests/sales_import_driver: the import with the real voucher
form working unseen as its voucher sink, on the crash-point build of the engine) against the test
point-of-sale server (tests/exchange/fake_pos_server.py) holding generated sales, and is killed again and
again at random moments: at a step of a sale (stored, journaled, committed, sent, answered, done), inside a
commit at one of the engine's crash points, or by SIGKILL from outside after a random delay. A clean import
follows. Then every sale of the server is confirmed and booked exactly once (one voucher per description),
the journal is gone and tools/orvcheck.py --strict accepts the books. A list that holds a sale twice books it
once and names it (message 58).

Backup and restore: real books, made by a first start of the program (vorlix, offscreen), are restored from
an archive of other books by a process (tests/backup_driver: the backup service as the backup form drives it,
pausing after each archive block) killed at 1.5 s; the next start of the program leaves no ".restore-*"
folder, and the books are the old ones or the new ones and pass orvcheck --strict. Then a manual backup
killed at 2 s into a folder that holds files of the user's: the next start leaves no partial archive, and the
user's files as they were. Then an archive of four volumes replaced by one of three in the same folder, the
backup killed at each of its steps in turn (each rename, removal and the mark of the completed set): after the
next start the folder holds the whole old archive (killed before the mark) or the whole new one, which
restores to the books (killed at or after it), the user's files and nothing else.

usage: kill_runs.py BUILD SOURCE [--long] [--seed S] [--only sales|backup]
  default (make test): 200 sales and 10 kills; --long (make torture): 2,000 sales and 25 kills.
"""
import argparse
import collections
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

STEPS = ["stored", "journaled", "committed", "sent", "answered", "done"]
CRASH_POINTS = ["commit-prepared", "commit-freed", "commit-flushed", "commit-flipped", "commit-durable",
                "commit-sync", "commit-done"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)
    print("  ok: " + message)


class PosServer:
    """The test point-of-sale server for one connection."""

    def __init__(self, source, folder, config):
        path = os.path.join(folder, "pos-config.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(dict({"timeout": 60, "lifetime": 900}, **config), f, ensure_ascii=False)
        self.proc = subprocess.Popen([sys.executable, os.path.join(source, "tests", "exchange", "fake_pos_server.py"),
                                      path, os.path.join(folder, "pos-log.txt")],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise Failure("the point-of-sale server did not start: %r" % line)
        self.port = int(line.split()[1])

    def finish(self):
        try:
            self.proc.wait(timeout=90)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def confirmed(state):
    if not os.path.exists(state):
        return []
    with open(state, encoding="utf-8") as f:
        return json.load(f).get("confirmed", [])


def books_dump(source, path):
    sys.path.insert(0, os.path.join(source, "tests", "e2e"))
    import books_dump
    return books_dump.dump(path, source)


def orvcheck(source, path):
    r = subprocess.run([sys.executable, os.path.join(source, "tools", "orvcheck.py"), path, "--strict"],
                       capture_output=True, text=True)
    return r.returncode == 0, r.stdout + r.stderr


def run_driver(build, books, name, port, journal, env_extra, kill_after=None):
    """Runs one import; returns (return code, output lines)."""
    env = dict(os.environ, **env_extra)
    proc = subprocess.Popen([os.path.join(build, "tests", "sales_import_driver"), books, name, str(port), journal],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    if kill_after is not None:
        try:
            proc.wait(timeout=kill_after)
        except subprocess.TimeoutExpired:
            proc.send_signal(signal.SIGKILL)
    out, _ = proc.communicate(timeout=600)
    return proc.returncode, out.splitlines()


def sales_kill_runs(build, source, tmp, sales, kills, rng):
    print("== sales import: %d sales, %d kills" % (sales, kills))
    folder = os.path.join(tmp, "sales")
    os.makedirs(folder)
    books = os.path.join(folder, "shop.orv")
    journal = os.path.join(folder, "shop.sales-journal")
    state = os.path.join(folder, "state.json")
    name = "killRuns%d" % os.getpid()
    kinds = collections.Counter()
    done_kills = 0
    attempts = 0
    while done_kills < kills and attempts < kills * 4:
        attempts += 1
        left = sales - len(confirmed(state))
        if left <= 0:
            break
        # Spread the kills over what is left, so that the last ones still find sales to die in.
        reach = max(1, left // (kills - done_kills + 1))
        kind = rng.choice(["step", "step", "crash", "timer"])
        if kind == "timer" and (kills - done_kills <= 2 or left < sales // 4):
            # A timer may come after the import has finished everything on a fast machine; the last kills
            # land at import steps, which are always reached.
            kind = "step"
        if not os.path.exists(books):
            # A kill while the books file is first laid out leaves a file the engine refuses (as it must: it
            # cannot tell it from a damaged one), so the first run dies only once the books exist.
            kind = "step"
        env, kill_after, what = {}, None, ""
        if kind == "step":
            step = rng.choice(STEPS)
            n = rng.randint(1, reach)
            env["SALES_IMPORT_KILL_AT"] = "%s:%d" % (step, n)
            what = "at %s of sale %d" % (step, n)
        elif kind == "crash":
            point = rng.choice(CRASH_POINTS)
            n = rng.randint(3, reach + 3)  # the voucher form's own commits come first
            env["ORVEX_CRASH_AT"], env["ORVEX_CRASH_COUNT"] = point, str(n)
            what = "at crash point %s, passage %d" % (point, n)
        else:
            kill_after = rng.uniform(0.2, 0.2 + 0.004 * reach)
            what = "by SIGKILL after %.2f s" % kill_after
        server = PosServer(source, folder, {"generate": sales, "state": state})
        code, lines = run_driver(build, books, name, server.port, journal, env, kill_after)
        server.finish()
        killed = code == -signal.SIGKILL
        if killed:
            done_kills += 1
            kinds[kind] += 1
        print("  run %d: %s %s; %d of %d sales confirmed" % (
            attempts, what, "killed it" if killed else "ended first (code %d)" % code, len(confirmed(state)), sales))
        if not killed and code != 0:
            raise Failure("an import ended with code %d: %s" % (code, lines))
    check(done_kills >= kills, "%d kills landed (%s)" % (done_kills, dict(kinds)))

    server = PosServer(source, folder, {"generate": sales, "state": state})
    code, lines = run_driver(build, books, name, server.port, journal, {})
    server.finish()
    check(code == 0, "the clean import ends with code 0 (%s)" % (lines[-3:],))
    check(sorted(confirmed(state)) == list(range(1001, 1001 + sales)), "the server holds every sale confirmed")
    check(not os.path.exists(journal), "the journal is gone")
    ok, text = orvcheck(source, books)
    check(ok, "orvcheck --strict accepts the books" + ("" if ok else ": " + text[-400:]))
    remarks = collections.Counter(r["remark"] for r in books_dump(source, books).get("GeneralLedger", []))
    expected = collections.Counter("午餐 %d" % (k + 1) for k in range(sales))
    twice = [r for r, n in remarks.items() if n > 1]
    missing = [r for r in expected if r not in remarks]
    check(remarks == expected, "every sale is booked exactly once (twice: %s; missing: %s)" % (twice[:5], missing[:5]))

    print("== a list with a repeated sale")
    folder = os.path.join(tmp, "repeat")
    os.makedirs(folder)
    books = os.path.join(folder, "shop.orv")
    state = os.path.join(folder, "state.json")
    listed = [["4001", "2024/05/02", "午餐", "120"], ["4002", "2024/05/03", "晚餐", "250"],
              ["4002", "2024/05/03", "晚餐", "250"], ["4003", "2024/05/04", "咖啡", "80"]]
    server = PosServer(source, folder, {"sales": listed, "state": state})
    code, lines = run_driver(build, books, name + "r", server.port, os.path.join(folder, "shop.sales-journal"), {})
    server.finish()
    check(code == 0 and "58 4002" in lines and "51 3" in lines,
          "the import names the repeated sale and counts three vouchers: %s" % lines)
    remarks = [r["remark"] for r in books_dump(source, books).get("GeneralLedger", [])]
    check(sorted(remarks) == sorted(["午餐", "晚餐", "咖啡"]), "the repeated sale is booked once: %s" % remarks)
    check(sorted(confirmed(state)) == [4001, 4002, 4003], "each sale is confirmed")


class Program:
    """The real program in a working folder, offscreen."""

    def __init__(self, build, work, env):
        self.proc = subprocess.Popen([os.path.join(build, "vorlix")], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def wait_open(self, timeout=60):
        end = time.time() + timeout
        seen = []
        while time.time() < end:
            line = self.proc.stderr.readline()
            if not line:
                break
            seen.append(line.rstrip())
            if "books open" in line:
                return
        raise Failure("the program did not open its books: %s" % seen)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=60)
        self.proc.stderr.close()
        return code


def vouchers(source, books):
    return sorted((r["id"], r["remark"]) for r in books_dump(source, books).get("GeneralLedger", []))


def start_and_check(build, source, work, env, name, old, new, archive_folder=None, user_files=None):
    db = os.path.join(work, "db")
    program = Program(build, work, env)
    program.wait_open()
    left = [n for n in os.listdir(db) if n.startswith(".restore-")]
    check(not left, "after the start the data folder holds no restore folder: %s" % left)
    check(not os.path.exists(os.path.join(db, name + ".backup-trail")), "no backup trail is left")
    if archive_folder is not None:
        listing = {n: open(os.path.join(archive_folder, n), "rb").read() for n in os.listdir(archive_folder)}
        check(listing == user_files, "the backup folder holds the user's files as they were, nothing else: %s"
              % sorted(listing))
    code = program.stop()
    check(code == 0, "the program ends with code 0")
    books = os.path.join(db, name + ".orv")
    ok, text = orvcheck(source, books)
    check(ok, "orvcheck --strict accepts the books" + ("" if ok else ": " + text[-400:]))
    held = vouchers(source, books)
    check(held in (old, new), "the books are the old or the new ones (%d vouchers)" % len(held))


def killed_driver(build, data_folder, name, mode, archive, pause, after, present):
    """Starts the backup driver and kills it `after` seconds later; `present()` must hold at that moment."""
    proc = subprocess.Popen([os.path.join(build, "tests", "backup_driver"), data_folder, name, mode, archive,
                             str(pause)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    time.sleep(after)
    alive = proc.poll() is None
    there = present()
    proc.send_signal(signal.SIGKILL)
    out, _ = proc.communicate(timeout=30)
    check(alive and there, "the %s was under way when it was killed at %.1f s (%s)" % (mode, after, out.split()))


def backup_kill_runs(build, source, tmp):
    print("== a restore killed at 1.5 s and a backup killed at 2 s")
    name = "KillBooks"
    work = os.path.join(tmp, "work", name)
    db = os.path.join(work, "db")
    os.makedirs(db)
    env = dict(os.environ)
    program = Program(build, work, env)
    program.wait_open()
    check(program.stop() == 0, "the first start made new books")
    books = os.path.join(db, name + ".orv")
    old = vouchers(source, books)

    # The new books: generated, under the same name, archived by the backup service.
    src = os.path.join(tmp, "src")
    os.makedirs(src)
    subprocess.run([os.path.join(build, "tools", "bookgen"), os.path.join(src, name + ".orv"), "--vouchers", "3000"],
                   check=True, stdout=subprocess.DEVNULL)
    new = vouchers(source, os.path.join(src, name + ".orv"))
    archive = os.path.join(tmp, "archives", "new.obf")
    os.makedirs(os.path.dirname(archive))
    r = subprocess.run([os.path.join(build, "tests", "backup_driver"), src, name, "backup", archive, "0"],
                       capture_output=True, text=True)
    check(r.returncode == 0, "the archive of the new books was written: %s" % r.stdout.strip().splitlines()[-1:])
    # A pause after each 16 KiB block that makes either run last about five seconds.
    pause = max(5, int(5000 / max(1, os.path.getsize(books) // 16384, os.path.getsize(archive) // 16384)))
    pause = max(pause, int(5000 / max(1, os.path.getsize(os.path.join(src, name + ".orv")) // 16384)))

    killed_driver(build, db, name, "restore", archive, pause, 1.5,
                  lambda: any(n.startswith(".restore-") for n in os.listdir(db)))
    start_and_check(build, source, work, env, name, old, new)

    folder = os.path.join(tmp, "bk")
    os.makedirs(folder)
    user_files = {"mydata.tmp": b"the user's own mydata.tmp", "notes.txt": b"notes",
                  "mydata.obf-Ab12Cd": b"a file that only looks like a temporary archive"}
    for n, data in user_files.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(data)
    killed_driver(build, db, name, "backup", os.path.join(folder, "mydata.obf"), pause, 2.0,
                  lambda: len(os.listdir(folder)) > len(user_files))
    start_and_check(build, source, work, env, name, old, new, folder, user_files)


def driver_backup(build, data_folder, name, archive, free, kill_at=None):
    """A backup by the driver agreeing to every next volume in the same folder, each volume's disk said to have
    `free` bytes free; returns (return code, output lines)."""
    env = dict(os.environ, BACKUP_DRIVER_VOLUMES="yes", BACKUP_DRIVER_FREE=str(free))
    if kill_at is not None:
        env["BACKUP_DRIVER_KILL_AT"] = str(kill_at)
    r = subprocess.run([os.path.join(build, "tests", "backup_driver"), data_folder, name, "backup", archive, "0"],
                       capture_output=True, text=True, env=env, timeout=600)
    return r.returncode, r.stdout.splitlines()


def folder_files(folder):
    return {n: open(os.path.join(folder, n), "rb").read() for n in os.listdir(folder)}


def volume_names(count):
    return sorted(["set.obf"] + ["set.%03d" % k for k in range(2, count + 1)])


def volume_kill_runs(build, source, tmp):
    print("== an archive of four volumes replaced by one of three, the backup killed at each step")
    name = "VolBooks"
    work = os.path.join(tmp, "work", name)
    db = os.path.join(work, "db")
    os.makedirs(db)
    books = os.path.join(db, name + ".orv")
    subprocess.run([os.path.join(build, "tools", "bookgen"), books, "--vouchers", "3000"], check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ)
    program = Program(build, work, env)
    program.wait_open()
    check(program.stop() == 0, "the program opens the books")
    held = vouchers(source, books)

    # The free space that gives an archive of `count` volumes.
    single = os.path.join(tmp, "single.obf")
    code, _ = driver_backup(build, db, name, single, 1 << 40)
    check(code == 0, "an archive of the books in one volume")
    size = os.path.getsize(single)
    os.unlink(single)
    probe = os.path.join(tmp, "probe")

    def free_for(count):
        free = size // count + 16384 + 1024
        for _ in range(20):
            shutil.rmtree(probe, ignore_errors=True)
            os.makedirs(probe)
            code, lines = driver_backup(build, db, name, os.path.join(probe, "set.obf"), free)
            check(code == 0, "a probe archive in volumes: %s" % lines[-2:])
            got = len(os.listdir(probe))
            if got == count:
                return free
            free = free * got // count if got > count else free * 9 // 10
        raise Failure("no free space gives %d volumes" % count)

    free4, free3 = free_for(4), free_for(3)
    folder = os.path.join(tmp, "vol")
    os.makedirs(folder)
    user_files = {"notes.txt": b"notes", "set.tmp": b"the user's set.tmp",
                  "set.obf-Ab12Cd": b"a file that only looks like a temporary archive"}
    for n, data in user_files.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(data)
    code, _ = driver_backup(build, db, name, os.path.join(folder, "set.obf"), free4)
    check(code == 0, "the old archive is written")
    old = folder_files(folder)
    check(sorted(set(old) - set(user_files)) == volume_names(4), "the old archive has four volumes: %s" % sorted(old))

    def reset():
        for n in os.listdir(folder):
            os.unlink(os.path.join(folder, n))
        for n, data in old.items():
            with open(os.path.join(folder, n), "wb") as f:
                f.write(data)

    def new_set_restores():
        out = os.path.join(tmp, "extracted")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        r = subprocess.run([sys.executable, os.path.join(source, "tools", "obf_archive.py"), "extract",
                            os.path.join(folder, "set.obf"), out], capture_output=True, text=True)
        if r.returncode != 0:
            return False
        ok, _ = orvcheck(source, os.path.join(out, name + ".orv"))
        return ok and vouchers(source, os.path.join(out, name + ".orv")) == held

    # A run that is not killed gives the steps; the old archive is put back before each killed one.
    code, lines = driver_backup(build, db, name, os.path.join(folder, "set.obf"), free3)
    check(code == 0, "the new archive is written")
    steps = [line.split(": ", 1)[1] for line in lines if line.startswith("step ")]
    check("complete" in steps and sum(s.startswith("keep ") for s in steps) == 4,
          "the steps keep four old volumes aside and mark the set complete: %s" % steps)
    complete_at = steps.index("complete") + 1
    for k in range(1, len(steps) + 1):
        reset()
        code, lines = driver_backup(build, db, name, os.path.join(folder, "set.obf"), free3, kill_at=k)
        check(code == -signal.SIGKILL, "killed at step %d (%s)" % (k, steps[k - 1]))
        program = Program(build, work, env)
        program.wait_open()
        check(program.stop() == 0, "the program started and ended after it")
        check(not os.path.exists(os.path.join(db, name + ".backup-trail")), "no backup trail is left")
        now = folder_files(folder)
        if k < complete_at:
            check(now == old, "before the set was complete: the old archive, byte-identical, and the user's files"
                  " (%s)" % sorted(now))
        else:
            check(sorted(now) == sorted(list(user_files) + volume_names(3)) and
                  all(now[n] == data for n, data in user_files.items()),
                  "once the set was complete: the new archive's three volumes and the user's files (%s)" % sorted(now))
            check(new_set_restores(), "the new archive restores to the books")
    reset()
    code, _ = driver_backup(build, db, name, os.path.join(folder, "set.obf"), free3)
    check(code == 0 and sorted(os.listdir(folder)) == sorted(list(user_files) + volume_names(3)) and
          new_set_restores(), "a backup not killed leaves the new archive only, which restores")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("source")
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--only", choices=["sales", "backup"])
    args = parser.parse_args()
    build, source = os.path.abspath(args.build), os.path.abspath(args.source)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print("seed %d" % seed)
    rng = random.Random(seed)
    tmp = tempfile.mkdtemp(prefix="kill-runs-")
    # A runtime folder of the runs' own: the engine's shared objects and the program's instance lock.
    runtime = os.path.join(tmp, "run")
    os.makedirs(runtime, mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    os.environ["XDG_CONFIG_HOME"] = os.path.join(tmp, "config")
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    try:
        if args.only != "backup":
            sales_kill_runs(build, source, tmp, 2000 if args.long else 200, 25 if args.long else 10, rng)
        if args.only != "sales":
            backup_kill_runs(build, source, tmp)
            volume_kill_runs(build, source, tmp)
    except Failure as e:
        print("FAILED: %s (seed %d; left in %s)" % (e, seed, tmp))
        return 1
    shutil.rmtree(tmp, ignore_errors=True)
    print("kill runs: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
