#!/usr/bin/env bash
# Installs the built game into a temporary DESTDIR and checks it as a player
# and a desktop would see it: the layout, the menu entry and metadata, the
# manual page against --help, and runs of the installed program that must
# find their data and write only into the player's data folder.
#   tests/install/check_install.sh BUILD_DIR CHECK
# CHECK is one of: layout, desktop, manual, folders.
set -euo pipefail

build=$1
check=$2
app_id=io.github.varko2.Varko

tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log"
  fail "cmake --install"
}
bin=$root/usr/bin/varko
share=$root/usr/share

check_layout() {
  local file
  for file in "$bin" "$share/varko/DATA/RESOURCE.005" "$share/varko/DATA/RESOURCE.006" \
    "$share/applications/$app_id.desktop" "$share/metainfo/$app_id.metainfo.xml" \
    "$share/man/man6/varko.6.gz" "$share/icons/hicolor/scalable/apps/$app_id.svg"; do
    [[ -s $file ]] || fail "not installed: ${file#"$root"}"
  done
  [[ -x $bin ]] || fail "the program is not executable"
  local size kind
  for size in 16 32 48 64 128 256; do
    kind=$(file -b "$share/icons/hicolor/${size}x${size}/apps/$app_id.png")
    [[ $kind == "PNG image data, $size x $size, 8-bit/color RGBA"* ]] || fail "icon ${size}x$size is: $kind"
  done
  kind=$(file -b "$share/icons/hicolor/scalable/apps/$app_id.svg")
  [[ $kind == SVG* ]] || fail "the scalable icon is: $kind"
}

check_desktop() {
  desktop-file-validate "$share/applications/$app_id.desktop" || fail "desktop-file-validate"
  appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
  grep -qx "Icon=$app_id" "$share/applications/$app_id.desktop" || fail "the menu entry names another icon"
  grep -qx "Exec=varko" "$share/applications/$app_id.desktop" || fail "the menu entry runs another program"
  # Each screenshot the metadata names is one the build took, and no two alike.
  local names name kind
  names=$(sed -n 's|.*<image[^>]*>.*/\([^/<]*\)</image>.*|\1|p' "$share/metainfo/$app_id.metainfo.xml")
  [[ $(wc -w <<<"$names") == 3 ]] || fail "the metadata names these screenshots: $names"
  for name in $names; do
    kind=$(file -b "$build/screenshots/$name")
    [[ $kind == "PNG image data, 320 x 200, 8-bit colormap"* ]] || fail "screenshot $name is: $kind"
  done
  [[ $(cd "$build/screenshots" && md5sum $names | awk '{print $1}' | sort -u | wc -l) == 3 ]] ||
    fail "two screenshots are alike"
}

# Every option --help lists is in the manual page's OPTIONS, and the other way
# round: the first word of each option line of both, compared as one table.
check_manual() {
  local man=$share/man/man6/varko.6.gz
  MANWIDTH=80 man --warnings -E ascii -l "$man" >"$tmp/man.txt" 2>"$tmp/man.warnings" || fail "man -l"
  [[ ! -s $tmp/man.warnings ]] || {
    cat "$tmp/man.warnings"
    fail "the manual page renders with warnings"
  }
  local section
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -qx "$section" "$tmp/man.txt" || fail "the manual page has no $section section"
  done
  "$bin" --help >"$tmp/help.txt" || fail "--help"
  grep -oE '^ {2,}(-[a-zA-Z], )?--[a-z0-9-]+' "$tmp/help.txt" | grep -oE -- '--[a-z0-9-]+' | sort -u >"$tmp/help.options"
  sed -n '/^OPTIONS$/,/^[A-Z]/p' "$tmp/man.txt" | grep -oE '^ {7}--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+' |
    sort -u >"$tmp/man.options"
  [[ -s $tmp/help.options ]] || fail "no options read from --help"
  if ! diff -u --label "--help" --label "varko.6 OPTIONS" "$tmp/help.options" "$tmp/man.options"; then
    fail "the manual page and --help list different options"
  fi
}

