#!/usr/bin/env bash
# Plays the built multi-output VST3 in a real host, headless: Ardour 7 on its dummy audio
# backend, set up as the README tells a user to hear the three buses. A first run builds a
# session with five MIDI tracks as the host makes them by default (strict I/O, one stereo
# output), the instrument on each. On three of them "Strict I/O" is unticked and the
# panner bypassed, and the drums of instance k are sent into rack FXk through a host
# parameter; on the fourth the drums are sent into rack FX1, on the fifth they stay in
# FX2. The session is saved. A drum sample is then written into the five plug-in states
# stored in the session file. A second run loads the session (the host restores the
# states), plays drum key 12 into one track at a time and reads the track's and the master
# bus's meters: the bus the drums go to must sound on the track alone and be heard on
# both master channels, equally, except on the fifth track, where nothing must sound;
# everything must be silent before each note. A third run plays two more tracks, one
# holding a drum pattern's key and one a bass pattern's, with a tempo change at bar 3 and
# keys from bar lines to beats: in the host's export and with the transport looping bars
# 3-5, every hit must start within 1 ms of its beat on the session's tempo map, and
# nothing else may start (ardour_session_beats.lua).
#
# Usage: ardour_session.sh <path of "Corvane Quarn (Multi Output).vst3">
# Exits 0 on success, 77 when Ardour is not installed, anything else on failure.
set -u

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 <VST3 bundle folder>"
    exit 2
fi

lua=/usr/bin/ardour7-lua
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ ! -x "$lua" ] || [ ! -x "$scanner" ]; then
    echo "Ardour 7 is not installed (package ardour): skipped"
    exit 77
fi

here=$(cd "$(dirname "$0")" && pwd -P)
bundle=$(cd "$1" && pwd -P)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A private home, plug-in folder and session: nothing of the user's is read or written.
mkdir -p "$work/home/.config/ardour7/scripts" "$work/vst3"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
       XDG_DATA_HOME="$work/home/.local/share" VST3_PATH="$work/vst3"
# The probe the beat tracks carry, where the host looks for its user's Lua processors.
cp "$here/ardour_probe.lua" "$work/home/.config/ardour7/scripts/" || exit 1
# The copy keeps the build's times: the host only trusts a scan newer than the module.
cp -Rp "$bundle" "$work/vst3/" || exit 1
copy="$work/vst3/$(basename "$bundle")"

# The headless host reads plug-ins from the scan cache only, so the scanner fills it first.
if ! LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -f "$copy" >"$work/scan.log" 2>&1; then
    cat "$work/scan.log"
    echo "FAILED: the host's scanner did not take the bundle"
    exit 1
fi

export QUARN_SESSION_DIR="$work/session" QUARN_SESSION_NAME=quarn
cd "$work"

# Runs one stage in the headless host (its arguments after the command's environment and
# time limit): its output and exit status are left in $out and $status, and the output is
# shown ending with the seconds the test has taken so far.
SECONDS=0
stage() {
    out=$(env "$@" 2>&1)
    status=$?
    echo "$out"
    echo "[$SECONDS s]"
}

stage timeout 60 "$lua" "$here/ardour_session_create.lua"
if ! grep -qx "SESSION SAVED" <<<"$out"; then
    echo "FAILED: the session with the plug-in could not be built"
    exit 1
fi

if ! python3 "$here/ardour_session_state.py" "$work/session/quarn.ardour"; then
    echo "FAILED: the plug-in states in the session could not be given their samples and patterns"
    exit 1
fi

stage timeout 60 "$lua" "$here/ardour_session_play.lua"
if ! grep -qx "PASSED" <<<"$out"; then
    echo "FAILED: the host did not play the plug-in as expected"
    exit 1
fi

# The export runs in a host of its own: Ardour 7.3 aborts now and then as its export object
# is collected ("munmap_chunk(): invalid pointer" or "double free or corruption" in
# ~PortExportChannel, with the export's own buffers), so its exit says nothing of the
# instrument's. The host that loops the beat tracks has made no export and must close cleanly.
stage QUARN_STAGE=export timeout 120 "$lua" "$here/ardour_session_beats.lua"
if ! grep -qx "PASSED" <<<"$out"; then
    echo "FAILED: the host's export did not sound every hit on its beat exactly once (the host's exit status was $status)"
    exit 1
fi

stage QUARN_STAGE=loop timeout 120 "$lua" "$here/ardour_session_beats.lua"
if ! grep -qx "PASSED" <<<"$out"; then
    echo "FAILED: the host did not hear every hit on its beat exactly once (the host's exit status was $status)"
    exit 1
fi
# A host that closes the session with the instrument in it must not crash on the way out.
if [ "$status" -ne 0 ]; then
    echo "FAILED: the host ended with status $status after looping the beat tracks"
    exit 1
fi
exit 0
