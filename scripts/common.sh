# Shared by scripts/run and scripts/test: installs what is missing and configures the build.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(build-essential cmake ninja-build pkg-config ccache lld juce-modules-source
          libasound2-dev libjack-jackd2-dev libfreetype-dev libx11-dev libxext-dev
          libxinerama-dev libxrandr-dev libxcursor-dev libxrender-dev libgl-dev libpng-dev
          libjpeg-dev zlib1g-dev
          libflac-dev libvorbis-dev libogg-dev libmpg123-dev libaubio-dev libfftw3-dev librubberband-dev
          libgtest-dev libbenchmark-dev xvfb xauth fonts-lato)

# A real VST3 host's scanner checks the plug-in as hosts see it; Valgrind checks the
# processor's teardown; lame makes the MP3 files the loader is tested with; the standalone's
# start test waits for its window with xwininfo (x11-utils) and connects it to a JACK
# server of jackd2's on its dummy driver; its session test clicks the window's close button
# with xdotool. The editor's test in Ardour's window runs Openbox, a window manager that
# holds windows to their size hints as a desktop does.
TEST_PACKAGES=(ardour valgrind lame jackd2 x11-utils xdotool openbox)

install_missing_packages()
{
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if [ "$(id -u)" -ne 0 ]; then
        echo "These packages are missing: ${missing[*]}" >&2
        echo "Install them as root (sudo apt-get install ${missing[*]}) and run this again." >&2
        exit 1
    fi

    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build()
{
    # Let ccache share compiled objects between fresh clones and build folders.
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD_DIR" --parallel "$(nproc)" "$@"
}
