#!/usr/bin/env bash
# The include-rule check on small trees: it passes a tree that keeps the layers and fails each
# kind of forbidden include, naming the file.
set -u
check=$1
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
status=0

# tree NAME FILE:INCLUDE... — makes a tree in which each FILE includes INCLUDE ("-" for none).
tree() {
  local dir="$work/$1"; shift
  mkdir -p "$dir"
  for spec in "$@"; do
    local file=${spec%%:*} inc=${spec#*:}
    mkdir -p "$dir/$(dirname "$file")"
    [ -f "$dir/$file" ] || : > "$dir/$file"
    [ "$inc" = "-" ] || echo "#include \"$inc\"" >> "$dir/$file"
  done
  echo "$dir"
}
expect() {  # expect STATUS TEXT TREE
  local want=$1 text=$2 dir=$3 out got
  out=$("$check" "$dir" 2>&1); got=$?
  if [ "$got" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: $(basename "$dir"): status $got, wanted $want with \"$text\":"; echo "$out"; status=1
  fi
}

good=(pc/host/window.h:- pc/machine.h:pc/host/window.h pc/pc.h:pc/machine.h
      quorvel/base/riff.h:pc/types.h decomp/dcmp.h:quorvel/base/riff.h
      quorvel/quorvel.h:decomp/dcmp.h vcr/vcr.cpp:quorvel/quorvel.h
      win16/kernel.h:pc/pc.h driver/kinovex.cpp:win16/kernel.h vcap/vcap.cpp:win16/kernel.h)
expect 0 "keep the layers" "$(tree good "${good[@]}")"
expect 1 "pc/host/window.h: includes pc/machine.h" "$(tree up "${good[@]}" pc/host/window.h:pc/machine.h)"
expect 1 "decomp/dcmp.h: includes quorvel/quorvel.h" "$(tree engine "${good[@]}" decomp/dcmp.h:quorvel/quorvel.h)"
expect 1 "vcr/vcr.cpp: includes pc/host/window.h" "$(tree skip "${good[@]}" vcr/vcr.cpp:pc/host/window.h)"
expect 1 "vcap/vcap.cpp: includes driver/kinovex.h" "$(tree drv "${good[@]}" driver/kinovex.h:- vcap/vcap.cpp:driver/kinovex.h)"
expect 1 "vcr/vcr.cpp: includes pc/machine.h" "$(tree narrow "${good[@]}" vcr/vcr.cpp:pc/machine.h)"
expect 1 "circle: decomp/a.* and decomp/b.* include each other" \
  "$(tree circle "${good[@]}" decomp/a.h:decomp/b.h decomp/b.cpp:decomp/a.h decomp/b.h:-)"
expect 0 "keep the layers" "$(tree pair "${good[@]}" soundlib/pcmioc.cpp:soundlib/pcmioa.h soundlib/pcmioa.cpp:soundlib/pcmioc.h soundlib/pcmioa.h:- soundlib/pcmioc.h:-)"

[ $status -eq 0 ] && echo "check_includes_test: every case as expected"
exit $status
