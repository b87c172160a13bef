"""The program under a real X server, seen and driven only from outside.

Windows are found by their titles with xdotool, keys and text go in as XTEST events (what a keyboard would
send), clicks as real pointer events at a place inside a window, and pictures are taken with ImageMagick's
`import`. Nothing here links or imports the program's code; its standard error is kept in a file for the log.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time


class Timeout(Exception):
    pass


def xdotool(*args, check=True):
    result = subprocess.run(["xdotool", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, LC_ALL="C.UTF-8"))
    if check and result.returncode != 0:
        raise RuntimeError("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
    return result.stdout


class Program:
    """One run of the real binary in a working folder; its windows are the visible ones of its process."""

    def __init__(self, binary, work, env, stderr_path):
        self.work = work
        self.stderr_path = stderr_path
        self.err = open(stderr_path, "ab")
        self.proc = subprocess.Popen([binary], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.err)

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def windows(self):
        """Visible windows of this process with their titles, [(id, title)], oldest first. The titles are read
        one by one: xdotool's --name search misses windows that carry only the newer title property (menus)."""
        out = xdotool("search", "--onlyvisible", "--pid", str(self.pid), check=False)
        found = []
        for win in out.split():
            title = xdotool("getwindowname", win, check=False).rstrip("\n")
            if title:
                found.append((win, title))
        return found

    def find(self, title_pattern):
        """The newest visible window whose title matches the pattern, or None."""
        matching = [win for win, title in self.windows() if re.search(title_pattern, title)]
        return matching[-1] if matching else None

    def wait_window(self, title_pattern, timeout=20.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            win = self.find(title_pattern)
            if win:
                time.sleep(0.3)  # let it paint before keys or pictures
                return win
            if not self.alive():
                raise Timeout("the program ended (exit code %s) before a window titled /%s/ showed"
                              % (self.proc.returncode, title_pattern))
            time.sleep(0.05)
        raise Timeout("no window titled /%s/ within %.0f s; visible: %s"
                      % (title_pattern, timeout, [t for _, t in self.windows()]))

    def wait_gone(self, title_pattern, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self.alive() or not self.find(title_pattern):
                return
            time.sleep(0.05)
        raise Timeout("the window titled /%s/ is still shown after %.0f s" % (title_pattern, timeout))

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Timeout("the program did not end within %.0f s" % timeout)

    def kill(self, sig=signal.SIGKILL):
        if self.alive():
            self.proc.send_signal(sig)
            self.proc.wait(timeout=10)

    def stderr_text(self):
        self.err.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


def start_fresh(binary, out, name):
    """The binary started in a new working folder <out>/home/<name> (the books are made at the first start),
    with runtime and settings folders of its own; its standard error goes to <out>/vorlix.stderr."""
    home = os.path.join(out, "home")
    work = os.path.join(home, name)
    os.makedirs(os.path.join(work, "db"))
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
               QT_QPA_PLATFORM="xcb", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return Program(binary, work, env, os.path.join(out, "vorlix.stderr"))


def start_window_manager(name, log):
    """Starts the named window manager (None: none) and waits until it manages the screen; the process, or
    None. Exits the run when the manager does not come up."""
    if not name:
        log("no window manager")
        return None
    from Xlib import display
    wm = subprocess.Popen([name, "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The manager is up once it has put its check window on the root.
    d = display.Display()
    check = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
    end = time.monotonic() + 20
    while d.screen().root.get_full_property(check, 0) is None:
        if time.monotonic() > end or wm.poll() is not None:
            raise SystemExit("the window manager did not start")
        time.sleep(0.1)
    d.close()
    log("window manager: %s" % name)
    return wm


def run_checks(script, log_name, run, failures):
    """The command line of a script of checks on the program under xvfb-run: --binary, --out FOLDER (made
    anew) and --window-manager openbox (none without it). Calls run(args, log) once the window manager is
    up; every line logged is printed and kept in <out>/<log_name>. A Timeout, a TypingFailure or one of
    `failures` raised by run fails the script (exit code 1)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--window-manager", choices=["openbox"])
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("%s needs an X server: run it under xvfb-run" % script)
    args.out, args.binary = os.path.abspath(args.out), os.path.abspath(args.binary)
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    logfile = open(os.path.join(args.out, log_name), "w", encoding="utf-8")

    def log(text):
        print(text, flush=True)
        logfile.write(text + "\n")

    wm = start_window_manager(args.window_manager, log)
    try:
        run(args, log)
    except (Timeout, TypingFailure, *failures) as e:
        log("FAILED: %s" % e)
        sys.exit(1)
    finally:
        if wm is not None:
            wm.kill()
    log("passed")


def focus(win):
    # No window manager runs: the input focus is set directly, as a window manager would on a click.
    xdotool("windowfocus", "--sync", win)


def keys(win, *names):
    focus(win)
    for name in names:
        xdotool("key", "--clearmodifiers", name)
        time.sleep(0.05)


def keys_to_focus(*names):
    """Keys to whatever holds the keyboard now (an open menu grabs it)."""
    for name in names:
        xdotool("key", "--clearmodifiers", name)
        time.sleep(0.05)


_bound = {}    # characters given a key of their own on this X server: {character: [keycode, last typed]}
_spare = None  # the keys the keyboard map left without a symbol when the run began


def _bind_characters(text):
    """Gives each character of the text that the keyboard map lacks a spare key of its own. xdotool would
    otherwise bind such a character to a spare key only for the moment of typing it and undo that at once; a
    program that reads the key event after the undo sees no character, and under load characters went
    missing that way. A key is given to another character only when its own was typed a while ago."""
    global _spare
    from Xlib import X, display
    now = time.monotonic()
    d = display.Display()
    try:
        first = d.display.info.min_keycode
        mapping = d.get_keyboard_mapping(first, d.display.info.max_keycode - first + 1)
        # A key whose symbol is no longer its character's is bound again: typed as it stands, the character
        # would go missing. The X server resets its keyboard map when its last client leaves (the program
        # killed or closed between two starts), which undoes every key bound before.
        for ch in text:
            if ch in _bound:
                keycode = _bound[ch][0]
                if mapping[keycode - first][0] != 0x01000000 + ord(ch):
                    del _bound[ch]
                    if retyped:
                        retyped("  the key of %r had lost its character: bound again" % ch)
                else:
                    _bound[ch][1] = now
        wanted = [ch for ch in dict.fromkeys(text) if not ch.isascii() and ch not in _bound]
        if not wanted:
            return
        if _spare is None:
            _spare = [first + i for i, syms in enumerate(mapping) if all(sym == X.NoSymbol for sym in syms)]
        free = [k for k in _spare if k not in {v[0] for v in _bound.values()}]
        # The keys of characters typed longest ago (and long enough ago to have been read) come next.
        for ch, (keycode, used) in sorted(_bound.items(), key=lambda item: item[1][1]):
            if len(free) >= len(wanted):
                break
            if now - used > 1.0 and ch not in text:
                del _bound[ch]
                free.append(keycode)
        if len(free) < len(wanted):
            raise RuntimeError("no spare key left for %d more characters" % len(wanted))
        width = len(mapping[0])
        for ch, keycode in zip(wanted, free):
            d.change_keyboard_mapping(keycode, [(0x01000000 + ord(ch),) * width])
            _bound[ch] = [keycode, now]
        d.sync()
    finally:
        d.close()
    if wanted:
        time.sleep(0.2)   # the program reloads its keyboard map on the mapping notice


class TypingFailure(Exception):
    pass


retyped = None   # called with a line of text each time type_text types a text again (the run's log)


def _clear_clipboard(d):
    """The clipboard taken by a window of ours and given up with it: until the program copies again, there is
    nothing to read, so a copy that did not happen is not mistaken for the text an earlier copy left."""
    from Xlib import X
    owner = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    owner.set_selection_owner(d.intern_atom("CLIPBOARD"), X.CurrentTime)
    owner.destroy()
    d.sync()


def _read_clipboard(d, timeout):
    """The clipboard's text as UTF-8, or None when nobody holds it or its holder does not answer in time."""
    from Xlib import X
    clipboard = d.intern_atom("CLIPBOARD")
    if d.get_selection_owner(clipboard) == X.NONE:
        return None
    utf8 = d.intern_atom("UTF8_STRING")
    target = d.intern_atom("VORLIX_E2E_READ")
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    try:
        window.convert_selection(clipboard, utf8, target, X.CurrentTime)
        d.flush()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while d.pending_events():
                event = d.next_event()
                if event.type == X.SelectionNotify and event.requestor == window:
                    if event.property == X.NONE:
                        return None
                    prop = window.get_full_property(target, X.AnyPropertyType)
                    return bytes(prop.value).decode("utf-8", "replace") if prop else None
            time.sleep(0.02)
        return None
    finally:
        window.destroy()
        d.flush()


def field_text(win, timeout=5.0):
    """The text of the field that holds the keyboard focus in the window, read the way a user would take it:
    all of it selected (Ctrl+A) and copied (Ctrl+C), then the X clipboard read. None when nothing was copied
    (a field that refuses to copy, such as a password's)."""
    from Xlib import display
    d = display.Display()
    try:
        _clear_clipboard(d)
        focus(win)
        xdotool("key", "--clearmodifiers", "ctrl+a", "ctrl+c")
        end = time.monotonic() + timeout
        while True:
            text = _read_clipboard(d, max(0.2, end - time.monotonic()))
            if text is not None or time.monotonic() >= end:
                return text
            time.sleep(0.1)   # the copy's key may not have been handled yet
    finally:
        d.close()


def type_text(win, text, expect=True, tries=4):
    """The text typed into the field that holds the focus, which it replaces or fills when empty. Characters
    typed under load sometimes go missing, so the field is read back (field_text) and, while it does not hold
    the text, selected and typed over again; after `tries` attempts the step fails, naming what the field
    holds. `expect` is the text the field must then hold when it is not the typed text itself (a field that
    formats what it gets), or False where a field cannot be read back (a password, a list's search by typing);
    those are typed once."""
    want = text if expect is True else expect
    held = None
    for attempt in range(tries):
        focus(win)
        _bind_characters(text)
        if attempt:
            xdotool("key", "--clearmodifiers", "ctrl+a")
            time.sleep(0.05)
        xdotool("type", "--delay", "20", "--clearmodifiers", text)
        if want is False:
            return
        held = field_text(win)
        if held == want:
            return
        if retyped:
            retyped("  typed %r, but the field holds %r: typed again" % (text, held))
        time.sleep(0.3 * (attempt + 1))
    raise TypingFailure("typed %r %d times, but the field holds %r" % (text, tries, held))


def click(win, x, y):
    """A left click at (x, y) inside the window's client area."""
    # Not --sync: it waits for the pointer to move, and a second click at the same place never moves it.
    xdotool("mousemove", "--window", win, str(x), str(y))
    time.sleep(0.1)
    xdotool("click", "1")


def close_box(win):
    """What a window manager sends when the user clicks a window's close box: a WM_DELETE_WINDOW request."""
    from Xlib import X, display, protocol
    d = display.Display()
    try:
        window = d.create_resource_object("window", int(win))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        d.flush()
    finally:
        d.close()


def window_geometry(win):
    """(x, y, width, height) of a top-level window on the screen."""
    out = xdotool("getwindowgeometry", "--shell", win)
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def screenshot_screen(path):
    subprocess.run(["import", "-window", "root", path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def screenshot(win, path):
    """The window's place on the screen as the user sees it: a dialog over it shows, not a black hole (no
    compositor keeps the covered part of a window)."""
    x, y, w, h = window_geometry(win)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def slug(title, names):
    for pattern, name in names:
        if re.search(pattern, title):
            return name
    return "window"
