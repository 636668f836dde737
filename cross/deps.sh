# shellcheck shell=bash
# The pinned library sources of the cross builds, and a cache of what is built from them.
# Sourced, not run:
#
#   source "$root/cross/deps.sh"
#   deps_source NAME VERSION DEST
#       Unpacks the verified source tree of NAME VERSION (a line of cross/deps.lock) into DEST, which
#       must not exist yet; DEST then holds the tree itself (its CMakeLists.txt, configure...).
#   deps_key TARGET [NAME:VERSION...] [-- FILE...]
#       Prints a hash of the pinned lines of the named libraries and of the contents of the files
#       (the recipe: the build script, the toolchain file), for deps_cached's KEY.
#   deps_cached TARGET KEY RECIPE FUNCTION [ARG...]
#       Prints the cache folder <cache>/TARGET/KEY. When it is not there yet, runs FUNCTION PREFIX ARG...
#       in a fresh bash (set -euo pipefail, this file and then the file RECIPE sourced, the exported
#       environment), with PREFIX a fresh folder in the same cache, and renames PREFIX into place only
#       when FUNCTION succeeds; two builds filling it at once both succeed, and the first to finish is
#       kept. FUNCTION writes only under PREFIX (and its own temporary folders), and what it installs
#       must not depend on PREFIX's own name, which changes by the rename (CMake's package files are
#       fine; a .pc file wants prefix=${pcfiledir}/../..). A fresh bash, since bash ignores set -e
#       in a function called from a condition.
#
# Where the tarballs come from: the folder $VARKO_DEPS_DIR names, when it holds the tarball; its
# SHA-256 must equal the pinned one. Otherwise the upstream address is downloaded (curl or wget).
# Upstream's archives are other compressions of the same tags, so their hash cannot be pinned here;
# a download is instead checked by the hash of its unpacked tree (cross/deps.tree: every file's
# path and content, every link's target), computed from the pinned tarballs, and nothing else is
# unpacked into DEST when that differs.
#
# The cache is $VARKO_DEPS_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/varko-deps. Everything goes to
# stderr but the printed paths.

DEPS_HOME=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DEPS_LOCK="$DEPS_HOME/deps.lock"
DEPS_TREES="$DEPS_HOME/deps.tree"

deps_cache_root() {
  printf '%s\n' "${VARKO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varko-deps}"
}

# The lock's line for NAME VERSION: "name version tarball sha256 url".
deps_lock_line() {
  local line
  line=$(awk -v n="$1" -v v="$2" '$1 == n && $2 == v { print; exit }' "$DEPS_LOCK")
  if [[ -z $line ]]; then
    echo "deps: $1 $2 is not pinned in cross/deps.lock" >&2
    return 1
  fi
  printf '%s\n' "$line"
}

deps_sha256() { sha256sum "$1" | cut -d' ' -f1; }

# The hash of an unpacked tree: one line per file ("f sha256 path"), sorted byte-wise by path, then
# one per link ("l path target"), paths relative to the tree's top. Folders and modes do not count.
deps_tree_hash() {
  (
    cd "$1" || exit 1
    set -o pipefail
    {
      find . -mindepth 1 -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum |
        sed 's|^\\\{0,1\}\([0-9a-f]*\)  \./|f \1 |'
      find . -mindepth 1 -type l -printf 'l %P %l\n' | LC_ALL=C sort
    } | sha256sum | cut -d' ' -f1
  )
}

# Downloads URL to FILE through a temporary file beside it.
deps_download() {
  local url=$1 file=$2 part
  part=$(mktemp "$file.part.XXXXXX")
  echo "deps: downloading $url" >&2
  if command -v curl >/dev/null 2>&1; then
    curl -fsSL --retry 3 -o "$part" "$url" || { rm -f "$part"; return 1; }
  elif command -v wget >/dev/null 2>&1; then
    wget -q -O "$part" "$url" || { rm -f "$part"; return 1; }
  else
    rm -f "$part"
    echo "deps: neither curl nor wget is installed to download $url" >&2
    return 1
  fi
  mv -f "$part" "$file"
}

