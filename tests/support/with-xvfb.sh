#!/usr/bin/env bash
# Runs a command on a private X display: a fresh Xvfb server that ends with the command.
# Web engine tests need a window system; the display number is chosen by the server itself,
# so tests may run side by side.
set -uo pipefail
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with-xvfb: Xvfb is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
work="$(mktemp -d)"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
if ! read -r -t 20 number <"$work/display"; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
export QT_QPA_PLATFORM=xcb
# Under the sanitizers the web programs leave out of the leak check what the engine's own code
# allocates (support/web-engine-sanitizer.cpp), so they drop the suppression by the engine's
# library: it would also hide a leak of ours made in a slot the engine calls.
if [[ "${LSAN_OPTIONS:-}" =~ (^|:)suppressions=([^:]*) ]]; then
  grep -v '^leak:libQt6WebEngineCore\.so$' "${BASH_REMATCH[2]}" >"$work/lsan.supp"
  export LSAN_OPTIONS="${LSAN_OPTIONS/suppressions=${BASH_REMATCH[2]}/suppressions=$work/lsan.supp}"
fi
# Chromium's sandbox cannot run for root.
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
"$@"
