#!/usr/bin/env bash
# Remakes the desktop window's artwork under resources/app/ from the freely licensed photos in
# the repository: the header's sparkle frames (Stars/), the icon (icon/), the two catalogue
# images of each effect (effects/) and ORIGINS.md, which says what each file was made from.
#   bash scripts/make-app-assets.sh
# Uses the built tools of ${BUILD_DIR:-build/default} (lumora-cli and make_app_art; the latter
# is compiled on the spot when it is missing). Effects that run on this machine (dehaze,
# background removal, object removal) show their real output. Repair Damage and Enhance Photo
# need lumora-service: with LUMORA_ASSETS_SERVICE=1 a local one is started as scripts/run.sh
# does; otherwise they, like the effects whose models are not here, are illustrated with the
# clean photo their damaged sample was made from. ASSETS_DIR writes somewhere else (for trying).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"  # every path below, and in ORIGINS.md, is relative to the repository root

build="${BUILD_DIR:-build/default}"
out="${ASSETS_DIR:-resources/app}"
cli="$build/cli/lumora-cli"
art="$build/app/make_app_art"
use_service="${LUMORA_ASSETS_SERVICE:-0}"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-assets.XXXXXX")
service_pid=""
cleanup() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill -TERM "$service_pid"
        wait "$service_pid" || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if [ ! -x "$cli" ]; then
    echo "error: $cli is missing; build it first (bash scripts/build.sh default)" >&2
    exit 1
fi
if [ ! -x "$art" ]; then
    echo "==> $art is missing; compiling app/art/make_app_art.cpp"
    # shellcheck disable=SC2046  # pkg-config's words are meant to split
    g++ -std=c++20 -O2 -Wall -Wextra -Werror app/art/make_app_art.cpp \
        $(pkg-config --cflags --libs opencv4) -o "$work/make_app_art"
    art="$work/make_app_art"
fi

# Everything is written into $stage first and moved into place at the end, so a failed run
# leaves the committed artwork as it was.
stage="$work/app"
mkdir -p "$stage/Stars" "$stage/icon" "$stage/effects"

# --- Sources and their licences, as the LICENSE.txt files next to them state. ---------------
declare -A origin=(
    [resources/samples/rocket.jpg]="Launch of DSCOVR on Falcon 9 at Cape Canaveral, by SpaceX \
(https://www.flickr.com/photos/spacexphotos/16511594820/), released by SpaceX into the public \
domain; as shipped in Debian 12's python3-skimage data (skimage/data/rocket.jpg). \
See resources/samples/LICENSE.txt and tests/fixtures/bgremoval/LICENSE.txt."
    [resources/samples/astronaut.jpg]="Eileen Collins, NASA Great Images database \
(https://flic.kr/p/r9qvLn): no known copyright restrictions, released into the public domain. \
A JPEG copy, made by resources/samples/make_service_samples.sh, of \
tests/fixtures/service/report/astronaut.png (Debian 12 python3-skimage, \
skimage/data/astronaut.png). See resources/samples/LICENSE.txt and \
tests/fixtures/service/LICENSE.txt."
    [tests/fixtures/service/tuning/coffee.png]="Coffee cup, courtesy of Pikolo Espresso Bar; \
CC0 by the photographer (Rachel Michetti). Copied unchanged from Debian 12's python3-skimage \
data (skimage/data/coffee.png). See tests/fixtures/service/LICENSE.txt."
    [tests/fixtures/service/tuning/chelsea.png]="Chelsea the cat; CC0 by the photographer \
(Stefan van der Walt). Copied unchanged from Debian 12's python3-skimage data \
(skimage/data/chelsea.png). See tests/fixtures/service/LICENSE.txt."
    [tests/fixtures/service/tuning/camera.png]="The grey \"camera\" photo; CC0 by the \
photographer (Lav Varshney). Copied unchanged from Debian 12's python3-skimage data \
(skimage/data/camera.png). See tests/fixtures/service/LICENSE.txt."
    [resources/samples/damaged.jpg]="The camera photo (tests/fixtures/service/tuning/\
camera.png, CC0, Lav Varshney) with synthetic scratches, specks and creases, made by \
resources/samples/make_service_samples.sh. See resources/samples/LICENSE.txt."
    [tests/fixtures/service/report/coins.png]="Greek coins from Pompeii, Brooklyn Museum \
Collection (https://www.brooklynmuseum.org/opencollection/archives/image/51611): no known \
copyright restrictions. Copied unchanged from Debian 12's python3-skimage data \
(skimage/data/coins.png). See tests/fixtures/service/LICENSE.txt."
    [resources/samples/noisy.jpg]="The coins photo (tests/fixtures/service/report/\
coins.png, Brooklyn Museum, no known copyright restrictions) with a warm cast and ISO-like \
noise, made by resources/samples/make_service_samples.sh. See resources/samples/LICENSE.txt."
)

