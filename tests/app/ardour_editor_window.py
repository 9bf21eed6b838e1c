#!/usr/bin/env python3
"""The instrument's editor in a real Ardour 7 window, as a user sizes it.

A session with the instrument on a MIDI track is built headless (ardour7-lua), then opened
in Ardour's GUI on the display this test was given (private_servers.sh), under a window
manager (Openbox) that holds windows to the size hints their programs give, as a desktop
does. The editor is opened with a double click on the instrument in the mixer strip, then:
- the window's smallest size (WM_NORMAL_HINTS) is at most a quarter of the canvas plus the
  host's toolbar, whatever size the editor opened at, and a largest size, if any, is not
  below the whole canvas;
- the window is sized smaller, to its smallest, below it and larger: it takes each size the
  window manager allows, and the plug-in's view follows it, its content drawn to its edges;
- opening it changes nothing in the instrument's state the host saves;
- closed and opened again, it opens at the size it was closed at;
- saved, quit and the session opened again (the host then makes a new view at the size it
  stored), it opens at that size with the same smallest size as before.

Usage: ardour_editor_window.py <"Corvane Quarn (Multi Output).vst3" bundle> <starter library>
Exits 0 on success, 77 when a tool is missing, 1 on failure.
"""
import base64
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

CANVAS = (2776, 1768)
QUARTER = (CANVAS[0] // 4, CANVAS[1] // 4)
OPENING = (CANVAS[0] // 2, CANVAS[1] // 2)      # no size chosen on the settings page yet
SCREEN = (1920, 1080)                           # private_servers.sh's display
PLUGIN = "Corvane Quarn (Multi Output)"
TRACK = "Quarn"
WAIT = 240.0        # seconds for anything the host does; a busy machine is slow, never stuck

LUA_SESSION = """
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(os.getenv("QUARN_SESSION_DIR"), "quarn", 48000), "the session could not be created")
local info = ARDOUR.LuaAPI.new_plugin_info("%s", ARDOUR.PluginType.VST3)
assert(not info:isnil(), "the host does not know the plug-in")
Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
                       true, info, nil, nil, 1, "%s", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
assert(Session:save_state("", false, false, false, false, false) == 0, "the session could not be saved")
print("SESSION SAVED")
""" % (PLUGIN, TRACK)

# The host's settings as a user who has run it once on the dummy backend has them: no
# first-run wizard, no audio setup dialog, the engine started by itself.
ARDOUR_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
"""

failures = []


def fail(message):
    print("FAILED: " + message, flush=True)
    failures.append(message)


class Stop(Exception):
    """A step that later steps depend on went wrong."""


def wait_for(condition, what, timeout=WAIT):
    """Polls the condition until it holds; the condition's last value is returned."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Stop("timed out waiting for " + what)
        time.sleep(0.1)


def output(*command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return result.stdout if result.returncode == 0 else ""


def find_windows(pattern):
    return [int(w) for w in output("xdotool", "search", "--name", pattern).split()]


def window_state(window):
    """(mapped, width, height) of a window, or None when it is gone."""
    info = output("xwininfo", "-id", str(window))
    if not info:
        return None
    width = int(re.search(r"Width: (\d+)", info).group(1))
    height = int(re.search(r"Height: (\d+)", info).group(1))
    return ("IsViewable" in info, width, height)


def plugin_view(window):
    """(id, width, height) of the plug-in's own view: the deepest window inside the host's
    window with a size of its own (the host's one-pixel helpers left out)."""
    best = None
    for line in output("xwininfo", "-id", str(window), "-tree").splitlines():
        m = re.match(r"^(\s*)(0x[0-9a-f]+) .*: \(.*\)\s+(\d+)x(\d+)\+", line)
        if not m or int(m.group(3)) <= 1:
            continue
        depth = len(m.group(1))
        if best is None or depth > best[0]:
            best = (depth, int(m.group(2), 16), int(m.group(3)), int(m.group(4)))
    return best[1:] if best else None


def size_hints(window):
    text = output("xprop", "-id", str(window), "WM_NORMAL_HINTS")
    hints = {}
    for key, pattern in (("min", r"minimum size: (\d+) by (\d+)"), ("max", r"maximum size: (\d+) by (\d+)"),
                         ("aspect", r"min/max aspect ratio: (\d+)/(\d+) to (\d+)/(\d+)")):
        m = re.search(pattern, text)
        if m:
            hints[key] = tuple(int(v) for v in m.groups())
    return hints, text.strip()


# --- pixels of a window, read through Xlib ------------------------------------------------
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Pixels:
    """Pixels of a window, read straight from the X server: no screenshot tool is needed."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        # A window that closes or leaves the screen while it is read is an X error, which
        # would otherwise end this program: the read then gives nothing, and is tried again.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
        self.x.XSetErrorHandler(self.on_error)
        self.display = self.x.XOpenDisplay(None)

    def grab(self, window, width, height):
        """An Image of the window's area, or None when it cannot be read."""
        pointer = self.x.XGetImage(self.display, window, 0, 0, width, height, 0xFFFFFFFF, 2)   # ZPixmap
        if not pointer:
            return None
        img = pointer.contents
        image = None
        if img.bits_per_pixel == 32:
            image = Image(img.width, img.height, img.bytes_per_line,
                          ctypes.string_at(ctypes.addressof(img.data.contents), img.bytes_per_line * img.height))
        self.x.XFree(ctypes.cast(img.data, ctypes.c_void_p))
        self.x.XFree(ctypes.cast(pointer, ctypes.c_void_p))
        return image


class Image:
    def __init__(self, width, height, stride, data):
        self.width, self.height, self.stride, self.data = width, height, stride, data

    def pixel(self, x, y):
        o = y * self.stride + 4 * x
        return self.data[o + 2], self.data[o + 1], self.data[o]

    def lit(self, x, y):
        # The editor's ground is near-black; what a view leaves undrawn is black.
        return max(self.pixel(x, y)) > 40

    def drawn_extent(self):
        """The right-most column and the bottom row with a lit pixel (every other row and
        column looked at, from the edges inwards)."""
        right = next((x for x in range(self.width - 1, -1, -1)
                      if any(self.lit(x, y) for y in range(0, self.height, 2))), -1)
        bottom = next((y for y in range(self.height - 1, -1, -1)
                       if any(self.lit(x, y) for x in range(0, self.width, 2))), -1)
        return right, bottom


class Ardour:
    def __init__(self, session_file, log):
        self.process = subprocess.Popen(["ardour", "-n", "-a", session_file], stdout=log, stderr=subprocess.STDOUT,
                                        start_new_session=True)

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def main_window():
    def found():
        windows = find_windows("^quarn - Ardour$")
        return windows[0] if windows and window_state(windows[0]) and window_state(windows[0])[0] else None
    return wait_for(found, "Ardour's main window with the session")


def plugin_window(mapped=True):
    def found():
        for w in find_windows("^%s: %s" % (TRACK, re.escape(PLUGIN))):
            state = window_state(w)
            if state and state[0] == mapped:
                return w
        return None
    return found


def instrument_entry(pixels, main):
    """Where to double-click for the instrument's window: the mixer strip's processor entry
    for a plug-in is a run of its own muted red, above the blue "Fader" entry."""
    state = window_state(main)
    image = pixels.grab(main, state[1], state[2]) if state else None
    if image is None:
        return None
    for y in range(image.height):
        run = 0
        for x in range(image.width):
            r, g, b = image.pixel(x, y)
            if 100 <= r <= 170 and r - g > 30 and abs(g - b) < 8:
                run += 1
                if run == 60:
                    # The entry's middle, a little below its top edge.
                    return x - 30, y + 6
            else:
                run = 0
    return None


def show_mixer(main):
    """Shows the mixer, with the track's strip (Alt+M shows it, and keeps it shown): a
    window that was not yet taking keys when it was first asked is asked again."""
    key(main, "alt+m")
    time.sleep(0.5)
    return None


def double_click(main, point):
    subprocess.run(["xdotool", "mousemove", "--window", str(main), str(point[0]), str(point[1]),
                    "click", "--repeat", "2", "--delay", "80", "1"], check=False)


def key(window, keys):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window), "key", keys], check=False)


