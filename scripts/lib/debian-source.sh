# shellcheck shell=bash
# Sourced by the scripts that build from Debian's own source packages.

# Downloads the source package NAME (at VERSION when given) into the current folder. A fresh
# machine lists no deb-src entries, so this call gets a private apt configuration of its own: the
# machine's "deb" entries as "deb-src", with their package lists in a temporary folder. Nothing of
# the machine's apt setup is changed, and no root is needed.
download_debian_source() {
    local name=$1 version=${2:-} apt_dir file
    apt_dir=$(mktemp -d "${TMPDIR:-/tmp}/deb-src.XXXXXX")
    mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    : >"$apt_dir/sources.list"
    # deb822 files: each stanza whose Types holds "deb" again with "Types: deb-src".
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:([^\n]* )?deb( |\n|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
            "$file" >>"$apt_dir/parts/deb-src.sources"
    done
    # One-line files: every "deb" line again as "deb-src".
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$file" >>"$apt_dir/sources.list"
    done
    local options=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=$(id -un)"
    )
    local status=0
    apt-get "${options[@]}" -qq update && apt-get "${options[@]}" -qq source --download-only "$name${version:+=$version}" ||
        status=$?
    rm -rf "$apt_dir"
    return "$status"
}

# Applies those of the patches named in FOLDER/debian/patches/series that match PATTERN (an
# extended regular expression) to the source tree TREE, each only when it applies as a whole.
# Prints the names of those applied.
apply_debian_patches() {
    local folder=$1 tree=$2 pattern=$3 name
    while read -r name _; do
        [[ "$name" =~ $pattern ]] || continue
        if patch -d "$tree" -p1 --dry-run -s -f <"$folder/debian/patches/$name" >/dev/null 2>&1; then
            patch -d "$tree" -p1 -s -f <"$folder/debian/patches/$name" >/dev/null
            echo "$name"
        else
            echo "(not applied, does not fit: $name)" >&2
        fi
    done < <(grep -Ev '^[[:space:]]*(#|$)' "$folder/debian/patches/series")
}
