#!/usr/bin/env bash
# The Windows installer under wine, as an operator meets it:
#
#   bash tests/windows/installer.sh OUT_DIR
#
# OUT_DIR holds the installer (*-setup.exe) and the zip that scripts/windows/pack.sh made. In a
# fresh wine prefix: installs silently (/S), checks the files, the Start menu entry and the
# uninstall entry, starts the installed programs (the window on the windows platform in a display
# of its own), uninstalls silently and checks that nothing is left behind; the zip must hold the
# same files as the installation.
#
# Exit status 0 only when every check passed. KEEP_WINE_TEST=1 keeps the work directory.
set -euo pipefail
{
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$(cd "${1:?the folder of the installer and the zip}" && pwd)
setup=$(find "$out" -maxdepth 1 -name '*-setup.exe' | head -n1)
zip=$(find "$out" -maxdepth 1 -name '*.zip' | head -n1)
[ -n "$setup" ] && [ -n "$zip" ] || { echo "installer.sh: no installer or zip in $out" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/windows-installer.XXXXXX")
# shellcheck source=tests/windows/lib.sh
. "$here/lib.sh"
cleanup() {
    wine_cleanup
    if [ "${KEEP_WINE_TEST:-0}" = 1 ]; then echo "installer.sh: work directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# The display first: wine's session keeps the display it started with.
start_display
wine_make_prefix
drive=$WINEPREFIX/drive_c
product="Tessaro Update Support"
program_dir="$drive/Program Files/$product"
menu_dir="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/$product"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TessaroUpdateSupport'
# What the prefix holds before, but for wine's own churn (temporary files, logs, caches).
snapshot() {
    (cd "$drive" && find . -path './users/*/Temp' -prune -o -path './windows' -prune -o -print | sort)
}
snapshot >"$work/before.txt"

wine "$setup" /S
wineserver -w
[ -f "$program_dir/UpdateSupport.exe" ] && [ -f "$program_dir/tessaro-update.exe" ] &&
    pass "the programs are in Program Files" || fail "no programs in $program_dir"
for file in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Sql.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
    sqldrivers/qsqlite.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
    licenses/Qt-LGPL-3.0.txt licenses/SQLite.txt licenses/mingw-w64-x86-64-dev.txt Uninstall.exe; do
    [ -f "$program_dir/$file" ] || fail "the installation lacks $file"
done
[ -f "$menu_dir/$product.lnk" ] && pass "the Start menu has \"$product\"" || fail "no Start menu entry in $menu_dir"
wine reg query "$uninstall_key" /v QuietUninstallString >/dev/null 2>&1 && pass "the uninstall entry is there" ||
    fail "no uninstall entry"

# The zip holds what the installer installed (but the uninstaller the installer writes).
(cd "$program_dir" && find . -type f ! -name Uninstall.exe | sort) >"$work/installed.txt"
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
(cd "$work/zip/$product" && find . -type f | sort) >"$work/zipped.txt"
diff -u "$work/installed.txt" "$work/zipped.txt" >"$work/zip.diff" && pass "the zip holds the installed files" ||
    fail "the zip and the installation differ: $(head -n 8 "$work/zip.diff")"

# The installed programs start.
version=$(wine "$program_dir/tessaro-update.exe" --version 2>&1 | tr -d '\r')
[[ "$version" == "tessaro-update "* ]] && pass "the installed tessaro-update says: $version" ||
    fail "the installed tessaro-update --version said \"$version\""
wine "$program_dir/UpdateSupport.exe" >"$work/window.out" 2>&1 &
window_pid=$!
# With no port mapped the port search says so in a box before the window shows: answered as an
# operator would.
window=
for _ in $(seq 150); do
    window=$(xdotool search --name "^$product\$" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    box=$(xdotool search --name '^UpdateSupport$' 2>/dev/null | head -n1 || true)
    if [ -n "$box" ]; then
        xdotool windowfocus --sync "$box" 2>/dev/null || true
        xdotool key Return
    fi
    sleep 0.2
done
if [ -n "$window" ]; then
    pass "the installed UpdateSupport opened its window"
else
    fail "the installed UpdateSupport opened no window: $(tail -n 3 "$work/window.out")"
fi
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

wine "$program_dir/Uninstall.exe" /S
wineserver -w
# The uninstaller runs from a copy in the temporary folder, which it leaves while the process ends.
for _ in $(seq 50); do [ -e "$program_dir" ] || break; sleep 0.2; done
[ ! -e "$program_dir" ] && pass "the program folder is gone" || fail "left behind: $(cd "$program_dir" && find . | head)"
[ ! -e "$menu_dir" ] && pass "the Start menu entry is gone" || fail "the Start menu folder is left"
wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is left" || pass "the uninstall entry is gone"
snapshot >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" >"$work/left.diff" && pass "nothing else is left behind" ||
    fail "the prefix differs after the uninstall: $(grep '^[-+]\.' "$work/left.diff" | head -n 10)"

echo "installer.sh: ${failures} failed"
[ "$failures" -eq 0 ]
exit
}
