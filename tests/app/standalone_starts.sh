#!/usr/bin/env bash
# The standalone application as a user starts it on the current display, no sound card
# needed: with an empty HOME and no JACK server it shows its window and keeps running;
# set to JACK in its audio settings, it connects to a running JACK server (a dummy-driver
# server of the test's own, under a name no other server uses) and plays into its
# outputs; and set to JACK with that server gone, it still starts.
# Every wait is for the event itself, bounded generously for a loaded machine.
# Usage: standalone_starts.sh APP
set -u
app="$1"
if [ -z "${DISPLAY:-}" ]; then
    echo "no display: skipped"
    exit 77
fi
if ! command -v xwininfo >/dev/null; then
    echo "xwininfo (x11-utils) is missing: skipped"
    exit 77
fi

work=$(mktemp -d)
app_pid=""
jack_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
    [ -n "$jack_pid" ] && kill -KILL "$jack_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A server name of this run only: never the user's own server, nor another test's. No
# JACK client here may start a server of its own.
export JACK_DEFAULT_SERVER="corvane-test-$$-$RANDOM"
export JACK_NO_START_SERVER=1
bound=240

# Polls a command until it succeeds, for at most $bound seconds.
wait_for() {
    local deadline=$((SECONDS + bound))
    until "$@"; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.2
    done
}

app_window_shown() { xwininfo -root -tree 2>/dev/null | grep -q '"Corvane Quarn"'; }
# Gone only when the X server's windows were listed without it: a window destroyed while
# the list is walked fails the listing, which says nothing either way.
app_window_gone() {
    local windows
    windows=$(xwininfo -root -tree 2>/dev/null) && ! grep -q '"Corvane Quarn"' <<<"$windows"
}
app_running() { kill -0 "$app_pid" 2>/dev/null; }

# Starts the application with HOME=$1 and waits for its window.
start_app() {
    HOME="$1" "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    if ! wait_for app_window_shown; then
        echo "FAILED ($2): no window within $bound s"
        app_running || echo "the application exited early"
        cat "$work/app.log"
        exit 1
    fi
    if ! app_running; then
        echo "FAILED ($2): the application exited after showing its window"
        cat "$work/app.log"
        exit 1
    fi
}

stop_app() {
    kill -TERM "$app_pid"
    wait "$app_pid" 2>/dev/null
    app_pid=""
    # The next start must not take this window for its own.
    wait_for app_window_gone || { echo "FAILED: the window stayed"; exit 1; }
}

# 1. A new user: empty HOME, no JACK server.
mkdir -p "$work/new"
start_app "$work/new" "empty HOME, no JACK server"
stop_app
echo "started with an empty HOME and no JACK server"

if ! command -v jackd >/dev/null || ! command -v jack_lsp >/dev/null; then
    echo "jackd (jackd2) is missing: the JACK part is skipped"
    exit 77
fi

# 2. Set to JACK (as the audio settings store it), with a server running.
home="$work/jack"
mkdir -p "$home/.config"
cat > "$home/.config/Corvane Quarn.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
</PROPERTIES>
EOF

# A client's request may wait long on a loaded machine: the server's 500 ms default turned
# the application's first connection away.
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -t 60000 -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
server_ready() { jack_lsp 2>/dev/null | grep -q '^system:playback_1$'; }
if ! wait_for server_ready; then
    echo "FAILED: the dummy JACK server did not come up"
    cat "$work/jackd.log"
    exit 1
fi

start_app "$home" "set to JACK, server running"
# Its outputs are registered under its name and connected to the server's playback ports.
app_connected() {
    jack_lsp -c 2>/dev/null | awk '/^Corvane Quarn:/ { port = 1; next } port && /^ +system:playback_/ { found = 1 } /^[^ ]/ { port = 0 } END { exit ! found }'
}
if ! wait_for app_connected; then
    echo "FAILED: the application's outputs are not connected to the JACK server"
    jack_lsp -c
    cat "$work/app.log"
    exit 1
fi
echo "connected to the JACK server:"
jack_lsp -c | grep -A2 '^Corvane Quarn:'
stop_app

# 3. Still set to JACK, the server gone: it starts all the same.
kill -TERM "$jack_pid"
wait "$jack_pid" 2>/dev/null
jack_pid=""
start_app "$home" "set to JACK, no server"
stop_app
echo "started set to JACK with no server"
exit 0