def check_hints(window, toolbar, when):
    hints, text = size_hints(window)
    if "min" not in hints:
        fail("%s: the window has no smallest size: %s" % (when, text))
        return
    if hints["min"][0] > QUARTER[0] or hints["min"][1] > QUARTER[1] + toolbar:
        fail("%s: the window's smallest size is %d x %d, above a quarter of the canvas (%d x %d plus the %d-pixel toolbar)"
             % (when, hints["min"][0], hints["min"][1], QUARTER[0], QUARTER[1], toolbar))
    if "max" in hints and (hints["max"][0] < CANVAS[0] or hints["max"][1] < CANVAS[1] + toolbar):
        fail("%s: the window's largest size %d x %d is below the whole canvas" % (when, hints["max"][0], hints["max"][1]))
    print("%s: WM_NORMAL_HINTS %s" % (when, " ".join(text.split())), flush=True)


def expect_size(window, size, toolbar, when, pixels=None):
    """Waits until the window and the view inside it have the size, then checks that the
    view draws the canvas to one of its edges at least (the canvas keeps its shape)."""
    expected_view = (size[0], size[1] - toolbar)

    def settled():
        state = window_state(window)
        view = plugin_view(window)
        return state and view and (state[1], state[2]) == size and (view[1], view[2]) == expected_view

    try:
        wait_for(settled, "%s: the window at %d x %d" % (when, size[0], size[1]), timeout=60)
    except Stop:
        state = window_state(window)
        view = plugin_view(window)
        fail("%s: the window is %s and its view %s, not %d x %d with a view of %d x %d"
             % (when, state and "%d x %d" % state[1:], view and "%d x %d" % view[1:], size[0], size[1],
                expected_view[0], expected_view[1]))
        return

    if pixels is None:
        return

    # The canvas fills the view's width or its height (it keeps its shape); a view still
    # drawn at the last size leaves the rest black or shows a part only.
    view = plugin_view(window)
    scale = min(expected_view[0] / CANVAS[0], expected_view[1] / CANVAS[1])
    shown = (round(CANVAS[0] * min(scale, 1.0)), round(CANVAS[1] * min(scale, 1.0)))
    # The canvas's last dozen rows are dark ground: a view drawn at another scale misses
    # by many times more.
    margin = 2 + 16 * scale

    def drawn():
        image = pixels.grab(view[0], expected_view[0], expected_view[1])
        if image is None:
            return None
        right, bottom = image.drawn_extent()
        return (right, bottom) if abs(right + 1 - shown[0]) <= margin and abs(bottom + 1 - shown[1]) <= margin else None

    try:
        wait_for(drawn, "%s: the canvas drawn at %d x %d" % (when, shown[0], shown[1]), timeout=60)
    except Stop:
        image = pixels.grab(view[0], expected_view[0], expected_view[1])
        extent = image.drawn_extent() if image else None
        fail("%s: the canvas is drawn to %s inside the %d x %d view, not to %d x %d"
             % (when, extent and "%d x %d" % (extent[0] + 1, extent[1] + 1), expected_view[0], expected_view[1],
                shown[0], shown[1]))


