#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop needs there: the program, its
# menu entry and metainfo (validated by the desktop's own tools), its icons, man page, licence
# and English translation.
#   check_install.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
app_id=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
expect() {
  if [ ! -s "$prefix/$1" ]; then
    echo "missing after install: $1"
    status=1
  fi
}
expect bin/videocapture
expect "share/applications/$app_id.desktop"
expect "share/metainfo/$app_id.metainfo.xml"
expect "share/icons/hicolor/scalable/apps/$app_id.svg"
for size in 16 22 24 32 48 64 128 256; do
  expect "share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  if command -v identify >/dev/null && [ -s "$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png" ]; then
    got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
    if [ "$got" != "${size}x${size}" ]; then
      echo "icon for ${size}x${size} is $got"
      status=1
    fi
  fi
done
expect share/man/man1/videocapture.1
expect share/doc/videocapture/LICENSE
expect share/videocapture/translations/videocapture_en.qm

desktop-file-validate "$prefix/share/applications/$app_id.desktop" || status=1
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" || status=1

# The entry starts the installed program by the name the prefix puts on PATH, with the icon the
# theme holds.
grep -qx 'Exec=videocapture' "$prefix/share/applications/$app_id.desktop" || { echo "Exec is not videocapture"; status=1; }
grep -qx "Icon=$app_id" "$prefix/share/applications/$app_id.desktop" || { echo "Icon is not $app_id"; status=1; }

# The installed program runs from its prefix: its usage names the language switch.
"$prefix/bin/videocapture" --lang en --help | grep -q -- '--lang' || { echo "installed program gives no usage"; status=1; }

exit $status
