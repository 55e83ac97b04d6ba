#!/usr/bin/env bash
# The Windows installer and zip, from a build of the preset "windows":
#
#   bash scripts/windows/pack.sh WINDOWS_BUILD OUT_DIR
#
# Installs the build into a stage folder (cmake --install: the programs, Qt's libraries and
# plugins, the mingw-w64 runtime, the licences), then makes
#   OUT_DIR/UpdateSupport-<version>-windows-x64-setup.exe   (NSIS; silent with /S)
#   OUT_DIR/UpdateSupport-<version>-windows-x64.zip         (the same files, for no installing)
set -euo pipefail
build=$(cd "${1:?the build folder of the preset windows}" && pwd)
out=${2:?the folder for the installer and the zip}
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "pack.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }
base="UpdateSupport-$version-windows-x64"

work=$(mktemp -d "${TMPDIR:-/tmp}/windows-pack.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/Tessaro Update Support"
cmake --install "$build" --prefix "$stage" --strip >"$work/install.log"
if [ ! -f "$stage/UpdateSupport.exe" ] || [ ! -f "$stage/tessaro-update.exe" ] || [ ! -f "$stage/platforms/qwindows.dll" ]; then
    echo "pack.sh: the install lacks a program or the Windows platform plugin" >&2
    exit 1
fi

# The File lines of every file of the stage, each into its folder; the Delete and RMDir lines
# that take them away again, deepest folders last.
win() { printf '%s' "${1//\//\\}"; }
# shellcheck disable=SC2016 # $INSTDIR is NSIS's, not the shell's
{
    find "$stage" -mindepth 1 -type d -printf '%P\n' | sort | while read -r dir; do
        printf 'CreateDirectory "$INSTDIR\\%s"\n' "$(win "$dir")"
    done
    find "$stage" -type f -printf '%P\n' | sort | while read -r file; do
        dir=$(dirname "$file")
        if [ "$dir" = . ]; then printf 'SetOutPath "$INSTDIR"\n'; else printf 'SetOutPath "$INSTDIR\\%s"\n' "$(win "$dir")"; fi
        printf 'File "%s"\n' "$stage/$file"
    done
    printf 'SetOutPath "$INSTDIR"\n'
} >"$work/files.nsh"
# shellcheck disable=SC2016
{
    find "$stage" -type f -printf '%P\n' | sort | while read -r file; do
        printf 'Delete "$INSTDIR\\%s"\n' "$(win "$file")"
    done
    find "$stage" -mindepth 1 -type d -printf '%P\n' | sort -r | while read -r dir; do
        printf 'RMDir "$INSTDIR\\%s"\n' "$(win "$dir")"
    done
} >"$work/unfiles.nsh"

rm -f "$out/$base-setup.exe" "$out/$base.zip"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$work/files.nsh" \
    -DUNFILES="$work/unfiles.nsh" -DOUTFILE="$out/$base-setup.exe" "$root/packaging/windows/installer.nsi"
(cd "$work" && zip -q -r -X "$out/$base.zip" "Tessaro Update Support")
echo "pack.sh: $out/$base-setup.exe ($(du -h "$out/$base-setup.exe" | cut -f1)), $out/$base.zip ($(du -h "$out/$base.zip" | cut -f1))"