# --- Running steps and remembering them for ORIGINS.md --------------------------------------
steps=""
shown() {
    local s="$*"
    s=${s//"$art"/make_app_art}
    s=${s//"$cli"/lumora-cli}
    s=${s//"$stage"/$out}
    s=${s//"$work"/\$TMP}
    printf '%s' "$s"
}
# step COMMAND...: runs it quietly (libpng's notes about the skimage PNGs' colour profile and
# dehaze's progress lines are dropped) and adds it to the current entry's list of commands.
step() {
    steps+="    $(shown "$@")"$'\n'
    "$@" >/dev/null 2> >(grep -Ev 'iCCP: known incorrect sRGB profile|^\[[0-9]+/[0-9]+\] ' >&2)
}

origins=""
summary=""
# entry TITLE KIND SOURCE...: closes the current entry of ORIGINS.md with the steps run so far.
entry() {
    local title=$1 kind=$2
    shift 2
    case $kind in
    Real*) summary+="- ${title%%:*}: **real output** of the effect"$'\n' ;;
    Illustration*) summary+="- ${title%%:*}: **illustration** (not the effect's output)"$'\n' ;;
    esac
    origins+=$'\n'"## $title"$'\n\n'"$kind"$'\n\n'
    if [ $# -eq 0 ]; then
        origins+="Source: none; drawn entirely by app/art/make_app_art.cpp (no photo or third-party material)."$'\n'
    else
        local s
        for s in "$@"; do origins+="- Source \`$s\`: ${origin[$s]}"$'\n'; done
    fi
    origins+=$'\n'"Made with:"$'\n\n'"$steps"
    steps=""
}

fx="$stage/effects"

# --- Optional: a local lumora-service for Repair Damage and Enhance Photo --------------------
service_up=0
if [ "$use_service" = 1 ]; then
    service_bin="$build/service/lumora-service"
    if [ ! -x "$service_bin" ]; then
        echo "warning: $service_bin is missing; Repair Damage and Enhance Photo are illustrated" >&2
    else
        echo "==> Starting lumora-service on 127.0.0.1 (ports 5015, 5001; status list on 5443)"
        bash scripts/service-certs.sh
        "$service_bin" --bind 127.0.0.1 --cert build/service/server.pem \
            --key build/service/server.key --status-port 5443 --status "0,0" \
            2>"$work/service.log" &
        service_pid=$!
        for _ in $(seq 1 100); do
            grep -q "listening on" "$work/service.log" 2>/dev/null && break
            kill -0 "$service_pid" 2>/dev/null || break
            sleep 0.1
        done
        if grep -q "listening on" "$work/service.log" 2>/dev/null; then
            service_up=1
            export LUMORA_PRIMARY_HOST=127.0.0.1 LUMORA_COLORIZE_BACKUP_HOST=127.0.0.1 \
                LUMORA_BACKUP_HOST=127.0.0.1 LUMORA_WEBSITE_HOST=127.0.0.1:5443 \
                LUMORA_CA_FILE="$root/build/service/ca.pem"
        else
            echo "warning: lumora-service did not start; Repair Damage and Enhance Photo are illustrated:" >&2
            cat "$work/service.log" >&2 || true
        fi
    fi
fi

# --- Header sparkle and icon ------------------------------------------------------------------
echo "==> Sparkle frames and icon"
step "$art" sparkle "$stage/Stars"
entry "Stars/frame00.png … Stars/frame13.png" \
    "Drawn: 14 frames (96 × 96, transparent) of three twinkling four-pointed sparkles; the loop is seamless."
step "$art" icon "$stage/icon/lumora-256.png" 256
step "$art" icon "$stage/icon/lumora-512.png" 512
entry "icon/lumora-256.png, icon/lumora-512.png" "Drawn: the application icon."

# --- The eight effects --------------------------------------------------------------------------
real_note="Real output of Lumora's effect on this machine (split view: the photo on the left, \
the effect's result on the right)."
split_note="Illustration, not an effect's output: split view of a made-worse copy (left) and the \
photo it was made from (right)."

# 0 Colorize Black & White Photo: the colour photo turned grey, then the photo itself.
echo "==> 0 Colorize Black & White Photo (illustration)"
src=tests/fixtures/service/tuning/chelsea.png
step "$art" grey "$src" "$work/0-grey.png"
step "$art" pair "$work/0-grey.png" "$src" "$fx/colorimg.jpg" "$fx/lgcolorimg.jpg" --mode split
entry "0 Colorize Black & White Photo: effects/colorimg.jpg, effects/lgcolorimg.jpg" \
    "$split_note The colorize model is not installed here; the left half is the colour photo turned grey." "$src"

# 1 Sharpen Faces: a face crop, softened by shrinking it fourfold, then the crop itself.
echo "==> 1 Sharpen Faces (illustration)"
src=resources/samples/astronaut.jpg
step "$art" crop "$src" "$work/1-face.png" 40 0 420 280
step "$art" soften "$work/1-face.png" "$work/1-soft.png" 4
step "$art" pair "$work/1-soft.png" "$work/1-face.png" "$fx/sharpenimg.jpg" "$fx/lgsharpenimg.jpg" --mode split
entry "1 Sharpen Faces: effects/sharpenimg.jpg, effects/lgsharpenimg.jpg" \
    "$split_note The face model is not installed here; the left half is the face shrunk fourfold and enlarged back." "$src"

# 2 Fix Low Resolution: pixelated eightfold, then the photo itself.
echo "==> 2 Fix Low Resolution (illustration)"
src=tests/fixtures/service/tuning/coffee.png
step "$art" soften "$src" "$work/2-pixels.png" 8 --nearest
step "$art" pair "$work/2-pixels.png" "$src" "$fx/lowresimg.jpg" "$fx/lglowresimg.jpg" --mode split
entry "2 Fix Low Resolution: effects/lowresimg.jpg, effects/lglowresimg.jpg" \
    "$split_note The upscaling model is not installed here; the left half is the photo shrunk eightfold and enlarged back with square pixels." "$src"

# 3 Remove Unwanted Objects: the editor's removal of the mission patch (a hand-made disc
# mask), framed so that the divider runs through the patch.
echo "==> 3 Remove Unwanted Objects"
src=resources/samples/astronaut.jpg
step "$art" disc-mask 512 512 178 383 48 "$work/3-mask.png"
step "$cli" remove "$src" --mask "$work/3-mask.png" -o "$work/3-removed.png"
step "$art" crop "$src" "$work/3-before.png" 0 265 356 237
step "$art" crop "$work/3-removed.png" "$work/3-after.png" 0 265 356 237
step "$art" pair "$work/3-before.png" "$work/3-after.png" "$fx/declutimg.jpg" "$fx/lgdeclutimg.jpg" --mode split
entry "3 Remove Unwanted Objects: effects/declutimg.jpg, effects/lgdeclutimg.jpg" \
    "$real_note The mission patch is marked with a disc and filled by the editor's removal (lumora-cli remove)." "$src"

# 4 Remove Background: the cut-out over a checkerboard.
echo "==> 4 Remove Background"
src=tests/fixtures/service/tuning/coffee.png
step "$cli" run --effect 4 "$src" -o "$work/4-cutout.png"
step "$art" pair "$src" "$work/4-cutout.png" "$fx/removebkimg.jpg" "$fx/lgremovebkimg.jpg" --mode split
entry "4 Remove Background: effects/removebkimg.jpg, effects/lgremovebkimg.jpg" \
    "$real_note The transparent cut-out is shown over a light checkerboard." "$src"

# 5 Repair Damage and 6 Enhance Photo: the service's result, or the clean photo.
# remote EFFECT ID NAME BEFORE CLEAN TITLE WHAT: one of the two service effects.
remote() {
    local id=$1 name=$2 before=$3 clean=$4 title=$5 what=$6
    echo "==> $title"
    if [ "$service_up" = 1 ] &&
        step "$cli" run --effect "$id" "$before" -o "$work/$id-result.png"; then
        step "$art" pair "$before" "$work/$id-result.png" "$fx/$name" "$fx/lg$name" --mode split
        entry "$title: effects/$name, effects/lg$name" \
            "$real_note The result comes from a local lumora-service (LUMORA_ASSETS_SERVICE=1)." \
            "$before"
        return
    fi
    [ "$service_up" = 1 ] && echo "warning: lumora-service gave no result for $title; illustrated" >&2
    steps=""
    step "$art" pair "$before" "$clean" "$fx/$name" "$fx/lg$name" --mode split
    entry "$title: effects/$name, effects/lg$name" \
        "Illustration, not an effect's output (the effect needs lumora-service): split view of $what (left) and the clean photo it was made from (right)." \
        "$before" "$clean"
}
remote 5 dmgimg.jpg resources/samples/damaged.jpg tests/fixtures/service/tuning/camera.png \
    "5 Repair Damage" "the damaged sample"
remote 6 enhanceimg.jpg resources/samples/noisy.jpg tests/fixtures/service/report/coins.png \
    "6 Enhance Photo" "the warm, noisy sample"

# 7 Dehaze Photo.
echo "==> 7 Dehaze Photo"
src=resources/samples/rocket.jpg
step "$cli" dehaze "$src" -o "$work/7-dehazed.png"
step "$art" pair "$src" "$work/7-dehazed.png" "$fx/dehazeimg.jpg" "$fx/lgdehazeimg.jpg" --mode split
entry "7 Dehaze Photo: effects/dehazeimg.jpg, effects/lgdehazeimg.jpg" "$real_note" "$src"

# --- ORIGINS.md and the move into place ------------------------------------------------------
{
    echo "# Where the window's artwork comes from"
    echo
    echo "Every file here is made by \`scripts/make-app-assets.sh\` with Lumora's own tools:"
    echo "\`make_app_art\` (app/art/make_app_art.cpp) and \`lumora-cli\`. The photos are freely"
    echo "licensed sample images from Debian 12's python3-skimage data set, kept in this repository"
    echo "with their licences (resources/samples/LICENSE.txt, tests/fixtures/LICENSE.txt,"
    echo "tests/fixtures/bgremoval/LICENSE.txt, tests/fixtures/service/LICENSE.txt,"
    echo "tests/fixtures/editor/LICENSE.txt). Effect images are 600 × 400 (grid) and 1200 × 900"
    echo "(large), centre crops, JPEG quality 90; the smaller sources are enlarged to fit."
    echo "The sources are public domain or CC0, or have no known copyright restrictions, as their"
    echo "LICENSE.txt files state; the sparkle frames and the icon are drawn by code alone."
    echo "\`\$TMP\` stands for the script's temporary folder."
    echo
    echo "What each effect's pair shows:"
    echo
    printf '%s' "$summary"
    printf '%s' "$origins"
} >"$stage/ORIGINS.md"

mkdir -p "$out"
rm -rf "$out/Stars" "$out/icon" "$out/effects" "$out/ORIGINS.md"
cp -r "$stage/." "$out/"
echo "==> Wrote $(find "$out" -type f | wc -l) files into $out ($(du -sh "$out" | cut -f1))"