def instrument_state(session_file):
    """The instrument's own state in the saved session: Ardour keeps the VST3 state as
    base-64 of a preset stream whose component chunk ("Comp") starts with the
    instrument's binary XML ("VC2!", a 32-bit size, the XML)."""
    try:
        text = open(session_file, encoding="utf-8").read()
        chunk = re.search(r"<chunk>\s*([A-Za-z0-9+/=\s]*?)\s*</chunk>", text)
        stream = base64.b64decode(chunk.group(1)) if chunk else b""
    except (OSError, ValueError):
        return None     # read while the host writes it: looked at again
    try:
        listing = struct.unpack_from("<q", stream, 40)[0]
        for i in range(struct.unpack_from("<i", stream, listing + 4)[0]):
            entry = listing + 8 + 20 * i
            offset, size = struct.unpack_from("<qq", stream, entry + 4)
            if stream[entry:entry + 4] == b"Comp" and stream[offset:offset + 4] == b"VC2!":
                length = struct.unpack_from("<I", stream, offset + 4)[0]
                return stream[offset + 8:offset + 8 + length].rstrip(b"\0").decode("utf-8")
    except (struct.error, UnicodeDecodeError):
        pass
    return None


def save(main, session_file):
    """Saves the session from the main window and returns the instrument's state. A key
    that reached the window before it was taking keys is lost, so the save is asked for
    again each few seconds until the file changes (saving twice writes the same state)."""
    before = os.stat(session_file).st_mtime_ns
    asked = [0.0]

    def saved():
        if os.stat(session_file).st_mtime_ns != before:
            return instrument_state(session_file)
        if time.monotonic() - asked[0] > 5.0:
            key(main, "ctrl+s")
            asked[0] = time.monotonic()
        return None

    wait_for(saved, "the session to be saved")
    return instrument_state(session_file)


