#!/usr/bin/env bash
# `cmake --install` of the build into a fresh folder, then the checks of an installed tree.
# Usage: install-test.sh BUILD_DIR DESKTOP_ID ICON_SIZES...
set -uo pipefail
build="$1"; shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
if ! cmake --install "$build" --prefix "$root/opt/kivel" >"$root/install.log" 2>&1; then
  cat "$root/install.log"
  echo "0 passed, 1 failed"
  exit 1
fi
"$here/check-installed-tree.sh" "$root/opt/kivel" "$build" "$@"
