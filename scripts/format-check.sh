#!/usr/bin/env bash
# The layout rules every tracked text file keeps (.editorconfig): LF line ends, a final
# newline, no trailing whitespace (Markdown may end lines in two spaces), and no tabs in code,
# CMake and scripts. Lists each offending file and line; exit 1 if there is any.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
status=0
while IFS= read -r f; do
    [ -f "$f" ] || continue
    case "$f" in
        fuzz/corpus/*) continue ;;  # seeds are data, byte for byte
        *.cpp|*.hpp|*.h|*.cmake|*CMakeLists.txt|*.sh|*.py|*.js|*.json|*.md|*.txt|*.yml|*.desktop|.editorconfig|.clang-format|.ci/*) ;;
        *) continue ;;
    esac
    [ -s "$f" ] || continue
    if grep -q $'\r' "$f"; then echo "$f: CR line ends"; status=1; fi
    if [ "$(tail -c 1 "$f" | od -An -c | tr -d ' ')" != '\n' ]; then echo "$f: no final newline"; status=1; fi
    case "$f" in
        *.md) ;;
        *) if grep -n '[[:space:]]$' "$f" | head -3 | sed "s|^|$f:|" | grep .; then status=1; fi ;;
    esac
    case "$f" in
        *.cpp|*.hpp|*.h|*.cmake|*CMakeLists.txt|*.sh|*.py|*.js)
            if grep -n $'\t' "$f" | head -3 | sed "s|^|$f: tab at |" | grep .; then status=1; fi ;;
    esac
done < <(git ls-files)
exit $status
