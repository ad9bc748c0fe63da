#!/usr/bin/env bash
# The plantctl commands the README gives to try after its Quick start, run as written: from a
# folder that looks like the top of the tree (build/bin/ the programs just built, examples/ the
# sample plant), each must succeed and print or write something.
#   readme_commands_check.sh README BIN_DIR EXAMPLES_DIR
set -euo pipefail
readme=$1 bin=$2 examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build"
ln -s "$bin" "$work/build/bin"
ln -s "$examples" "$work/examples"
mapfile -t commands < <(sed -n 's/^    \(build\/bin\/plantctl .*\)/\1/p' "$readme")
[ ${#commands[@]} -gt 0 ] || { echo "no build/bin/plantctl command in $readme" >&2; exit 1; }
for command in "${commands[@]}"; do
  echo "\$ $command"
  out=$(cd "$work" && bash -o pipefail -c "$command") || { echo "failed: $command" >&2; exit 1; }
  written=$(find "$work" -maxdepth 1 -type f -size +0 | head -n 1)
  [ -n "$out" ] || [ -n "$written" ] || { echo "printed and wrote nothing: $command" >&2; exit 1; }
  rm -f "$work"/*.svg
done
