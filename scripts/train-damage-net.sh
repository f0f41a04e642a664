#!/usr/bin/env bash
# Retrains the damage detector's network into resources/damage/damage-net.onnx (committed; the
# build assembles it into lumora-service). Needs Debian's python3-torch, python3-opencv and
# python3-onnx (installed here). The training photos come from Debian packages, fetched with
# apt-get download and unpacked under build/damage-training: mate-backgrounds,
# lomiri-wallpapers-16.04 and -20.04, python3-skimage, plasma-workspace-wallpapers and
# ukui-wallpapers, with the colorization library's photos and the tuning fixtures; and for a
# last round, real texture (fields, grass, firs, the ground of Mars and the Moon) cut from
# stellarium-data's landscape panoramas. Kept out: the nine held-out photos that chose the
# thresholds and the report photos.
#   scripts/train-damage-net.sh [FIRST [SECOND [LAST]]]
# (minutes, default 80, 95 and 85. The first two run four workers of two threads each, the
# last three, so the script wants about eight cores; on fewer it learns from fewer crops in the
# same time.)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
first=${1:-80}
second=${2:-95}
last=${3:-85}
work="$root/build/damage-training"
mkdir -p "$work/debs" "$work/unpacked"

need=()
for p in python3-torch python3-opencv python3-onnx; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if ((${#need[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

packages=(mate-backgrounds lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 python3-skimage
          plasma-workspace-wallpapers ukui-wallpapers stellarium-data)
(cd "$work/debs" && for p in "${packages[@]}"; do
    ls "${p}"_*.deb >/dev/null 2>&1 || apt-get download "$p"
done)
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/unpacked"; done

u="$work/unpacked/usr/share"
skimage=$(find "$work/unpacked" -type d -path '*skimage/data' | head -n 1)
# Held out: they chose the thresholds (README "Repair Damage"). Matched without case, so the
# colorization library's copies of them (bythewater.jpg...) stay out too.
held='BytheWater|ColorfulCups|DarkestHour|EveningGlow|FallenLeaf|Kite|OneStandsOut|Path|Kleiber'
{
    ls "$u"/backgrounds/mate/nature/*.jpg "$u/backgrounds/mate/abstract/Elephants.jpg"
    ls "$u"/backgrounds/*.jpg "$u"/backgrounds/*.png
    for d in "$u"/wallpapers/*/; do ls "$d"contents/images/* | sort -V | tail -n 1; done
    for f in motorcycle_left.png moon.png page.png text.png brick.png camera.png chelsea.png \
             coffee.png hubble_deep_field.jpg retina.jpg horse.png; do
        echo "$skimage/$f"
    done
    ls "$root"/resources/colorize/*.jpg "$root"/tests/fixtures/service/tuning/*.png
} | grep -Eiv "/($held)" >"$work/photos.txt"
# The landscapes' texture, listed twice so that about a fifth of the last round's crops are of it.
/usr/bin/python3 "$root/scripts/damage-net/cut-textures.py" "$u/stellarium/landscapes" \
    "$work/textures" | LC_ALL=C sort >"$work/textures.txt"
cat "$work/photos.txt" "$work/textures.txt" "$work/textures.txt" >"$work/photos-tex.txt"
echo "training on $(wc -l <"$work/photos.txt") photos for $first + $second minutes, then" \
     "with $(wc -l <"$work/textures.txt") texture photos for $last"

# Four halvings, from the start; the workers average their gradients (torch's own threads
# scale poorly on a network this small). The second network goes on from the first with a new
# seed and a second cycle of the learning rate; the detector averages the two (one file).
train=("/usr/bin/python3" "$root/scripts/damage-net/train.py" --photos "$work/photos.txt"
       --texture-share 0.3 --widths 16,24,40,64,96 --procs 4 --threads 2)
"${train[@]}" --out "$work/net-first.onnx" --minutes "$first" --seed 11 --lr 2.5e-3
"${train[@]}" --out "$work/net-second.onnx" --minutes "$second" --seed 12 --lr 1.5e-3 \
    --resume "$work/net-first.onnx.pt"
# Then the second goes on with the texture photos too, and the first is paired with it. (The
# first, given the same round, marked more of a clean photo of grass, so it stays as it was.)
/usr/bin/python3 "$root/scripts/damage-net/train.py" --photos "$work/photos-tex.txt" \
    --texture-share 0.3 --widths 16,24,40,64,96 --procs 3 --threads 2 --minutes "$last" \
    --out "$work/net-second-tex.onnx" --seed 22 --lr 1.2e-3 --resume "$work/net-second.onnx.pt"
/usr/bin/python3 "$root/scripts/damage-net/ensemble.py" "$work/net-first.onnx" \
    "$work/net-second-tex.onnx" "$root/resources/damage/damage-net.onnx"
echo "wrote resources/damage/damage-net.onnx"
