#!/usr/bin/env bash
# From the moment its window is shown until the splash has painted, a
# program's page area shows nothing light: the launcher, and as the
# reference the bare GTK and WebKitGTK window in bench/, both sampled as
# fast as the display can be read.
#   first_frame_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache" \
       XDG_CONFIG_HOME="$work/home/config" HOME="$work/home"
mkdir -p "$HOME"

# Samples the window below its menu bar (the top 40 pixels, which keep the
# system theme) until the logo's green shows; fails on a light pixel before.
sample() {  # name
  local window shown frames=0
  window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name '^Tandor$|^splash_floor$|.' 2>/dev/null | head -1 || true)
  [ -n "$window" ] || fail "$1: no window"
  local deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ]; do
    import -window "$window" "$work/frame.png" 2>/dev/null || continue
    frames=$((frames + 1))
    shown=$(convert "$work/frame.png" -crop +0+40 +repage -format %c histogram:info:- 2>/dev/null || true)
    case $shown in *"#34E879"*) echo "$1: $frames frames dark until the splash painted"; return 0 ;; esac
    # Any colour with a channel above 0x40 is light here.
    if light=$(echo "$shown" | grep -oE '#[0-9A-F]{6}' | grep -vE '^#[0-3][0-9A-F][0-3][0-9A-F][0-3][0-9A-F]$' | head -1) &&
       [ -n "$light" ]; then
      cp "$work/frame.png" "${TMPDIR:-/tmp}/first-frame-$1.png"
      fail "$1: frame $frames shows $light before the splash (kept as ${TMPDIR:-/tmp}/first-frame-$1.png)"
    fi
  done
  fail "$1: the splash never painted"
}

# The stand-in engine never listens, so the splash stays.
env PATH="$build/demo/bin:$PATH" SKEINPATH_ENGINE_REPO="$source/demo" SP_STANDIN_READY_GATE="$work/never" \
  "$build/skeinpath-desktop" 2>/dev/null &
pid=$!
sample launcher
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

"$build/bench/splash_floor" "$source/src/page/index.html" "$work/floor" 2>/dev/null &
pid=$!
sample floor
