#!/usr/bin/env python3
"""Gives every saved state of the instrument in an Ardour session file a drum sample, a
bass sample, a first drum pattern and a first bass pattern, and turns the range the
building script named "QuarnLoop" into the session's loop range (the host's Lua makes
none).

Ardour keeps a VST3 plug-in's state in the session as base-64 of a preset stream: "VST3",
a version, the class id, the offset of a chunk list, the chunk data, then the list
("List", a count, and per entry an id, an offset and a size). The component chunk "Comp"
starts with the instrument's binary XML ("VC2!", a 32-bit size counting the closing
zero, the XML) and ends with the wrapper's own private data, which is kept as it is.
The samples go into the XML as elements "d1" and "BassSample": a 32-bit float stereo WAV
in JUCE's MemoryBlock base-64 form ("<size>." then six bits at a time from the lowest bit
up); the patterns as "DrumSeq" and "SampleSeq", whose notes are "key,start,length,
velocity,pan,reverse,glide,id" separated by ";". Both patterns keep their default length
of 8 beats; drum row 9 plays lane 1 (the drum sample).
"""
import base64
import math
import re
import struct
import sys

CLASS_ID = b"ABCDEF019182FAEB436F72764371726D"
TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    out = []
    for i in range(0, len(data), 3):
        chunk = data[i:i + 3]
        v = int.from_bytes(chunk, "little")
        out.extend(TABLE[(v >> (6 * k)) & 63] for k in range((len(chunk) * 8 + 5) // 6))
    return "%d.%s" % (len(data), "".join(out))


def float_wav(frames, rate):
    data = b"".join(struct.pack("<ff", s, s) for s in frames)
    fmt = struct.pack("<HHIIHH", 3, 2, rate, rate * 8, 8, 32)     # IEEE float, stereo
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


# The beats of the patterns' notes, which the beat test expects to hear.
DRUM_HITS = [0, 1, 2, 3, 4, 5, 6, 7]
BASS_NOTES = [0, 1.5, 3, 5.5]


def sample_element(tag, name, seconds, frequency, phase):
    rate = 48000
    length = int(rate * seconds)
    tone = [0.5 * math.sin(phase + 2 * math.pi * frequency * i / rate) * math.exp(-i / (0.08 * rate)) for i in range(length)]
    return ('<%s FileName="%s" LoopStart="0" LoopEnd="%d" Length="%d" SampleKeyNote="60" BPM="120" '
            'AudioBuffer="%s"/>' % (tag, name, length - 1, length, juce_base64(float_wav(tone, rate))))


def pattern_element(tag, key, beats, length, first_id):
    notes = ";".join("%d,%s,%s,1,0.5,0,0,%d" % (key, b, length, first_id + i) for i, b in enumerate(beats))
    return '<%s Notes="%s"/>' % (tag, notes)


def added_elements():
    # The drum: a decaying 220 Hz tone of a quarter second whose first sample is silent
    # (the peak is about 0.49). The bass: a tenth of a second of 110 Hz that starts at its
    # peak, so that each note ends well before the next.
    return (sample_element("d1", "hit.wav", 0.25, 220.0, 0.0)
            + sample_element("BassSample", "bass.wav", 0.1, 110.0, math.pi / 2)
            + pattern_element("DrumSeq", 9, DRUM_HITS, 0.25, 1)
            + pattern_element("SampleSeq", 60, BASS_NOTES, 0.25, 101))


def with_additions(stream, element):
    if stream[:4] != b"VST3" or stream[8:40] != CLASS_ID:
        raise ValueError("not a state of this plug-in")

    list_offset = struct.unpack_from("<q", stream, 40)[0]
    if stream[list_offset:list_offset + 4] != b"List":
        raise ValueError("no chunk list")

    count = struct.unpack_from("<i", stream, list_offset + 4)[0]
    entries = []
    for i in range(count):
        base = list_offset + 8 + 20 * i
        ident = stream[base:base + 4]
        offset, size = struct.unpack_from("<qq", stream, base + 4)
        entries.append([ident, stream[offset:offset + size]])

    component = [e for e in entries if e[0] == b"Comp"]
    if len(component) != 1:
        raise ValueError("no component state")

    blob = component[0][1]
    if blob[:4] != b"VC2!":
        raise ValueError("the component state is not binary XML")

    size = struct.unpack_from("<I", blob, 4)[0]
    xml = blob[8:8 + size].rstrip(b"\0").decode("utf-8")
    tail = blob[8 + size:]

    if "<d1 " in xml or "<BassSample " in xml or not xml.endswith("</PluginState>"):
        raise ValueError("unexpected state XML")

    # The state holds every pattern, empty ones too: the written ones take their places.
    xml = re.sub(r"<(DrumSeq|SampleSeq)( [^>]*)?/>", "", xml)
    xml = xml[:-len("</PluginState>")] + element + "</PluginState>"
    text = xml.encode("utf-8") + b"\0"
    component[0][1] = b"VC2!" + struct.pack("<I", len(text)) + text + tail

    data = b""
    listing = b"List" + struct.pack("<i", len(entries))
    for ident, chunk in entries:
        listing += ident + struct.pack("<qq", 48 + len(data), len(chunk))
        data += chunk

    return stream[:40] + struct.pack("<q", 48 + len(data)) + data + listing


def main():
    path = sys.argv[1]
    session = open(path, encoding="utf-8").read()
    element = added_elements()
    changed = 0

    def replace(match):
        nonlocal changed
        stream = base64.b64decode(match.group(2))
        if stream[8:40] != CLASS_ID:
            return match.group(0)
        changed += 1
        return match.group(1) + base64.b64encode(with_additions(stream, element)).decode("ascii") + match.group(3)

    session = re.sub(r"(<chunk>)\s*([A-Za-z0-9+/=\s]*?)\s*(</chunk>)", replace, session)
    session, loops = re.subn(r'(<Location [^>]*)name="QuarnLoop"([^>]*)flags="IsRangeMarker"', r'\1name="Loop"\2flags="IsAutoLoop"', session)
    open(path, "w", encoding="utf-8").write(session)
    print("samples and patterns written into %d plug-in states, %d loop range" % (changed, loops))
    return 0 if changed == 7 and loops == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
