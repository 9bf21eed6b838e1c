#!/usr/bin/env python3
"""What the standalone application shows at its next start, as the README tells it: the
first start loads the start-up "Init"; quitting with the window's close button saves the
whole session, which the next start brings back; a process killed saves nothing, so its
next start brings back the session saved at the last quit.

The session is read where the application keeps it: "filterState" in
~/.config/Corvane Quarn.settings, the processor's state blob in the framework's own
base-64 form. The close button is clicked where the window draws it (the right end of its
title bar), through the X server, as a user clicks it: once the button shows itself lit
under the pointer. The window's title bar buttons take no click until the window is the
active one, which it becomes only once it has the keyboard focus and the application has
noticed; the lit button is the application's own word that both happened and that it has
seen the pointer arrive. The screen is read from the private X server's framebuffer
(private_servers.sh). Every wait is for the event itself, bounded generously for a loaded
machine.

Usage: private_servers.sh standalone_session.py APP
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

SKIP = 77
BOUND = 240
TITLE = "Corvane Quarn"
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def decode_block(text):
    """The framework's MemoryBlock base-64 text ("size.chars", 6 bits a char, low bits first)."""
    size, chars = text.split(".", 1)
    size = int(size)
    value = 0
    for i, c in enumerate(chars):
        value |= ALPHABET.index(c) << (6 * i)
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def encode_block(data):
    value = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return str(len(data)) + "." + "".join(ALPHABET[(value >> (6 * i)) & 63] for i in range(count))


def state_of(blob):
    """The "PluginState" element of a host-state blob ("VC2!", length, text, zero)."""
    assert blob[:4] == b"VC2!", "not a state blob"
    length = struct.unpack("<I", blob[4:8])[0]
    return ET.fromstring(blob[8:8 + length].decode("utf-8"))


def blob_of(element):
    text = b'<?xml version="1.0" encoding="UTF-8"?> ' + ET.tostring(element, encoding="utf-8")
    return b"VC2!" + struct.pack("<I", len(text) + 1) + text + b"\0"


def wait_for(condition, what):
    deadline = time.monotonic() + BOUND
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit("FAILED: " + what + " within %d s" % BOUND)
        time.sleep(0.2)


def window_tree():
    """The X server's windows as xwininfo lists them. A window destroyed while the list is
    walked (the application quitting) fails the walk: it is walked again."""
    deadline = time.monotonic() + BOUND
    while True:
        listed = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
        if listed.returncode == 0:
            return listed.stdout
        if time.monotonic() > deadline:
            raise SystemExit("FAILED: the X server's windows could not be listed: " + listed.stderr)
        time.sleep(0.2)


def window_geometry():
    """(id, x, y, width) of the application's window, or None while it is not shown."""
    for line in window_tree().splitlines():
        if '"%s"' % TITLE in line:
            m = re.search(r"(0x[0-9a-f]+).*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)", line)
            if m and int(m.group(2)) > 100:
                return int(m.group(1), 16), int(m.group(6)), int(m.group(7)), int(m.group(2))
    return None


