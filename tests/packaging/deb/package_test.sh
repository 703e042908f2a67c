#!/usr/bin/env bash
# Builds the Debian package from the build tree, has lintian check it,
# installs it (for real as root, else unpacked into a temporary root),
# checks where its files land,
# starts the installed launcher on this display and looks for its splash
# page, then removes the package and checks that nothing is left behind.
#   package_test.sh BUILD_DIR VERSION [DEB]
# With DEB it checks that package (one built on another release) instead of
# building one.
set -euo pipefail
build=$1 version=$2 prebuilt=${3:-}
work=$(mktemp -d)
launcher_pid=""
installed_package=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$installed_package" ] &&
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq skeinpath-desktop >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -n "$prebuilt" ]; then
  deb=$prebuilt
else
  (cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
  deb="$work/out/skeinpath-desktop_${version}_amd64.deb"
fi
[ -f "$deb" ] || fail "no package $deb"
# Each field is read whole before it is matched: a reader that quits at its
# first match would leave dpkg-deb writing into a closed pipe.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = skeinpath-desktop ] || fail "package name"
[ "$(field Version)" = "$version" ] || fail "package version"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
description=$(field Description)
depends=$(field Depends)
case $description in *"thin wrapper over \`tandor web\`"*) ;; *) fail "description" ;; esac
case $depends in *libwebkit2gtk-4.1-0*) ;; *) fail "dependencies not worked out: $depends" ;; esac
# Debian's own checker accepts the package: no error and no warning.
lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian: $(lintian "$deb" 2>/dev/null)"
# First start downloads uv's installer with curl, over https.
for needed in curl ca-certificates; do
  case ", $depends," in *", $needed,"* | *", $needed ("*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done

if [ "$(id -u)" -eq 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
  installed_package=1
  root=""
  mapfile -t installed < <(dpkg -L skeinpath-desktop | while read -r f; do [ -f "$f" ] && echo "$f"; done)
else
  dpkg -x "$deb" "$work/root"
  root="$work/root"
fi

id=com.kestrel_forge.skeinpath
for f in /usr/bin/skeinpath-desktop /usr/share/applications/$id.desktop \
         /usr/share/metainfo/$id.metainfo.xml \
         /usr/share/icons/hicolor/{32x32,128x128,256x256}/apps/$id.png; do
  [ -f "$root$f" ] || fail "missing $f"
done
icon=$(sed -n 's/^Icon=//p' "$root/usr/share/applications/$id.desktop")
[ -f "$root/usr/share/icons/hicolor/32x32/apps/$icon.png" ] || fail "Icon=$icon does not resolve"
exe=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$id.desktop")
[ -x "$root/usr/bin/$exe" ] || fail "Exec=$exe is not the installed program"

# The launcher searches these fixed folders: a real uv or engine there would
# be run against the network instead of showing the first-start screen.
for dir in /opt/homebrew/bin /usr/local/bin; do
  for tool in uv tandor; do
    if [ -e "$dir/$tool" ]; then echo "SKIP: a real $dir/$tool would be run"; exit 77; fi
  done
done

# A user's first start, with nothing installed and no uv digest pinned: the
# splash page shows (and the failure screen under the logo, not a crash).
mkdir -p "$work/home"
env -i DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$work/home" PATH=/usr/bin:/bin \
  "$root/usr/bin/skeinpath-desktop" 2>"$work/stderr" &
launcher_pid=$!
# A search that times out must reach the check below, not end the script.
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tandor$' || true)
window=${window%%$'\n'*}
[ -n "$window" ] || fail "no window"
# The logo's green appears once the page has painted; poll for it.
colours() {
  import -window "$window" "$work/shot.png"
  convert "$work/shot.png" -format %c histogram:info:-
}
deadline=$((SECONDS + 120))
while shown=$(colours); [ $SECONDS -lt $deadline ]; do
  case $shown in *"#34E879"*) break ;; esac
  sleep 0.2
done
case $shown in *"#34E879"*) ;; *) fail "no splash page" ;; esac
case $shown in *"#0A0A0A"*) ;; *) fail "no dark page" ;; esac
kill -TERM "$launcher_pid"
wait "$launcher_pid" || fail "launcher ended with $? ($(cat "$work/stderr"))"
launcher_pid=""

if [ "$(id -u)" -eq 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq skeinpath-desktop >/dev/null
  installed_package=""
  for f in "${installed[@]}"; do [ ! -e "$f" ] || fail "left behind: $f"; done
fi
echo "package test passed"