# The installed program, run headless from a folder of its own that must stay
# empty, with the home and data folders in the temporary folder.
run_installed() {
  local work=$1
  shift
  (cd "$work" && env -u VARKO_DATA -u XDG_DATA_HOME "$@" "$bin" --headless --script "$tmp/run.txt") \
    >"$tmp/out.txt" 2>"$tmp/err.txt"
}

check_folders() {
  printf 'wait 1500\ntap enter\nwait 800\nquit\n' >"$tmp/run.txt"
  local work=$tmp/work
  mkdir -p "$work"
  chmod a-w "$work"

  # Where the scores go, for each way of naming the data home.
  local -a cases=(
    "XDG_DATA_HOME=$tmp/xdg|$tmp/xdg/varko"
    "XDG_DATA_HOME=|$tmp/home/.local/share/varko"
    "XDG_DATA_HOME=relative/folder|$tmp/home/.local/share/varko"
  )
  local entry setting folder
  for entry in "${cases[@]}"; do
    setting=${entry%%|*}
    folder=${entry#*|}
    rm -rf "$tmp/xdg" "$tmp/home"
    mkdir -p "$tmp/home"
    run_installed "$work" HOME="$tmp/home" "$setting" || {
      cat "$tmp/err.txt"
      fail "$setting: the installed program failed"
    }
    [[ ! -s $tmp/err.txt ]] || {
      cat "$tmp/err.txt"
      fail "$setting: the installed program complained (did it find its data?)"
    }
    [[ $(stat -c %s "$folder/VARKO.HI" 2>/dev/null) == 220 ]] || fail "$setting: no new VARKO.HI in $folder"
    [[ -e $folder/VARKO.CFG ]] || fail "$setting: no VARKO.CFG in $folder"
    [[ $(stat -c %a "$folder") == 700 ]] || fail "$setting: $folder is mode $(stat -c %a "$folder"), not 700"
    if [[ $folder == "$tmp/home/"* ]]; then
      [[ $(stat -c %a "$tmp/home/.local") == 700 ]] || fail "$setting: ~/.local was made with another mode than 700"
    fi
    [[ -z $(ls -A "$work") ]] || fail "$setting: files written into the working folder: $(ls -A "$work")"
  done

  # --paths names what the run used.
  (cd "$work" && env -u VARKO_DATA HOME="$tmp/home" XDG_DATA_HOME="$tmp/xdg" "$bin" --paths) >"$tmp/paths.txt"
  grep -qx "data: $share/varko/DATA" "$tmp/paths.txt" || fail "--paths: $(cat "$tmp/paths.txt")"
  grep -qx "user: $tmp/xdg/varko" "$tmp/paths.txt" || fail "--paths: $(cat "$tmp/paths.txt")"

  # A data folder that is not there: a silent game, said once, by its name;
  # VARKO_DATA names it, and --data wins over VARKO_DATA.
  local missing=$tmp/no-such-data
  for setting in "VARKO_DATA=$missing" "--data=$missing"; do
    if [[ $setting == --* ]]; then
      (cd "$work" && env -u XDG_DATA_HOME HOME="$tmp/home" VARKO_DATA="$share/varko/DATA" "$bin" "$setting" \
        --headless --script "$tmp/run.txt") >"$tmp/out.txt" 2>"$tmp/err.txt" || fail "$setting: the run failed"
    else
      run_installed "$work" HOME="$tmp/home" "$setting" || fail "$setting: the run failed"
    fi
    [[ $(grep -c . "$tmp/err.txt") == 1 ]] && grep -q "data folder $missing" "$tmp/err.txt" || {
      cat "$tmp/err.txt"
      fail "$setting: a missing data folder is not said once, by its name"
    }
  done
  [[ -z $(ls -A "$work") ]] || fail "files written into the working folder: $(ls -A "$work")"
}

"check_$check"
echo "install $check: passed"
