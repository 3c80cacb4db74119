#!/usr/bin/env bash
# The first start (a fresh profile: the consent screen) reads its pictures with the readers of
# their own formats: by the time its window has drawn, no Qt image-format plugin (nor the codec
# libraries under them) is mapped. The window's first paint is seen from outside by what
# follows it: the socket a second start hands over to, which the window opens once it has drawn.
set -uo pipefail
program="$1"
home="$(mktemp -d)"
pid=
cleanup() { [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
mkdir -p "$home/run" "$home/tmp" && chmod 700 "$home/run"
env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
  TMPDIR="$home/tmp" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent QT_QPA_PLATFORM=offscreen "$program" >"$home/out" 2>&1 &
pid=$!
drawn() { compgen -G "$home/run/kivel-*" | grep -qv '\.lock$' && [[ -S "$(compgen -G "$home/run/kivel-*" | grep -v '\.lock$' | head -1)" ]]; }
for _ in $(seq 300); do drawn && break; sleep 0.05; done
maps="$(cat "/proc/$pid/maps" 2>/dev/null)"
if ! drawn || [[ -z "$maps" ]]; then
  echo "the first start did not draw its window"; cat "$home/out"
  echo "0 passed, 1 failed"; exit 1
fi
if ! grep -q 'libkivel_ui' <<<"$maps"; then echo "no maps of the program were read"; echo "0 passed, 1 failed"; exit 1; fi
plugins="$(grep -o '/[^ ]*/imageformats/[^ ]*' <<<"$maps" | sort -u)"
if [[ -n "$plugins" ]]; then
  echo "the first start mapped image-format plugins before its window was up:"
  echo "$plugins"
  echo "0 passed, 1 failed"; exit 1
fi
echo "1 passed, 0 failed"
