#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, checks it with lintian (no errors
# allowed), installs it with apt, runs the installed programs, and removes the package again.
#
#   bash scripts/package-check.sh [preset]    preset: default (CI, already built) or release
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
build=build/$preset

# shellcheck source=lib/packages.sh
. scripts/lib/packages.sh
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# dpkg-shlibdeps (dpkg-dev) finds the library dependencies; lintian checks the result; systemd-analyze
# (systemd) checks the service's unit.
packages=(dpkg-dev lintian systemd)
install_missing_packages "${packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
[ -f "$build/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$jobs" --target UpdateSupport tessaro-update tessaro-station tessaro-sim package_docs
rm -f "$build"/updatesupport_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/updatesupport_*.deb)
echo "--- $deb"
dpkg-deb --field "$deb" Package Version Section Maintainer Depends
dpkg-deb --contents "$deb" | awk '{print $1, $6}'

echo "--- lintian"
report=$(lintian --display-info "$deb" 2>/dev/null || true)
[ -z "$report" ] || echo "$report"
errors=$(grep -c '^E:' <<<"$report" || true)
echo "lintian: $errors errors, $(grep -c '^W:' <<<"$report" || true) warnings, $(grep -c '^I:' <<<"$report" || true) notes"
[ "$errors" -eq 0 ] || { echo "lintian reports errors" >&2; exit 1; }

echo "--- install, run, remove"
remove() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq --purge updatesupport >/dev/null; }
trap remove EXIT
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
dir=$(mktemp -d)
trap 'remove; rm -rf "$dir"' EXIT
cd "$dir" # the installed programs, not the build's

UpdateSupport --version
UpdateSupport --help | grep -q -- --simulate
set +e
UpdateSupport --no-such-option 2>err
status=$?
set -e
[ "$status" -eq 2 ] && [ "$(wc -l <err)" -eq 1 ] || { echo "wrong option: status $status, $(cat err)" >&2; exit 1; }
tessaro-sim --help | grep -q -- --card
# The headless updater reads the directory of two simulated devices; both list their files.
tessaro-update --version
tessaro-update --simulate 2 dir >out
[ "$(grep -c ' listed version=' out)" -eq 2 ] || { echo "tessaro-update dir: $(cat out)" >&2; exit 1; }
set +e
tessaro-update update --latest COM1 </dev/null 2>err
status=$?
set -e
[ "$status" -eq 2 ] || { echo "update without --yes or a terminal: status $status, $(cat err)" >&2; exit 1; }
tessaro-sim --version | grep -q '^tessaro-sim '
# The station window: its options without a display; a wrong one is one line and status 2.
tessaro-station --version | grep -q '^tessaro-station '
tessaro-station --help | grep -q -- --retries
set +e
tessaro-station --no-such-option 2>err
status=$?
set -e
[ "$status" -eq 2 ] && [ "$(wc -l <err)" -eq 1 ] || { echo "tessaro-station wrong option: status $status, $(cat err)" >&2; exit 1; }
[ -f /usr/share/applications/tessaro-station.desktop ] || { echo "no desktop entry for tessaro-station" >&2; exit 1; }
for page in UpdateSupport tessaro-update tessaro-station tessaro-sim; do
    [ -f "/usr/share/man/man1/$page.1.gz" ] || { echo "no manual page $page.1" >&2; exit 1; }
    [ -f "/usr/share/bash-completion/completions/$page" ] || { echo "no bash completion for $page" >&2; exit 1; }
done

# The station: a simulated device plugged into a watched folder gets its line; the service is there.
mkdir ports
tessaro-update station --dry-run --json --ports-from "dir:$dir/ports" >station.out 2>station.err &
station=$!
sleep 1
tessaro-sim --link "$dir/ports/ttyUSB-sim" >/dev/null &
sim=$!
for _ in $(seq 60); do grep -q '"result":"listed"' station.out && break; sleep 0.2; done
kill -TERM "$station" "$sim"
wait "$station" "$sim" || true
grep -q '"result":"listed"' station.out || { echo "station: $(cat station.out station.err)" >&2; exit 1; }
unit=/lib/systemd/system/tessaro-update-station.service
[ -f "$unit" ] || { echo "no tessaro-update-station.service" >&2; exit 1; }
# The unit as systemd reads it, and how much of the system it exposes (rated "OK" below 2.0 here;
# what could not be restricted is said in the unit).
systemd-analyze verify --man=no "$unit"
exposure=$(systemd-analyze security --offline=true "$unit" | sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
echo "tessaro-update-station.service: exposure $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 < 2.0) }' || { echo "the station's unit is exposed: $exposure" >&2; exit 1; }
# A wrong option is not restarted for ever: the usage error's status stops the service.
set +e
tessaro-update station --no-such-option 2>/dev/null
status=$?
set -e
grep -Eq "^RestartPreventExitStatus=(.* )?$status( |\$)" "$unit" ||
    { echo "a usage error (status $status) would restart the station for ever" >&2; exit 1; }
# Its options file is the administrator's: a conffile, commented out as shipped.
dpkg-query -W -f='${Conffiles}' updatesupport | grep -q ' /etc/default/tessaro-update-station ' ||
    { echo "/etc/default/tessaro-update-station is not a conffile" >&2; exit 1; }
if grep -q '^[^#]' /etc/default/tessaro-update-station; then
    echo "/etc/default/tessaro-update-station sets something as shipped" >&2
    exit 1
fi

# The desktop entry's command starts the window (offscreen here) with the simulated device on a
# pseudo-terminal; it must still be running after two seconds.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/updatesupport.desktop)
set +e
QT_QPA_PLATFORM=offscreen timeout 2 $exec_line --simulate 2>out
status=$?
set -e
[ "$status" -eq 124 ] || { echo "the desktop command ended early (status $status): $(cat out)" >&2; exit 1; }
grep -q "simulated Tessaro device on COM" out
echo "installed programs ran"
