#!/bin/sh
# Runs a program against an X server of its own (Xvfb on a free display, never reset, so a keymap
# set by the program outlives its client), then ends the server whatever the program did.
# Usage: with_xvfb.sh PROGRAM [ARGS...]
set -u
dir=$(mktemp -d) || exit 1
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
mkfifo "$dir/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 640x480x24 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
# Xvfb writes its display number once it listens; an early exit closes the fifo instead.
read -r number <"$dir/display"
if [ -z "${number:-}" ]; then
  cat "$dir/log" >&2
  exit 1
fi
DISPLAY=:$number "$@"
