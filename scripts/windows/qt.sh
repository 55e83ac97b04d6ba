#!/usr/bin/env bash
# Qt for 64-bit Windows (shared libraries), cross-built with mingw-w64 from Debian's own qt6-base
# source (with Debian's security patches) and the SQLite amalgamation made from Debian's sqlite3
# source; GoogleTest for Windows from Debian's googletest sources. The result is kept in a cache
# folder outside the checkout, named after the sources' versions and a hash of this recipe, so
# that later runs reuse it.
#
#   bash scripts/windows/qt.sh     prints the prefix (Qt and GoogleTest) as its last line
#
# The host's Qt tools (moc, rcc, uic) must be of the same version: the source versions are those
# of the installed qt6-base-dev and libsqlite3-0. QT_BUILD_JOBS (default 6) bounds the build.
set -euo pipefail
# The whole script is read before it runs (the braces): editing it meanwhile changes nothing.
{
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=scripts/lib/debian-source.sh
. "$root/scripts/lib/debian-source.sh"

source_version() { dpkg-query -W -f='${source:Version}' "$1"; }
qt_version=$(source_version qt6-base-dev)
sqlite_version=$(source_version libsqlite3-0)
gtest_version=$(source_version googletest)
# At most 6 jobs (the machine may be shared), and no more than it has processors.
processors=$(nproc 2>/dev/null || echo 2)
jobs=${QT_BUILD_JOBS:-$((processors < 6 ? processors : 6))}

qt_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    # The bundled copies: Debian has no mingw builds of these libraries.
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_doubleconversion=OFF
    # Windows' tablet support needs the wintab headers, which mingw-w64 lacks.
    -DFEATURE_tabletevent=OFF
    -DINPUT_opengl=no -DFEATURE_dbus=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=OFF
    -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF
    -DFEATURE_network=ON -DFEATURE_testlib=ON -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
)
# Which of Debian's patches are applied (extended regular expressions on their names).
qt_patches='^cve-'
# Debian's fixes to the SQLite library itself (its numbered fixes and the backported security
# fixes); the rest of its series is about its own packaging and tools.
sqlite_patches='^(4[12]-|000[0-9]-)'
# The cache key: the versions, and a hash of everything else that shapes the result (raise
# recipe_revision when a change here changes the result in another way).
recipe_revision=1
recipe_hash=$({
    printf '%s\n' "$recipe_revision" "$qt_patches" "$sqlite_patches" "${qt_options[@]}"
    cat "$root/cmake/mingw-w64-posix.cmake"
} | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/updatesupport
prefix=$cache/qt-windows-${qt_version}-sqlite-${sqlite_version}-gtest-${gtest_version}-${recipe_hash}
if [ -f "$prefix/.complete" ]; then
    echo "qt.sh: Qt for Windows from the cache" >&2
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/build.log
fail() {
    echo "qt.sh: $1 failed; the last lines of its log:" >&2
    tail -n 30 "$log" >&2
    exit 1
}
SECONDS=0

cd "$work"
echo "qt.sh: fetching the sources of qt6-base $qt_version and sqlite3 $sqlite_version" >&2
download_debian_source qt6-base "$qt_version" >"$log" 2>&1 || fail "downloading qt6-base"
download_debian_source sqlite3 "$sqlite_version" >>"$log" 2>&1 || fail "downloading sqlite3"

mkdir qt-debian sqlite
tar xf qt6-base_*.orig.tar.xz
tar xf qt6-base_*.debian.tar.xz -C qt-debian
qt_src=$(find "$work" -maxdepth 1 -type d -name 'qtbase-everywhere-src-*' | head -n1)
[ -n "$qt_src" ] || fail "unpacking qt6-base"
echo "qt.sh: Debian's security patches on Qt: $(apply_debian_patches qt-debian "$qt_src" "$qt_patches" | xargs)" >&2

tar xf sqlite3_*.orig.tar.* -C sqlite --strip-components=1
tar xf sqlite3_*.debian.tar.* -C sqlite
echo "qt.sh: Debian's patches on SQLite: $(apply_debian_patches sqlite sqlite/ "$sqlite_patches" | xargs)" >&2
mkdir sqlite-build
(cd sqlite-build && ../sqlite/configure >>"$log" 2>&1 && make sqlite3.c >>"$log" 2>&1) || fail "the SQLite amalgamation"
mkdir -p "$qt_src/src/3rdparty/sqlite"
cp sqlite-build/sqlite3.c sqlite-build/sqlite3.h sqlite/src/sqlite3ext.h "$qt_src/src/3rdparty/sqlite/"

echo "qt.sh: building Qt for Windows with $jobs jobs (a few minutes; log in $log)" >&2
cmake -G Ninja -S "$qt_src" -B qt-build \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix.partial" "${qt_options[@]}" >>"$log" 2>&1 || fail "configuring Qt"
nice -n 19 cmake --build qt-build --parallel "$jobs" >>"$log" 2>&1 || fail "building Qt"
rm -rf "$prefix.partial"
cmake --install qt-build >>"$log" 2>&1 || fail "installing Qt"

echo "qt.sh: building GoogleTest for Windows" >&2
cmake -G Ninja -S /usr/src/googletest -B gtest-build \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix.partial" -Dgtest_disable_pthreads=OFF >>"$log" 2>&1 ||
    fail "configuring GoogleTest"
nice -n 19 cmake --build gtest-build --parallel "$jobs" >>"$log" 2>&1 || fail "building GoogleTest"
cmake --install gtest-build >>"$log" 2>&1 || fail "installing GoogleTest"

# Licence texts of what a Windows package ships, kept beside the libraries.
mkdir -p "$prefix.partial/licenses"
cp "$qt_src/LICENSES/LGPL-3.0-only.txt" "$prefix.partial/licenses/Qt-LGPL-3.0.txt" 2>/dev/null ||
    cp "$qt_src"/LICENSE.LGPL3 "$prefix.partial/licenses/Qt-LGPL-3.0.txt"
cp "$qt_src/LICENSES/GPL-3.0-only.txt" "$prefix.partial/licenses/Qt-GPL-3.0.txt" 2>/dev/null || true
cp sqlite/LICENSE.md "$prefix.partial/licenses/SQLite.txt" 2>/dev/null ||
    sed -n '1,/\*\//p' sqlite-build/sqlite3.h >"$prefix.partial/licenses/SQLite.txt"

touch "$prefix.partial/.complete"
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
echo "qt.sh: Qt for Windows built in $((SECONDS / 60)) min $((SECONDS % 60)) s" >&2
echo "$prefix"
exit 0
}
