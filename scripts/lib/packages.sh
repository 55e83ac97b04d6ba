# shellcheck shell=bash
# Sourced by the scripts that install what they need (Debian/Ubuntu).

# Installs those of the named packages that are not installed yet: root directly, everybody
# else through sudo. Nothing is asked of apt when all are there. Recommended packages come along
# only after --with-recommends.
install_missing_packages() {
    local as_root=() absent=() p recommends=--no-install-recommends
    if [ "${1:-}" = --with-recommends ]; then
        recommends=
        shift
    fi
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || absent+=("$p")
    done
    [ ${#absent[@]} -gt 0 ] || return 0
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ${recommends:+"$recommends"} "${absent[@]}"
}