def differences(a, b):
    """The attributes whose values differ between two states, for the message."""
    pairs = lambda xml: dict(re.findall(r'(\w+)="([^"]{0,80})', xml))
    x, y = pairs(a), pairs(b)
    return ", ".join("%s %s -> %s" % (k, x.get(k), y.get(k)) for k in sorted(set(x) | set(y)) if x.get(k) != y.get(k))


def run(bundle, library, work):
    home = os.path.join(work, "home")
    config = os.path.join(home, ".config")
    os.makedirs(os.path.join(config, "ardour7"))
    # Ardour shows its first-run wizard unless this marker is there.
    open(os.path.join(config, "ardour7", ".a7"), "w").close()
    with open(os.path.join(config, "ardour7", "config"), "w") as f:
        f.write(ARDOUR_CONFIG)
    os.environ.update(HOME=home, XDG_CONFIG_HOME=config, XDG_CACHE_HOME=os.path.join(home, ".cache"),
                      XDG_DATA_HOME=os.path.join(home, ".local", "share"), VST3_PATH=os.path.join(work, "vst3"))

    # The starter library where the instrument looks for it, so that it opens on its
    # start-up beat rather than on the page that asks for the library.
    shutil.copytree(library, os.path.join(config, "Corvane Audio", "Quarn"))

    # The copy keeps the build's times: the host only trusts a scan newer than the module.
    copy = os.path.join(work, "vst3", os.path.basename(bundle.rstrip("/")))
    shutil.copytree(bundle, copy, symlinks=True, copy_function=shutil.copy2)
    scan = subprocess.run(["/usr/lib/ardour7/ardour-vst3-scanner", "-f", copy], env=dict(os.environ, LD_LIBRARY_PATH="/usr/lib/ardour7"),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=WAIT)
    if scan.returncode != 0:
        print(scan.stdout)
        raise Stop("the host's scanner did not take the bundle")

    session_dir = os.path.join(work, "session")
    script = os.path.join(work, "session.lua")
    with open(script, "w") as f:
        f.write(LUA_SESSION)
    made = subprocess.run(["ardour7-lua", script], env=dict(os.environ, QUARN_SESSION_DIR=session_dir),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=WAIT)
    if "SESSION SAVED" not in made.stdout.splitlines():
        print(made.stdout)
        raise Stop("the session with the instrument could not be built")
    session_file = os.path.join(session_dir, "quarn.ardour")

    # A window manager that keeps windows within their size hints, as a desktop's does.
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log = open(os.path.join(work, "ardour.log"), "w")
    ardour = None
    try:
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in output("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                 "the window manager")
        pixels = Pixels()

        ardour = Ardour(session_file, log)
        main = main_window()
        unopened = save(main, session_file)
        entry = wait_for(lambda: show_mixer(main) or instrument_entry(pixels, main), "the instrument in the mixer strip")
        double_click(main, entry)
        window = wait_for(plugin_window(), "the instrument's window after a double click")

        # The size it opens at, the host's toolbar above the view.
        wait_for(lambda: plugin_view(window) and plugin_view(window)[1:] == OPENING,
                 "the view at its opening size %d x %d" % OPENING)
        toolbar = window_state(window)[2] - OPENING[1]
        print("opened at %d x %d, the view %d x %d below a toolbar of %d pixels"
              % (window_state(window)[1:] + OPENING + (toolbar,)), flush=True)
        check_hints(window, toolbar, "opened")

        # Opening the editor is no change the host saves.
        opened = save(main, session_file)
        if opened != unopened:
            fail("opening the editor changed the state the host saves: " + differences(unopened, opened))

        minimum = (QUARTER[0], QUARTER[1] + toolbar)
        steps = [
            ("smaller", (1000, 700), (1000, 700)),
            ("to the smallest", minimum, minimum),
            ("below the smallest", (500, 300), minimum),
            ("larger", (1800, 1000), (1800, 1000)),
            ("larger than the whole canvas", (3000, 2000), (3000, 2000)),
            ("at the canvas's shape", (1500, 955 + toolbar), (1500, 955 + toolbar)),
            ("smaller again", (1000, 700), (1000, 700)),
        ]
        for what, asked, size in steps:
            subprocess.run(["xdotool", "windowsize", str(window), str(asked[0]), str(asked[1])], check=False)
            # What the screen shows of a window larger than the screen cannot be read.
            on_screen = size[0] <= SCREEN[0] and size[1] + 40 <= SCREEN[1]
            expect_size(window, size, toolbar, "sized %s (asked %d x %d)" % (what, asked[0], asked[1]),
                        pixels if on_screen else None)

        # Closed with the window's close key and opened again from the mixer strip.
        key(window, "alt+F4")
        wait_for(plugin_window(mapped=False), "the instrument's window to close")
        double_click(main, entry)
        window = wait_for(plugin_window(), "the instrument's window to open again")
        expect_size(window, (1000, 700), toolbar, "opened again", pixels)
        check_hints(window, toolbar, "opened again")

        # Saved with the window open, quit, and the session opened again: the host makes a
        # new view and gives it the size it stored.
        key(main, "ctrl+s")
        key(main, "ctrl+q")
        wait_for(lambda: not ardour.running(), "Ardour to quit")
        ardour = Ardour(session_file, log)
        main = main_window()
        window = wait_for(plugin_window(), "the instrument's window the session kept open")
        expect_size(window, (1000, 700), toolbar, "in the session opened again", pixels)
        check_hints(window, toolbar, "in the session opened again")
    finally:
        if ardour is not None:
            ardour.stop()
        wm.terminate()
        wm.wait()
        log.close()


def main():
    if len(sys.argv) != 3 or not os.path.isdir(sys.argv[1]) or not os.path.isdir(sys.argv[2]):
        print("usage: %s <VST3 bundle folder> <starter library folder>" % sys.argv[0])
        return 2

    missing = [tool for tool in ("ardour", "ardour7-lua", "openbox", "xdotool", "xprop", "xwininfo")
               if shutil.which(tool) is None]
    if not os.path.exists("/usr/lib/ardour7/ardour-vst3-scanner"):
        missing.append("ardour-vst3-scanner")
    if missing or ctypes.util.find_library("X11") is None:
        print("missing: %s (packages ardour, openbox, xdotool, x11-utils): skipped" % " ".join(missing or ["libX11"]))
        return 77
    if not os.environ.get("DISPLAY"):
        print("no display: run through private_servers.sh")
        return 2

    work = tempfile.mkdtemp(prefix="corvane-ardour-editor-")
    try:
        run(os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]), work)
    except Stop as stop:
        fail(str(stop))
        log = os.path.join(work, "ardour.log")
        if os.path.exists(log):
            print("--- the host's log, last lines ---")
            print("".join(open(log, errors="replace").readlines()[-40:]))
        print(output("xwininfo", "-root", "-tree"))
    except subprocess.TimeoutExpired as timeout:
        fail("%s did not finish" % " ".join(timeout.cmd))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
