#!/usr/bin/env bash
# Checks an installed tree of the application, wherever it was put (cmake --install into a
# folder, or a package unpacked there): its files, that every RUNPATH is relative to the file,
# its desktop entry and AppStream component, and that the installed program runs from there
# on its own files: a moments check, then a start whose background timer names the installed
# program. HOME and the XDG folders are fresh ones, so nothing of the machine is touched.
# Usage: check-installed-tree.sh PREFIX BUILD_DIR DESKTOP_ID ICON_SIZES...
# (PREFIX is the installed tree's prefix folder: it holds bin/, lib/kivel/ and share/.)
set -uo pipefail
prefix="$1"; build="$2"; id="$3"; shift 3; sizes=("$@")
failed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }

program="$prefix/bin/kivel"
libs="$prefix/lib/kivel"
for f in "$program" "$libs/libkivel_core.so" "$libs/libkivel_ui.so" "$libs/libkivel_media.so" "$libs/libkivel_web.so" \
         "$libs/libonnxruntime.so.1" "$prefix/share/kivel/cl100k_base.json" "$prefix/share/kivel/silero_vad_v5.onnx" \
         "$prefix/share/kivel/logo.white.png" "$prefix/share/kivel/licenses" \
         "$prefix/share/applications/$id.desktop" "$prefix/share/metainfo/$id.metainfo.xml"; do
  [[ -e "$f" ]] || fail "$f is not installed"
done
for s in "${sizes[@]}"; do
  icon="$prefix/share/icons/hicolor/${s}x${s}/apps/$id.png"
  if [[ ! -f "$icon" ]]; then fail "no ${s}x${s} icon"; continue; fi
  # PNG header: width and height are the big-endian words at bytes 16 and 20.
  read -r w h < <(od -An -tu1 -j16 -N8 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ "$w" == "$s" && "$h" == "$s" ]] || fail "the ${s}x${s} icon is ${w}x${h}"
done

# Every ELF file's RUNPATH is relative to where it lies, and names the installed libraries.
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q $'\x7fELF' || continue
  runpath="$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')"
  case "$f" in
    */libonnxruntime.so.1) ;;
    "$program") [[ "$runpath" == '$ORIGIN/../lib/kivel' ]] || fail "$f has RUNPATH '$runpath'" ;;
    *) [[ "$runpath" == '$ORIGIN' ]] || fail "$f has RUNPATH '$runpath'" ;;
  esac
done < <(find "$prefix/bin" "$libs" -type f -print0)
libraries="$(ldd "$program")"
for l in libkivel_core.so libkivel_ui.so; do
  found="$(awk -v l="$l" '$1 == l { print $3 }' <<<"$libraries")"
  [[ -n "$found" && "$(readlink -f "$found")" == "$(readlink -f "$libs/$l")" ]] || fail "kivel does not find $l in $libs: '$found'"
done

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate rejects $id.desktop"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "the desktop entry does not name the icon $id"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli rejects $id.metainfo.xml"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
fresh=(env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
       XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent)
mkdir -p "$home/run" "$home/tmp" && chmod 700 "$home/run"

# A moments check: no window is made (there is no display), the log says it ran.
"${fresh[@]}" QT_QPA_PLATFORM=xcb timeout 60 "$program" --moments-check >"$home/check.out" 2>&1
rc=$?
[[ $rc -eq 0 ]] || { fail "kivel --moments-check exited with $rc"; cat "$home/check.out"; }
log="$home/data/Kivel/logs/moments_auto_log.json"
grep -q "Headless" "$log" 2>/dev/null || fail "the moments check left no record in $log"

# A start with a role whose background moments are on: once its window has drawn, it registers
# the background timer; the unit runs the installed program only while it is there, and the
# process runs on the installed libraries.
mkdir -p "$home/config/Kivel" && chmod 700 "$home/config/Kivel"
printf '%s' '{"role_configs":"[{\"id\":\"r1\",\"name\":\"Ann\"}]","moments_auto_config_r1":"{\"enabled\":true,\"groups\":[]}"}' \
  >"$home/config/Kivel/preferences.json" && chmod 600 "$home/config/Kivel/preferences.json"
"${fresh[@]}" QT_QPA_PLATFORM=offscreen "$program" >"$home/start.out" 2>&1 &
pid=$!
unit="$home/config/systemd/user/kivel-moments-check.service"
for _ in $(seq 200); do [[ -s "$unit" ]] && break; sleep 0.1; done
maps="$(cat /proc/$pid/maps 2>/dev/null)"
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
if [[ ! -s "$unit" ]]; then
  fail "the start wrote no timer unit"; cat "$home/start.out"
else
  exec_line="$(grep '^ExecStart=' "$unit")"
  real="$(readlink -f "$program")"
  [[ "$exec_line" == "ExecStart="*"$real"*" "*"--moments-check"* && "$exec_line" != *"$build"* ]] \
    || fail "the timer unit does not run the installed program: $exec_line"
  grep -qxF "ConditionPathExists=${real//%/%%}" "$unit" || fail "the timer unit does not run only while $real is there"
fi
grep -qF "$libs/libkivel_ui.so" <<<"$maps" || fail "the started program did not map $libs/libkivel_ui.so"
grep -F "$build/" <<<"$maps" | grep -q '\.so' && fail "the started program mapped a library of the build tree"

if ((failed)); then echo "0 passed, $failed failed"; exit 1; fi
echo "1 passed, 0 failed"
