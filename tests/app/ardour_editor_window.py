#!/usr/bin/env python3
"""The instrument's editor in a real Ardour 7 window, as a user sizes it.

A session with the instrument on a MIDI track is built headless (ardour7-lua), then opened
in Ardour's GUI on the display this test was given (private_servers.sh), under a window
manager (Openbox) that holds windows to the size hints their programs give, as a desktop
does. The editor is opened with a double click on the instrument in the mixer strip, then:
- the window's smallest size (WM_NORMAL_HINTS) is at most a quarter of the canvas plus the
  host's toolbar, whatever size the editor opened at, and a largest size, if any, is not
  below the whole canvas;
- the window is sized smaller, below its smallest, larger and to its smallest: it takes each
  size the window manager allows, and the plug-in's view follows it, its content drawn to
  its edges;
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
    """Polls the condition until it holds; the condition's last value is returned. A host
    that exited meanwhile ends the wait at once: nothing it was to do will come."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if Ardour.current is not None and not Ardour.current.running():
            # The host may have exited between the look and this check: its exit may be
            # what was waited for.
            value = condition()
            if value:
                return value
            raise Stop("Ardour exited with status %d while the test waited for %s"
                       % (Ardour.current.process.returncode, what))
        if time.monotonic() > end:
            raise Stop("timed out waiting for " + what)
        time.sleep(0.1)


def ask_until(ask, done, what, every=5.0):
    """Asks for something (a key, a window closed) until it is done, and returns what done()
    gave. An input that reached a window before it was taking input is lost, so it is asked
    for again every few seconds; each is one that changes nothing once it was taken."""
    asked = [None]

    def answered():
        value = done()
        if not value and (asked[0] is None or time.monotonic() - asked[0] > every):
            ask()
            asked[0] = time.monotonic()
        return value
    return wait_for(answered, what)


