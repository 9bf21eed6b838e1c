#!/usr/bin/env python3
"""What the standalone application shows at its next start, as the README tells it: the
first start loads the start-up "Init"; quitting with the window's close button saves the
whole session, which the next start brings back; a process killed saves nothing, so its
next start brings back the session saved at the last quit.

The session is read where the application keeps it: "filterState" in
~/.config/Corvane Quarn.settings, the processor's state blob in the framework's own
base-64 form. The close button is clicked where the window draws it (the right end of its
title bar), through the X server, as a user clicks it. Every wait is for the event itself,
bounded generously for a loaded machine.

Usage: standalone_session.py APP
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


def window_geometry():
    """(id, x, y, width) of the application's window, or None while it is not shown."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if '"%s"' % TITLE in line:
            m = re.search(r"(0x[0-9a-f]+).*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)", line)
            if m and int(m.group(2)) > 100:
                return int(m.group(1), 16), int(m.group(6)), int(m.group(7)), int(m.group(2))
    return None


def window_under_pointer():
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
    m = re.search(r"WINDOW=(\d+)", out)
    return int(m.group(1)) if m else None


class App:
    def __init__(self, path, home):
        self.log = open(os.path.join(home, "app.log"), "w")
        self.process = subprocess.Popen([path], env=dict(os.environ, HOME=home), stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: window_geometry() is not None or self.process.poll() is not None, "the window shown")
        if self.process.poll() is not None:
            raise SystemExit("FAILED: the application exited before showing its window")

    def close_with_close_button(self):
        # The window's own title bar: its close button is the last one at the right end.
        # The window may still change its size or place as the start finishes (a restored
        # session sizes the editor): a click is sent where the button is now, and sent again
        # wherever the button has gone to when the window changed before it was taken.
        def pointer_over_close_button():
            shown = window_geometry()
            if shown is None:
                return None
            window, x, y, width = shown
            subprocess.run(["xdotool", "windowraise", str(window)], check=True)
            # The hand arrives at the button over the window: a window mapped under a pointer
            # that has not moved since has seen no motion of it.
            for dx in (24, 12):
                subprocess.run(["xdotool", "mousemove", "--sync", str(x + width - dx), str(y + 12)], check=True)
            return shown if window_under_pointer() == window and window_geometry() == shown else None

        deadline = time.monotonic() + BOUND
        while self.process.poll() is None:
            if time.monotonic() > deadline:
                print(open(self.log.name).read())
                raise SystemExit("FAILED: the close button did not quit the application")
            clicked = pointer_over_close_button()
            if clicked is None:
                time.sleep(0.2)
                continue
            subprocess.run(["xdotool", "click", "1"], check=True)
            # Quit, or the window changed under the click: then the click is sent again.
            wait_for(lambda: self.process.poll() is not None or window_geometry() not in (clicked, None),
                     "the application quit or its window changed")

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
        first = App(app, home)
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
        second = App(app, home)
        second.close_with_close_button()
        second.wait_until_gone()
        session = saved_session()
        if session is None or session.get("preset") != "Saved Beat" or session.get("AppBPM") != "97":
            raise SystemExit("FAILED: the last session did not come back at the next start: %r"
                             % (None if session is None else (session.get("preset"), session.get("AppBPM"))))
        print("next start: the last session (\"Saved Beat\", 97 BPM) came back")

        # 3. Killed, the application saves nothing: the session of the last quit stays.
        before = open(settings).read()
        third = App(app, home)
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
