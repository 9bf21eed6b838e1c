#!/usr/bin/env bash
# The run command's install step against temporary HOME folders: it installs the starter
# library where the instrument looks first when the user has none, and leaves every
# library, folder and location file of the user's byte for byte as it was.
# Usage: install_content.sh INSTALLER LIBRARY
set -u
installer="$1"
library="$2"
failures=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Every entry under a folder with its kind, size and content checksum.
snapshot() {
    (cd "$1" && find . -printf '%y %p %s %l\n' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}

new_home() {
    local home="$work/$1"
    mkdir -p "$home"
    echo "$home"
}

maker_of() { echo "$1/.config/Corvane Audio"; }

# 1. An empty HOME: the library is installed, complete, and nothing else is left behind.
home=$(new_home empty)
HOME="$home" "$installer" "$library" || fail "the install into an empty HOME failed"
maker=$(maker_of "$home")
diff -r "$library" "$maker/Quarn" >/dev/null || fail "the installed library differs from the built one"
[ "$(ls -A "$maker")" = "Quarn" ] || fail "the maker folder holds more than the library: $(ls -A "$maker")"

# 2. Run again: the installed library is found and left alone.
before=$(snapshot "$home")
HOME="$home" "$installer" "$library" || fail "the second run failed"
[ "$before" = "$(snapshot "$home")" ] || fail "a second run changed the installed library"

# 3. A library of the user's own at the default place: not a byte changes.
home=$(new_home own)
maker=$(maker_of "$home")
mkdir -p "$maker/Quarn/Preset Banks/Mine/Beat" "$maker/Quarn/Samples/Mine"
printf '<?xml version="1.0"?>\n<Settings Author="me"/>\n' > "$maker/Quarn/Settings.txt"
echo "my preset" > "$maker/Quarn/Preset Banks/Mine/Beat/Beat.quarn"
echo "my init" > "$maker/Quarn/Preset Banks/Init.quarn"
before=$(snapshot "$home")
HOME="$home" "$installer" "$library" || fail "the run beside the user's library failed"
[ "$before" = "$(snapshot "$home")" ] || fail "the user's library was changed"

# 4. A "Quarn" folder that holds no library (no "Settings.txt"): neither merged into nor replaced.
home=$(new_home partial)
maker=$(maker_of "$home")
mkdir -p "$maker/Quarn/Samples/Mine"
echo "kick" > "$maker/Quarn/Samples/Mine/kick.wav"
before=$(snapshot "$home")
HOME="$home" "$installer" "$library" || fail "the run beside a partial folder failed"
[ "$before" = "$(snapshot "$home")" ] || fail "a folder without a library was changed"

# 5. A library elsewhere, named by the location file: nothing installed, nothing changed.
home=$(new_home moved)
maker=$(maker_of "$home")
elsewhere="$home/Music/My Library"
mkdir -p "$maker" "$elsewhere/Preset Banks"
printf '<?xml version="1.0"?>\n<Settings/>\n' > "$elsewhere/Settings.txt"
printf '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<Data Location="%s"/>\r\n' "$elsewhere" > "$maker/Quarn Data Location.txt"
before=$(snapshot "$home")
HOME="$home" "$installer" "$library" || fail "the run with a moved library failed"
[ "$before" = "$(snapshot "$home")" ] || fail "a moved library or its location file was changed"

# 6. A location file naming a folder that is gone: the starter library is installed at the
#    default place (which the instrument reads first), the location file stays as it was.
home=$(new_home stale)
maker=$(maker_of "$home")
mkdir -p "$maker"
printf '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<Data Location="%s"/>\r\n' "$home/gone" > "$maker/Quarn Data Location.txt"
location=$(sha256sum < "$maker/Quarn Data Location.txt")
HOME="$home" "$installer" "$library" || fail "the install beside a stale location file failed"
[ -f "$maker/Quarn/Settings.txt" ] || fail "no library installed beside a stale location file"
[ "$location" = "$(sha256sum < "$maker/Quarn Data Location.txt")" ] || fail "the location file was changed"

# 7. A source that is no library: refused, HOME untouched.
home=$(new_home refused)
mkdir -p "$work/not-a-library"
if HOME="$home" "$installer" "$work/not-a-library" 2>/dev/null; then
    fail "a folder without a library was installed"
fi
[ -z "$(ls -A "$home")" ] || fail "a refused install left files in HOME"

[ "$failures" -eq 0 ] && echo "all install cases passed"
exit $((failures > 0))
