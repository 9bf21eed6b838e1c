#!/usr/bin/env bash
# Loads the built VST3 bundle in a real host's plug-in scanner and checks what the
# host is told: name, vendor, categories, version, one MIDI input and three stereo outputs.
set -u
# Resolve the bundle folder: the host derives the module name from it.
bundle=$(cd "$1" && pwd -P)
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ ! -x "$scanner" ]; then
    echo "no VST3 host scanner installed (package ardour): skipped"
    exit 77
fi

cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
out=$(HOME="$cache" XDG_CACHE_HOME="$cache" LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f -v "$bundle" 2>&1)
echo "$out"

status=0
for expected in 'name="Corvane Quarn (Multi Output)"' 'vendor="Corvane Audio"' \
                'category="Instrument|Drum|Sampler"' 'version="1.3.0"' \
                'n_inputs="0"' 'n_outputs="6"' 'n_midi_inputs="1"' 'n_midi_outputs="0"' \
                'kOutput type: kMain n_busses: 3'; do
    if ! grep -qF -- "$expected" <<<"$out"; then
        echo "MISSING: $expected"
        status=1
    fi
done
exit $status
