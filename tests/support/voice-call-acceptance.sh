#!/usr/bin/env bash
# A voice call in the real application, by hand: loopback fake speech, recognition and model
# servers, a private sound server (run this under tests/support/with-pulse.sh), a private X
# display and private data folders. It opens the seeded chat, starts the call from the app
# bar, answers, speaks two utterances into the microphone (espeak-ng into the microphone
# sink), interrupts the third reply and hangs up. The driver (xdotool, screenshots) reads
# OUT_DIR/env.sh; the run ends when the application quits.
#   tests/support/with-pulse.sh tests/support/voice-call-acceptance.sh BUILD_DIR OUT_DIR DISPLAY PORT
set -uo pipefail
build="$1"; out="$2"; display="$3"; port="$4"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"
home="$(mktemp -d)"; chmod 700 "$home"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" TMPDIR="$home/tmp"
mkdir -p "$TMPDIR"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT
python3 "$here/fake-voice-servers.py" --port "$port" --log "$out/servers.log" --delay 0.4 & pids+=($!)
sleep 1
"$build/bench/voice_call_seed" "http://127.0.0.1:$port/v1" || exit 1
Xvfb ":$display" -screen 0 520x900x24 -nolisten tcp & pids+=($!)
sleep 1
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
"$build/kivel" > "$out/app.log" 2>&1 & pids+=($!)
# What a driver needs to reach this run (xdotool, import, paplay into the microphone).
cat > "$out/env.sh" <<ENV
export DISPLAY=$DISPLAY PULSE_SERVER=$PULSE_SERVER KIVEL_PULSE_MIC_SINK=$KIVEL_PULSE_MIC_SINK
ENV
wait "${pids[2]}"
