#!/usr/bin/env bash
# The program's command line answers on the terminal and exits, without a window: each case
# runs with no display at all (a start that made a window would fail to connect and abort).
# Usage: command-line.sh PROGRAM VERSION
set -uo pipefail
program="$1"; version="$2"
failed=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# arguments | exit status | text that must be in the output | text that must not
cases=(
  "--version|0|^Kivel $version\$|Usage"
  "-v|0|^Kivel $version\$|Usage"
  "--help|0|--moments-check|platformpluginpath"
  "-h|0|--version|qwindowgeometry"
  "--help --version|0|Usage: |^Kivel $version\$"
  "--bogus|2|Unknown option 'bogus'|Usage: "
  "notes.txt|2|Unexpected argument 'notes.txt'|Usage: "
  "-platform|2|Missing value after '-platform'|Usage: "
)
for c in "${cases[@]}"; do
  IFS='|' read -r args status want unwanted <<<"$c"
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    QT_QPA_PLATFORM=xcb timeout 20 "$program" $args >"$work/out" 2>&1
  rc=$?
  if [[ $rc -ne $status ]]; then echo "FAILED: kivel $args exited with $rc, not $status"; cat "$work/out"; failed=$((failed + 1)); continue; fi
  if ! grep -qE -- "$want" "$work/out"; then echo "FAILED: kivel $args does not print '$want'"; cat "$work/out"; failed=$((failed + 1)); fi
  if grep -qE -- "$unwanted" "$work/out"; then echo "FAILED: kivel $args prints '$unwanted'"; cat "$work/out"; failed=$((failed + 1)); fi
done
# An answer writes nothing of the user's: no data or configuration folder is made.
if [[ -e "$work/config/Kivel" || -e "$work/data/Kivel" ]]; then echo "FAILED: answering the command line made $(ls "$work"/*)"; failed=$((failed + 1)); fi
if ((failed)); then echo "0 passed, $failed failed"; exit 1; fi
echo "1 passed, 0 failed"
