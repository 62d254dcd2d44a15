#!/usr/bin/env bash
# The resources of the Windows executable as icoutils lists them: ids, languages and sizes.
# Usage: resource_listing.sh EXE RESOURCE_DIR
set -euo pipefail
exe=$1 dir=$2
list=$(wrestool -l "$exe")
expected=()
id=1
for px in 32 16 24 48 64 256; do
  expected+=("--type=3 --name=$id --language=1033 \[type=icon offset=0x[0-9a-f]+ size=$(stat -c %s "$dir/icon-$px.png")\]")
  id=$((id + 1))
done
expected+=("--type=14 --name=32512 --language=1033 \[type=group_icon offset=0x[0-9a-f]+ size=90\]")
expected+=("--type=16 --name=1 --language=0 \[type=version offset=0x[0-9a-f]+ size=[0-9]+\]")
expected+=("--type=24 --name=1 --language=0 \[offset=0x[0-9a-f]+ size=$(stat -c %s "$dir/app.manifest")\]")
status=0
if [[ $(wc -l <<<"$list") -ne ${#expected[@]} ]]; then
  echo "expected ${#expected[@]} resources"
  status=1
fi
i=1
for pattern in "${expected[@]}"; do
  line=$(sed -n "${i}p" <<<"$list")
  if ! [[ $line =~ ^$pattern$ ]]; then
    echo "resource $i: got '$line', expected /$pattern/"
    status=1
  fi
  i=$((i + 1))
done
[[ $status -eq 0 ]] || printf '%s\n' "$list"
exit $status
