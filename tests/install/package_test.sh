#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks that its dependencies are Debian's
# packages, and runs the packaged tool from the unpacked files.
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/lumora_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libopencv-core libqt6widgets6 libssl3 opencv-data; do
    grep -q "$needed" <<<"$depends" || { echo "Depends lacks $needed: $depends" >&2; exit 1; }
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/lumora-cli ./usr/bin/lumora ./usr/bin/lumora-service \
         ./usr/share/applications/lumora.desktop ./usr/share/lumora/Stars/frame00.png; do
    grep -q " $f" <<<"$contents" || { echo "package lacks $f" >&2; exit 1; }
done
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/lumora-cli" effects | grep -q "7  Dehaze Photo"
"$work/root/usr/bin/lumora-cli" dehaze "$source_dir/resources/samples/rocket.jpg" -o "$work/out.png" >/dev/null
[ -s "$work/out.png" ]
echo "package $(basename "$deb") works"