def output(*command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return result.stdout if result.returncode == 0 else ""


def find_windows(pattern):
    """The windows whose name matches, as far as the search saw: it walks every window, and
    one destroyed on the way (a menu, a frame the window manager drops) makes it fail with
    BadWindow, which is taken as nothing found. Each caller polls."""
    return [int(w) for w in output("xdotool", "search", "--name", pattern).split()]


def mapped_window(pattern):
    """A condition: the id of a shown window whose name matches. The same name may be on a
    window that is not shown (one closed, or not yet mapped), in any order."""
    def found():
        for w in find_windows(pattern):
            state = window_state(w)
            if state and state[0]:
                return w
        return None
    return found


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


# --- the X server through Xlib: pixels, stacking, the window manager's close ----------------
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("window_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


IS_VIEWABLE = 2
CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_AND_REDIRECT = (1 << 19) | (1 << 20)


class XServer:
    """The X server, asked straight through Xlib: no screenshot tool is needed, and a window
    that is gone answers "nothing" rather than ending a tool."""

    def __init__(self):
        x = self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_ulong)]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        # A window that closes or leaves the screen while it is asked about is an X error,
        # which would otherwise end this program: the call then answers nothing, and the
        # caller looks again.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
        x.XSetErrorHandler(self.on_error)
        self.display = x.XOpenDisplay(None)
        self.root = x.XDefaultRootWindow(self.display)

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

    def tree(self, window):
        """(parent, children from the bottom of the stack up), or None when it is gone."""
        root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return None
        listed = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(ctypes.cast(children, ctypes.c_void_p))
        return parent.value, listed

    def area_on_screen(self, window):
        """(x, y, width, height, shown) of a window on the screen, or None when it is gone."""
        attributes = XWindowAttributes()
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if (not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes))
                or not self.x.XTranslateCoordinates(self.display, window, self.root, 0, 0,
                                                    ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))):
            return None
        return x.value, y.value, attributes.width, attributes.height, attributes.map_state == IS_VIEWABLE

    def covered(self, window):
        """Whether a shown window above the window's own top-level one overlaps it (the
        screen then shows that window's pixels there), or None when it cannot be told."""
        top = window
        while True:
            up = self.tree(top)
            if up is None:
                return None
            if up[0] == self.root:
                break
            top = up[0]
        stack = self.tree(self.root)
        area = self.area_on_screen(window)
        if stack is None or area is None or top not in stack[1]:
            return None
        for above in stack[1][stack[1].index(top) + 1:]:
            other = self.area_on_screen(above)
            if other is None:
                continue        # gone since the stack was read: it covers nothing now
            if (other[4] and other[0] < area[0] + area[2] and area[0] < other[0] + other[2]
                    and other[1] < area[1] + area[3] and area[1] < other[1] + other[3]):
                return True
        return False

    def close(self, window):
        """Asks the window manager to close a window, as its close button and its key do (the
        program is sent WM_DELETE_WINDOW); a window that is already closed is left alone."""
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.x.XInternAtom(self.display, b"_NET_CLOSE_WINDOW", False)
        event.xclient.format = 32
        event.xclient.data[0] = 0          # now
        event.xclient.data[1] = 2          # from a user's tool, as a pager or a task bar asks
        self.x.XSendEvent(self.display, self.root, False, SUBSTRUCTURE_NOTIFY_AND_REDIRECT, ctypes.byref(event))
        self.x.XSync(self.display, False)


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
    current = None      # the host the test drives now, whose exit ends any wait for it

    def __init__(self, session_file, log):
        self.process = subprocess.Popen(["ardour", "-n", "-a", session_file], stdout=log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        Ardour.current = self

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


MAIN_WINDOW = "^quarn - Ardour$"
PLUGIN_WINDOW = "^%s: %s" % (TRACK, re.escape(PLUGIN))


def main_window():
    return wait_for(mapped_window(MAIN_WINDOW), "Ardour's main window with the session")


def plugin_window(what="the instrument's window to be shown"):
    return wait_for(mapped_window(PLUGIN_WINDOW), what)


def instrument_entry(server, main):
    """Where to double-click for the instrument's window: the mixer strip's processor entry
    for a plug-in is a run of its own muted red, above the blue "Fader" entry."""
    state = window_state(main)
    image = server.grab(main, state[1], state[2]) if state else None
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


def active_window():
    m = re.search(r"window id # (0x[0-9a-f]+)", output("xprop", "-root", "_NET_ACTIVE_WINDOW"))
    return int(m.group(1), 16) if m else None


def key(window, keys):
    """Presses keys in a window as a user does: once the window manager has made it the
    active one, asked again while it is not (xdotool's own wait for that can fail, or wait
    for ever, on a loaded machine). A window no longer shown takes no keys: nothing is
    pressed, and the caller's own wait asks again or sees its end."""
    def ready():
        state = window_state(window)
        if not state or not state[0] or not Ardour.current.running():
            return "gone"
        return "active" if active_window() == window else None
    activate = lambda: subprocess.run(["xdotool", "windowactivate", str(window)], stderr=subprocess.DEVNULL)
    if ask_until(activate, ready, "window 0x%x to be the active one" % window) == "active":
        subprocess.run(["xdotool", "key", keys], check=False)


def double_click(main, point):
    subprocess.run(["xdotool", "mousemove", "--window", str(main), str(point[0]), str(point[1]),
                    "click", "--repeat", "2", "--delay", "80", "1"], stderr=subprocess.DEVNULL)


def open_from_mixer(main, entry, what):
    """Opens the instrument's window with a double click on its entry in the mixer strip
    and returns it. A double click the host did not take (Ardour took none after a window
    closed while it was still opening, and a loaded machine can part the two clicks by
    more than a double click's time) is given again; one more on an entry whose window is
    already shown changes nothing. It is given only while no window of the instrument is
    shown, so that it does not land on the instrument's own view."""
    return ask_until(lambda: double_click(main, entry), mapped_window(PLUGIN_WINDOW), what, every=10.0)


def close_window(server, window, what):
    """Closes the window as its close button or key does (the window manager asks the host
    to close it), asked again until it is no longer shown. Asking the window manager about
    this window, by its id, rather than pressing a key in whichever window is active, can
    never close another window."""
    def closed():
        state = window_state(window)
        return not state or not state[0]
    ask_until(lambda: server.close(window), closed, what)


def shown_window_query(pattern, query, what):
    """The first answer of a query about the shown window of that name. A query about a
    window that went meanwhile (replaced, or closed and shown anew) answers nothing, and
    the window is looked for again."""
    def answered():
        window = mapped_window(pattern)()
        return query(window) if window else None
    return wait_for(answered, what)


def check_hints(toolbar, when):
    # xprop answers nothing about a window that is gone.
    hints, text = shown_window_query(PLUGIN_WINDOW, lambda w: (lambda read: read if read[1] else None)(size_hints(w)),
                                     "%s: the window's size hints" % when)
    if "min" not in hints:
        fail("%s: the window has no smallest size: %s" % (when, text))
        return
    if hints["min"][0] > QUARTER[0] or hints["min"][1] > QUARTER[1] + toolbar:
        fail("%s: the window's smallest size is %d x %d, above a quarter of the canvas (%d x %d plus the %d-pixel toolbar)"
             % (when, hints["min"][0], hints["min"][1], QUARTER[0], QUARTER[1], toolbar))
    if "max" in hints and (hints["max"][0] < CANVAS[0] or hints["max"][1] < CANVAS[1] + toolbar):
        fail("%s: the window's largest size %d x %d is below the whole canvas" % (when, hints["max"][0], hints["max"][1]))
    print("%s: WM_NORMAL_HINTS %s" % (when, " ".join(text.split())), flush=True)


def sizes(window):
    """(window's width and height, the view's id, width and height), or None while either
    cannot be read."""
    state = window_state(window)
    view = plugin_view(window)
    return (state[1:], view) if state and view else None


def expect_size(size, toolbar, when, server=None):
    """Waits until the instrument's window and the view inside it have the size, then checks
    that the view draws the canvas to one of its edges at least (the canvas keeps its
    shape). The window and its view are looked for anew at each look."""
    expected_view = (size[0], size[1] - toolbar)

    def settled():
        found = shown_sizes()
        return found if found and found[0] == size and found[1][1:] == expected_view else None

    def shown_sizes():
        window = mapped_window(PLUGIN_WINDOW)()
        return sizes(window) if window else None

    try:
        wait_for(settled, "%s: the window at %d x %d" % (when, size[0], size[1]), timeout=60)
    except Stop:
        found = shown_sizes()
        fail("%s: the window is %s and its view %s, not %d x %d with a view of %d x %d"
             % (when, found and "%d x %d" % found[0], found and "%d x %d" % found[1][1:], size[0], size[1],
                expected_view[0], expected_view[1]))
        return

    if server is None:
        return

    # The canvas fills the view's width or its height (it keeps its shape); a view still
    # drawn at the last size leaves the rest black or shows a part only.
    scale = min(expected_view[0] / CANVAS[0], expected_view[1] / CANVAS[1])
    shown = (round(CANVAS[0] * min(scale, 1.0)), round(CANVAS[1] * min(scale, 1.0)))
    # The canvas's last dozen rows are dark ground: a view drawn at another scale misses
    # by many times more.
    margin = 2 + 16 * scale
    seen = [None]

    def drawn():
        # The screen holds only what is on top: a window over the view (the host's, or a
        # tooltip) would be read as the view's pixels. The instrument's window is brought to
        # the front, and the view read once nothing covers it.
        window = mapped_window(PLUGIN_WINDOW)()
        found = sizes(window) if window else None
        if not found or found[1][1:] != expected_view:
            return None
        view = found[1][0]
        covered = server.covered(view)
        if covered is not False:
            seen[0] = "covered by another window" if covered else None
            if covered and active_window() != window:
                subprocess.run(["xdotool", "windowactivate", str(window)], stderr=subprocess.DEVNULL)
            return None
        image = server.grab(view, expected_view[0], expected_view[1])
        if image is None:
            return None
        right, bottom = seen[0] = image.drawn_extent()
        return (right, bottom) if abs(right + 1 - shown[0]) <= margin and abs(bottom + 1 - shown[1]) <= margin else None

    try:
        wait_for(drawn, "%s: the canvas drawn at %d x %d" % (when, shown[0], shown[1]), timeout=60)
    except Stop:
        extent = seen[0]
        fail("%s: the canvas is drawn to %s inside the %d x %d view, not to %d x %d"
             % (when, extent if isinstance(extent, str) or extent is None else "%d x %d" % (extent[0] + 1, extent[1] + 1),
                expected_view[0], expected_view[1], shown[0], shown[1]))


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
    return ask_until(lambda: key(main, "ctrl+s"),
                     lambda: os.stat(session_file).st_mtime_ns != before and instrument_state(session_file),
                     "the session to be saved")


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
        server = XServer()

        ardour = Ardour(session_file, log)
        main = main_window()
        unopened = save(main, session_file)
        # The mixer (Alt+M shows it, and keeps it shown) with the track's strip.
        entry = ask_until(lambda: key(main, "alt+m"), lambda: instrument_entry(server, main), "the instrument in the mixer strip")
        open_from_mixer(main, entry, "the instrument's window after a double click")

        # The size it opens at, the host's toolbar above the view: read once the window
        # manager has given the window the view's width and more than its height.
        def opening(window):
            found = sizes(window)
            if found and found[1][1:] == OPENING and found[0][0] == OPENING[0] and found[0][1] > OPENING[1]:
                return found[0]
            return None
        opened_at = shown_window_query(PLUGIN_WINDOW, opening, "the view at its opening size %d x %d" % OPENING)
        toolbar = opened_at[1] - OPENING[1]
        print("opened at %d x %d, the view %d x %d below a toolbar of %d pixels" % (opened_at + OPENING + (toolbar,)),
              flush=True)
        check_hints(toolbar, "opened")

        # Opening the editor is no change the host saves.
        opened = save(main, session_file)
        if opened != unopened:
            fail("opening the editor changed the state the host saves: " + differences(unopened, opened))

        # Each size differs from the one before it: a window that is to keep its size would
        # pass at once, before the window manager had answered the request.
        minimum = (QUARTER[0], QUARTER[1] + toolbar)
        steps = [
            ("smaller", (1000, 700), (1000, 700)),
            ("below the smallest", (500, 300), minimum),
            ("larger", (1800, 1000), (1800, 1000)),
            ("to the smallest", minimum, minimum),
            ("larger than the whole canvas", (3000, 2000), (3000, 2000)),
            ("at the canvas's shape", (1500, 955 + toolbar), (1500, 955 + toolbar)),
            ("smaller again", (1000, 700), (1000, 700)),
        ]
        for what, asked, size in steps:
            window = plugin_window()
            subprocess.run(["xdotool", "windowsize", str(window), str(asked[0]), str(asked[1])], stderr=subprocess.DEVNULL)
            # What the screen shows of a window larger than the screen cannot be read.
            on_screen = size[0] <= SCREEN[0] and size[1] + 40 <= SCREEN[1]
            expect_size(size, toolbar, "sized %s (asked %d x %d)" % (what, asked[0], asked[1]), server if on_screen else None)

        # Closed as with the window's close key, and opened again from the mixer strip.
        close_window(server, plugin_window(), "the instrument's window to close")
        open_from_mixer(main, entry, "the instrument's window to open again")
        expect_size((1000, 700), toolbar, "opened again", server)
        check_hints(toolbar, "opened again")

        # Saved with the window open, quit, and the session opened again: the host makes a
        # new view and gives it the size it stored. A quit that was not taken is asked for
        # again, seldom: a host that is quitting is left to finish.
        save(main, session_file)
        ask_until(lambda: key(main, "ctrl+q"), lambda: not ardour.running(), "Ardour to quit", every=30.0)
        ardour = Ardour(session_file, log)
        main_window()
        plugin_window("the instrument's window the session kept open")
        expect_size((1000, 700), toolbar, "in the session opened again", server)
        check_hints(toolbar, "in the session opened again")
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
