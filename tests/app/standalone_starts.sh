#!/usr/bin/env bash
# Starts the standalone application on the current display, checks that it is still
# running after a few seconds (no sound card needed), then closes it.
set -u
app="$1"
if [ -z "${DISPLAY:-}" ]; then
    echo "no display: skipped"
    exit 77
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" "$app" &
pid=$!
sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "the application exited early with status $?"
    exit 1
fi
kill -TERM "$pid"
wait "$pid" 2>/dev/null
exit 0
