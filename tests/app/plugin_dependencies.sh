#!/usr/bin/env bash
# What the plug-in brings into a host's process: besides the C and C++ runtimes, only the
# libraries it calls itself (graphics, the codecs JUCE reads, Rubber Band, the sound
# system's own library that JUCE's device code links). Audio and video codec back-ends,
# sound-server clients and aubio's own shared library must not come in: they cost every
# host start time and can clash with the host's own copies.
set -u
module=$(find "$1" -path '*x86_64-linux/*.so' | head -n 1)
if [ -z "$module" ]; then
    echo "no plug-in module under $1"
    exit 1
fi
deps=$(ldd "$module") || exit 1
echo "$deps"
count=$(grep -c '=>' <<<"$deps")
echo "$count shared libraries"
status=0
for unwanted in libaubio libavcodec libavformat libswresample libsndfile libsamplerate libjack libpulse; do
    if grep -q "$unwanted" <<<"$deps"; then
        echo "UNWANTED: $unwanted"
        status=1
    fi
done
if [ "$count" -gt 30 ]; then
    echo "TOO MANY: $count shared libraries"
    status=1
fi
exit $status
