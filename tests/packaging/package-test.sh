#!/usr/bin/env bash
# The Debian package: unpacked into a fresh root with dpkg-deb -x, its Depends must name the
# package of every library its files link (read from each ELF file's NEEDED entries, the
# package's own libraries aside) and of every library the core opens by soname at its first
# call; then the unpacked tree passes the checks of an installed tree.
# Usage: package-test.sh DEB BUILD_DIR DESKTOP_ID "DEFERRED SONAMES" ICON_SIZES...
set -uo pipefail
deb="$1"; build="$2"; id="$3"; deferred="$4"; shift 4
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
failed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }
[[ -f "$deb" ]] || { echo "no package at $deb"; echo "0 passed, 1 failed"; exit 1; }
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root" || { echo "dpkg-deb -x failed"; echo "0 passed, 1 failed"; exit 1; }

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
# Package names only: versions and alternatives apart.
declare -A named=()
while IFS= read -r alt; do
  name="$(sed 's/(.*//; s/[[:space:]]//g; s/:.*//' <<<"$alt")"
  [[ -n "$name" ]] && named["$name"]=1
done < <(tr ',|' '\n\n' <<<"$depends")

cache="$(ldconfig -p)"
owner() { # the package holding the library of this soname on this machine
  local path; path="$(awk -v s="$1" '$1 == s && /x86-64|x86_64/ { print $NF; exit }' <<<"$cache")"
  [[ -n "$path" ]] || path="$(awk -v s="$1" '$1 == s { print $NF; exit }' <<<"$cache")"
  [[ -n "$path" ]] || return 1
  local p
  for p in "$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}"; do
    dpkg-query -S "$p" 2>/dev/null | head -1 | sed 's/[:,].*//' && return 0
  done
  return 1
}
needs() { # soname why
  local pkg
  if ! pkg="$(owner "$1")" || [[ -z "$pkg" ]]; then fail "no package on this machine holds $1 ($2)"; return; fi
  [[ -n "${named[$pkg]:-}" ]] || fail "Depends does not name $pkg, which holds $1 ($2)"
}

for soname in ${deferred//;/ }; do needs "$soname" "opened by the core at its first call"; done
declare -A own=()
while IFS= read -r -d '' f; do own["$(basename "$f")"]=1; done < <(find "$root" -name '*.so*' -print0)
checked=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q $'\x7fELF' || continue
  while IFS= read -r soname; do
    [[ -n "${own[$soname]:-}" ]] && continue
    needs "$soname" "linked by ${f#"$root"}"
    checked=$((checked + 1))
  done < <(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(find "$root" -type f -print0)
((checked > 10)) || fail "only $checked linked libraries were found in the package's files"

# The copyright file, where Debian keeps it and in its machine-readable form: each file the
# package carries that the install script fetched from others is named by a Files: paragraph
# of its own, and every licence those paragraphs name has its text.
copyright="$root/usr/share/doc/kivel/copyright"
if [[ ! -f "$copyright" ]]; then
  fail "the package has no /usr/share/doc/kivel/copyright"
else
  [[ "$(head -1 "$copyright")" == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] \
    || fail "the copyright file is not in the machine-readable format"
  [[ "$(stat -c %a "$copyright")" == 644 ]] || fail "the copyright file has mode $(stat -c %a "$copyright")"
  read -r -a patterns < <(sed -n 's/^Files: //p' "$copyright" | tr '\n' ' ')
  downloads="$here/../../third_party/downloads"
  carried=0
  while IFS= read -r -d '' f; do
    rel="${f#"$root/"}"
    [[ -e "$downloads/$(basename "$f")" ]] || continue
    carried=$((carried + 1))
    covered=0
    for p in "${patterns[@]}"; do [[ "$p" != "*" && "$rel" == $p ]] && covered=1; done
    ((covered)) || fail "the copyright file has no Files: paragraph for $rel"
  done < <(find "$root/usr" -type f -print0)
  ((carried >= 4)) || fail "only $carried files fetched by the install script were found in the package"
  while IFS= read -r name; do
    for n in ${name// and / }; do
      [[ "$n" == Kivel ]] && continue
      grep -qx "License: $n" "$copyright" && awk -v n="License: $n" '$0 == n { getline; found = found || /^ / } END { exit !found }' "$copyright" \
        || fail "the copyright file gives no text of the licence $n"
    done
  done < <(sed -n 's/^License: //p' "$copyright" | sort -u)
fi

if ((failed)); then echo "0 passed, $failed failed"; exit 1; fi
"$here/check-installed-tree.sh" "$root/usr" "$build" "$id" "$@"
