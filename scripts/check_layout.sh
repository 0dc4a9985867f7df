#!/usr/bin/env bash
# Folder path = namespace path: every `namespace dbpg…` of a file under src/
# must be dbpg:: followed by its folder's path (src/a/b/x.hpp declares
# dbpg::a::b; a nested `detail` is allowed, and so is a block that only
# declares another package's classes ahead). Prints each folder with its
# namespace and fails on the first file that disagrees.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
declare -A seen=()
while IFS= read -r -d '' file; do
  dir=$(dirname "${file#src/}")
  want="dbpg::${dir//\//::}"
  while IFS= read -r ns; do
    if [ "$ns" != "$want" ] && [ "$ns" != "$want::detail" ]; then
      echo "check_layout: $file declares namespace $ns, its folder says $want" >&2
      status=1
    fi
    seen["src/$dir"]=$want
  done < <(awk '
    function flush() { if (ns != "" && !ahead_only) print ns; ns = "" }
    /^namespace dbpg(::[A-Za-z_0-9]+)* *\{/ { flush(); ns = $2; ahead_only = 1; next }
    ns != "" && /^}/ { flush(); next }
    ns != "" && !/^((class|struct) [A-Za-z_0-9]+;)?[ \t]*$/ { ahead_only = 0 }
    END { flush() }' "$file")
done < <(find src -name '*.hpp' -print0 -o -name '*.cpp' -print0)

for dir in $(printf '%s\n' "${!seen[@]}" | sort); do
  echo "$dir ${seen[$dir]}"
done
if [ "$status" != 0 ]; then
  echo "check_layout: folders and namespaces disagree" >&2
fi
exit "$status"