class Screen:
    """The private X server's screen, read from its framebuffer file (XWD: a big-endian
    header, a colour map, then the rows of pixels)."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            header = struct.unpack(">25I", f.read(100))
        header_size, _, _, _, self.width, self.height, _, byte_order, _, _, _, bits, self.row, \
            _, _, _, _, _, _, colours = header[:20]
        if bits != 32 or byte_order != 0:
            raise SystemExit("FAILED: the framebuffer holds %d-bit pixels in byte order %d, not 32-bit BGRX"
                             % (bits, byte_order))
        self.offset = header_size + 12 * colours

    def pixels(self, x, y, width, height):
        """(r, g, b) of each pixel of a rectangle of the screen, row by row."""
        x, y = max(x, 0), max(y, 0)
        width, height = min(width, self.width - x), min(height, self.height - y)
        with open(self.path, "rb") as f:
            for row in range(y, y + height):
                f.seek(self.offset + row * self.row + 4 * x)
                data = f.read(4 * width)
                for i in range(0, len(data), 4):
                    yield data[i + 2], data[i + 1], data[i]


def close_button_lit(screen, x, y, width):
    """Whether the close button at the right end of the title bar is filled with its red,
    as it is drawn only when it takes clicks and the pointer is over it (unlit, only its
    cross is red; a window not active draws it faded and never lit)."""
    red = sum(1 for r, g, b in screen.pixels(x + width - 40, y, 40, 28) if r > 100 and r > 2 * g and r > 2 * b)
    return red > 300


def window_under_pointer():
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
    m = re.search(r"WINDOW=(\d+)", out)
    return int(m.group(1)) if m else None


class App:
    def __init__(self, path, home, screen):
        self.screen = screen
        self.log = open(os.path.join(home, "app.log"), "w")
        self.process = subprocess.Popen([path], env=dict(os.environ, HOME=home), stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: window_geometry() is not None or self.process.poll() is not None, "the window shown")
        if self.process.poll() is not None:
            raise SystemExit("FAILED: the application exited before showing its window")

    def close_with_close_button(self):
        # The window's own title bar: its close button is the last one at the right end.
        # The window may still change its size or place as the start finishes (a restored
        # session sizes the editor): the button is looked for where it is now, each time.
        # No window manager runs on the private display: the test gives the window the
        # keyboard focus, as one would when the window appears.
        def pointer_over_lit_close_button():
            shown = window_geometry()
            if shown is None:
                return None
            window, x, y, width = shown
            # (The window may be gone by now: the application may be quitting.)
            subprocess.run(["xdotool", "windowraise", str(window)], stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "windowfocus", str(window)], stderr=subprocess.DEVNULL)
            # The hand arrives at the button over the window: a window mapped under a pointer
            # that has not moved since has seen no motion of it.
            for dx in (24, 12):
                subprocess.run(["xdotool", "mousemove", "--sync", str(x + width - dx), str(y + 12)], check=True)
            lit = close_button_lit(self.screen, x, y, width)
            return shown if lit and window_under_pointer() == window and window_geometry() == shown else None

        def settled(shown):
            # The process quit, the window changed, or the button went out with the pointer
            # gone from it: the application has handled everything sent before.
            return (self.process.poll() is not None or window_geometry() != shown
                    or not close_button_lit(self.screen, shown[1], shown[2], shown[3]))

        deadline = time.monotonic() + BOUND
        clicks = 0
        while self.process.poll() is None:
            if time.monotonic() > deadline:
                print(open(self.log.name).read())
                if clicks == 0:
                    raise SystemExit("FAILED: the close button never showed itself lit under the pointer within %d s" % BOUND)
                raise SystemExit("FAILED: %d clicks on the lit close button did not quit the application within %d s"
                                 % (clicks, BOUND))
            clicked = pointer_over_lit_close_button()
            if clicked is None:
                time.sleep(0.2)
                continue
            clicks += 1
            subprocess.run(["xdotool", "click", "1"], check=True)
            # The pointer leaves for the middle of the title bar. A click the window took
            # quits the application; one it did not take (the window changed under it) leaves
            # the button to go out, and the button is clicked again once it is lit again.
            window, x, y, width = clicked
            subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + 12)], check=True)
            wait_for(lambda: settled(clicked), "the application quit or its window answered the pointer")

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def wait_until_gone(self):
        wait_for(lambda: window_geometry() is None, "the window gone")


def main():
    app = sys.argv[1]
    if not os.environ.get("DISPLAY"):
        print("no display: skipped")
        return SKIP
    for tool in ("xwininfo", "xdotool"):
        if shutil.which(tool) is None:
            print(tool + " is missing: skipped")
            return SKIP

    framebuffer = os.environ.get("PRIVATE_X_FRAMEBUFFER")
    if not framebuffer or not os.path.exists(framebuffer):
        raise SystemExit("FAILED: no framebuffer of the X server to read: run it through private_servers.sh")
    screen = Screen(framebuffer)

    home = tempfile.mkdtemp()
    try:
        library = os.path.join(home, ".config", "Corvane Audio", "Quarn")
        os.makedirs(os.path.join(library, "Preset Banks"))
        with open(os.path.join(library, "Settings.txt"), "w") as f:
            f.write('<?xml version="1.0"?>\n<Settings/>\n')
        with open(os.path.join(library, "Preset Banks", "Init.quarn"), "w") as f:
            f.write('<?xml version="1.0"?>\n<PluginState/>\n')
        settings = os.path.join(home, ".config", TITLE + ".settings")

        def saved_session():
            if not os.path.exists(settings):
                return None
            for value in ET.parse(settings).getroot().iter("VALUE"):
                if value.get("name") == "filterState":
                    return state_of(decode_block(value.get("val")))
            return None

        def keep_session(element):
            tree = ET.parse(settings)
            for value in tree.getroot().iter("VALUE"):
                if value.get("name") == "filterState":
                    value.set("val", encode_block(blob_of(element)))
            tree.write(settings, encoding="UTF-8", xml_declaration=True)

        # 1. The first start shows "Init"; the close button saves that session.
        first = App(app, home, screen)
        first.close_with_close_button()
        first.wait_until_gone()
        session = saved_session()
        if session is None:
            raise SystemExit("FAILED: quitting with the close button saved no session")
        if session.get("preset") != "Init":
            raise SystemExit("FAILED: the first start showed %r, not \"Init\"" % session.get("preset"))
        print("first start: \"Init\", saved at the close button")

        # 2. A session of the user's own (a beat named "Saved Beat" at 97 BPM) comes back at
        #    the next start, and the close button saves it again.
        session.set("preset", "Saved Beat")
        session.set("AppBPM", "97")
        keep_session(session)
        second = App(app, home, screen)
        second.close_with_close_button()
        second.wait_until_gone()
        session = saved_session()
        if session is None or session.get("preset") != "Saved Beat" or session.get("AppBPM") != "97":
            raise SystemExit("FAILED: the last session did not come back at the next start: %r"
                             % (None if session is None else (session.get("preset"), session.get("AppBPM"))))
        print("next start: the last session (\"Saved Beat\", 97 BPM) came back")

        # 3. Killed, the application saves nothing: the session of the last quit stays.
        before = open(settings).read()
        third = App(app, home, screen)
        third.kill()
        third.wait_until_gone()
        session = saved_session()
        if open(settings).read() != before or session.get("preset") != "Saved Beat":
            raise SystemExit("FAILED: a killed application changed the saved session")
        print("killed: nothing saved; the next start brings back the last quit's session")
        return 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
