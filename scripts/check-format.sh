#!/usr/bin/env bash
# Checks the layout of the C++ files changed since the whole tree was last
# formatted (the commit that last changed .clang-format): each must be as
# clang-format leaves it. Prints the files that are not, and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "check-format: not a git checkout; nothing to compare with"
  exit 0
fi
base=$(git log -1 --format=%H -- .clang-format)
if [ -z "$base" ]; then
  echo "check-format: .clang-format is not committed yet"
  exit 0
fi
mapfile -t changed < <(git diff --name-only --diff-filter=ACMR "$base" -- '*.cc' '*.h' |
                       grep -v '^tests/browser/' || true)
bad=()
for f in "${changed[@]}"; do
  [ -f "$f" ] || continue
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: not formatted (run clang-format -i on them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "check-format: ${#changed[@]} changed file(s) formatted"
