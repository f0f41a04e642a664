#!/usr/bin/env bash
# Prints the damage detector's figures on the nine held-out photos that chose its thresholds
# (never trained on; fetched by scripts/train-damage-net.sh), two seeds each at long side 800,
# and their means. Extra arguments go to damage_figures (for example --set seedLikelihood=0.8).
#   scripts/damage-heldout-figures.sh [damage_figures options]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
figures="$root/build/default/tests/service/damage_figures"
u="$root/build/damage-training/unpacked/usr/share"
[[ -x $figures ]] || { echo "build damage_figures first (scripts/build.sh)" >&2; exit 1; }
[[ -d $u/wallpapers/Kite ]] || { echo "fetch the photos first (scripts/train-damage-net.sh)" >&2; exit 1; }
{
    for n in BytheWater ColorfulCups DarkestHour EveningGlow FallenLeaf Kite OneStandsOut Path; do
        "$figures" --seeds 2 --resize 800 500 "$@" "$u/wallpapers/$n/contents/images/2560x1600.jpg" |
            tail -n 1 | sed "s/2560x1600.jpg/$n/"
    done
    "$figures" --seeds 2 --resize 800 450 "$@" "$u/backgrounds/Kleiber_by_Lukas_Baubkus.jpg" | tail -n 1
} | awk -F'|' '
    { print; r += $3; p += $4; split($5, a, /[()]/); g += a[2]; c += $6; n++ }
    END { printf "| mean of %d | %.3f | %.3f | %+.2f dB | %.2f %% |\n", n, r / n, p / n, g / n, c / n }'