deps_source() {
  local name=$1 version=$2 dest=$3 line tarball sha url
  line=$(deps_lock_line "$name" "$version") || return 1
  read -r _ _ tarball sha url <<<"$line"
  if [[ -e $dest ]]; then
    echo "deps: $dest exists already" >&2
    return 1
  fi

  local local_tarball="${VARKO_DEPS_DIR:-}/$tarball"
  if [[ -n ${VARKO_DEPS_DIR:-} && -f $local_tarball ]]; then
    local got
    got=$(deps_sha256 "$local_tarball")
    if [[ $got != "$sha" ]]; then
      echo "deps: $local_tarball has SHA-256 $got, pinned $sha" >&2
      return 1
    fi
    mkdir -p "$dest"
    tar -xf "$local_tarball" -C "$dest" --strip-components=1 --no-same-owner ||
      { rm -rf "$dest"; return 1; }
    return 0
  fi

  # Upstream: unpacked beside DEST, checked whole, then renamed to DEST.
  local pinned_tree absent
  pinned_tree=$(awk -v n="$name" -v v="$version" '$1 == n && $2 == v { print $3; exit }' "$DEPS_TREES")
  if [[ -z $pinned_tree ]]; then
    echo "deps: no tree hash for $name $version in cross/deps.tree" >&2
    return 1
  fi
  # Files the pinned tarballs lack (cross/deps.tree names them after the hash) are dropped first.
  absent=$(awk -v n="$name" -v v="$version" '$1 == n && $2 == v { for (i = 4; i <= NF; i++) print $i; exit }' "$DEPS_TREES")
  local downloads archive
  downloads="$(deps_cache_root)/downloads"
  mkdir -p "$downloads"
  archive="$downloads/$name-$version.${url##*/}"
  if [[ ! -f $archive ]]; then
    deps_download "$url" "$archive" || return 1
  fi
  local staging got_tree rel
  mkdir -p "$(dirname "$dest")"
  staging=$(mktemp -d "$dest.unpack.XXXXXX")
  if ! tar -xf "$archive" -C "$staging" --strip-components=1 --no-same-owner; then
    rm -rf "$staging"
    return 1
  fi
  while IFS= read -r rel; do
    [[ -n $rel ]] && rm -rf "${staging:?}/$rel"
  done <<<"$absent"
  got_tree=$(deps_tree_hash "$staging")
  if [[ $got_tree != "$pinned_tree" ]]; then
    rm -rf "$staging"
    echo "deps: the tree of $url hashes to $got_tree, pinned $pinned_tree; not used" >&2
    echo "deps: (a tarball $tarball with SHA-256 $sha in \$VARKO_DEPS_DIR is taken instead)" >&2
    return 1
  fi
  mv -T "$staging" "$dest"
}

deps_key() {
  local target=$1 arg files=0
  shift
  {
    printf 'target %s\n' "$target"
    for arg in "$@"; do
      if [[ $arg == -- ]]; then
        files=1
      elif ((files)); then
        printf 'file %s %s\n' "$(basename "$arg")" "$(deps_sha256 "$arg")"
      else
        deps_lock_line "${arg%%:*}" "${arg#*:}" || return 1
      fi
    done
  } | sha256sum | cut -c1-32
}

deps_cached() {
  local target=$1 key=$2 recipe=$3 fn=$4 dir final prefix
  shift 4
  dir="$(deps_cache_root)/$target"
  final="$dir/$key"
  if [[ -d $final ]]; then
    printf '%s\n' "$final"
    return 0
  fi
  mkdir -p "$dir"
  prefix=$(mktemp -d "$dir/.building-$key.XXXXXX")
  # shellcheck disable=SC2016  # expanded by the fresh bash
  if ! bash -euo pipefail -c 'source "$1"; source "$2"; shift 2; "$@"' deps "$DEPS_HOME/deps.sh" "$recipe" \
    "$fn" "$prefix" "$@" >&2; then
    rm -rf "$prefix"
    echo "deps: building the $target libraries failed" >&2
    return 1
  fi
  # A rename onto a folder that another build filled meanwhile fails: that one is kept.
  if ! mv -T "$prefix" "$final" 2>/dev/null; then
    rm -rf "$prefix"
    [[ -d $final ]] || { echo "deps: cannot place $final" >&2; return 1; }
  fi
  printf '%s\n' "$final"
}
