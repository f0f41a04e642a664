#!/usr/bin/env bash
# Retrains the damage detector's forests into resources/damage/damage-forest.bin (committed;
# the build assembles it into lumora-service). The training photos come from Debian packages,
# fetched with apt-get download (no root needed) and unpacked under build/damage-training:
# mate-backgrounds (nature photos), lomiri-wallpapers-16.04 (landscapes, foliage, water, wood,
# bristles, cables), python3-skimage (scene, texture and text photos; the ones
# under tests/fixtures/service/report/ are never trained on), plasma-workspace-wallpapers and
# ukui-wallpapers (planks, curved and fine lines, reeds, a painting) and the colorization
# library's two photos; drawn plain scenes are added by the trainer. Takes about 50 minutes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work="$root/build/damage-training"
mkdir -p "$work/debs" "$work/unpacked"

packages=(mate-backgrounds lomiri-wallpapers-16.04 python3-skimage plasma-workspace-wallpapers
          ukui-wallpapers)
(cd "$work/debs" && for p in "${packages[@]}"; do
    ls "${p}"_*.deb >/dev/null 2>&1 || apt-get download "$p"
done)
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/unpacked"; done

mate="$work/unpacked/usr/share/backgrounds/mate"
lomiri="$work/unpacked/usr/share/backgrounds"
plasma="$work/unpacked/usr/share/wallpapers"
skimage=$(find "$work/unpacked" -type d -path '*skimage/data' | head -n 1)
photos=("$mate"/nature/*.jpg "$mate/abstract/Elephants.jpg"
        "$root/resources/colorize/china.jpg" "$root/resources/colorize/flower.jpg"
        "$skimage/motorcycle_left.png" "$skimage/moon.png" "$skimage/page.png" "$skimage/text.png"
        "$lomiri"/{Bridge_by_Sander_Klootwijk,Dragonfly_by_Bolly,Picture_0B_by_freespace}.jpg
        "$lomiri"/{Picture_1A_by_freespace,Wine_by_Jakkub_Mede,aitzgorri_by_Aitzol_Berasategi}.jpg
        "$lomiri"/{analogpattern_by_Peter_Nerlich,free_by_Peter_Nerlich}.jpg
        "$lomiri"/{friends_by_Aitzol_Berasategi,greentock_by_Peter_Nerlich,life_by_Aitzol_Berasategi}.jpg
        "$lomiri"/{picosdeeuropa_by_Aitzol_Berasategi,seeding_by_Clements_Engelhardt}.jpg
        "$lomiri"/sunset_by_Aitzol_Berasategi.jpg
        "$root"/tests/fixtures/service/tuning/*.png
        "$plasma"/{ColdRipple,Grey,summer_1am,Autumn}/contents/images/2560x1600.jpg
        "$lomiri"/string.jpg)

cmake --preset default >/dev/null
cmake --build --preset default --target train_damage_forest
"$root/build/default/tests/service/train_damage_forest" --out "$root/resources/damage/damage-forest.bin" \
    --depth 16 --stages 3 --hard-sampling \
    "${photos[@]}"
