#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed tools from there, with
# nothing pointing back at the source tree.
set -euo pipefail
build=$1
source_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/lumora-cli bin/lumora bin/lumora-service share/lumora/effects/lgdehazeimg.jpg \
         share/lumora/Stars/frame00.png share/applications/lumora.desktop \
         share/lumora/colorize/china.jpg share/lumora/colorize/LICENSE.txt; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
unset LUMORA_MODEL_DIR LUMORA_RESOURCE_DIR
cd "$prefix"
"$prefix/bin/lumora-cli" effects | grep -q "7  Dehaze Photo"
"$prefix/bin/lumora-cli" dehaze "$source_dir/resources/samples/rocket.jpg" -o "$prefix/out.png" >/dev/null
[ -s "$prefix/out.png" ]
if [ -e "$source_dir/resources/models/u2netp.onnx" ]; then
    [ -e "$prefix/share/lumora/models/u2netp.onnx" ] || { echo "model not installed" >&2; exit 1; }
    "$prefix/bin/lumora-cli" run --effect 4 "$source_dir/resources/samples/astronaut.jpg" \
        -o "$prefix/cutout.png" >/dev/null
    [ -s "$prefix/cutout.png" ]
    # It was the installed model: spoil it, and the installed tool names it in its error.
    echo "not a model" >"$prefix/share/lumora/models/u2netp.onnx"
    if "$prefix/bin/lumora-cli" run --effect 4 "$source_dir/resources/samples/astronaut.jpg" \
        -o "$prefix/cutout2.png" 2>"$prefix/err" >/dev/null; then
        echo "the installed tool did not read the installed model" >&2
        exit 1
    fi
    grep -q "$prefix/share/lumora/models/u2netp.onnx" "$prefix/err" ||
        { echo "unexpected error:" >&2; cat "$prefix/err" >&2; exit 1; }
fi
QT_QPA_PLATFORM=offscreen "$prefix/bin/lumora" --version | grep -q "Lumora"
echo "installed tools work from $prefix"
