#!/usr/bin/env bash
# Runs a test that starts the standalone application with servers of its own, so that
# other X, JACK and PulseAudio servers on a busy machine (and other tests' windows) never
# meet it:
# - an X display of its own: the X server picks a free display number itself and writes
#   it once it accepts connections (-displayfd), so two runs starting at the same moment
#   never share one, and the test waits for the server rather than for a time; its screen
#   is a file the test can read (PRIVATE_X_FRAMEBUFFER, XWD format), to see what a window
#   shows; it never resets: by default an X server resets when its last client leaves
#   (the application quitting), and a test's next client arriving meanwhile was turned
#   away ("Can't open display") on a loaded machine;
# - JACK clients pointed at a server name of this run only, never starting a server;
# - no PulseAudio server reachable: the ALSA "default" device of a desktop may lead to
#   the user's PulseAudio, which a test must not share.
# Usage: private_servers.sh COMMAND [ARGUMENTS...]
set -u
if ! command -v Xvfb >/dev/null; then
    echo "Xvfb (xvfb) is missing: skipped"
    exit 77
fi

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 -noreset -fbdir "$work" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
until grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "FAILED: the private X server did not start"
        cat "$work/xvfb.log"
        exit 1
    fi
    sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
export PRIVATE_X_FRAMEBUFFER="$work/Xvfb_screen0"

export JACK_DEFAULT_SERVER="corvane-test-$$-$RANDOM"
export JACK_NO_START_SERVER=1

mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export PULSE_SERVER="unix:$work/runtime/no-pulseaudio"
printf 'autospawn = no\n' >"$work/pulse-client.conf"
export PULSE_CLIENTCONFIG="$work/pulse-client.conf"

"$@"
status=$?
if [ $status -ne 0 ] && [ $status -ne 77 ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
    wait "$xvfb_pid"
    echo "the private X server ended during the test (status $?):"
    cat "$work/xvfb.log"
    xvfb_pid=""
fi
exit $status
