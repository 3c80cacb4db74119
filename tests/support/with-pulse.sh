#!/usr/bin/env bash
# Runs a command against a private PulseAudio server: output goes to a null sink, and the
# default source (`kivel_mic`) hears the monitor of a second null sink, the "microphone",
# which a test feeds by playing a file into it (`paplay --device="$KIVEL_PULSE_MIC_SINK" file.wav`, or KIVEL_PULSE_FEED
# played once at start). Null sinks keep real time, so a recorder hears the file at its own
# pace and silence otherwise, and the app's own playback never reaches its microphone. The
# microphone is a remapped source over that monitor because Qt lists no monitor as an input.
# The server lives in a private runtime folder and ends with the command.
set -uo pipefail
if ! command -v pulseaudio >/dev/null 2>&1; then
  echo "with-pulse: pulseaudio is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
work="$(mktemp -d)"
chmod 700 "$work"
export XDG_RUNTIME_DIR="$work"
export PULSE_RUNTIME_PATH="$work/pulse"
export PULSE_STATE_PATH="$work/state"
export PULSE_SERVER="unix:$work/pulse/native"
unset PULSE_COOKIE
export KIVEL_PULSE_MIC_SINK=kivel_mic_feed
feeder=""
cleanup() {
  [[ -n "$feeder" ]] && kill "$feeder" 2>/dev/null
  pulseaudio --kill 2>/dev/null
  sleep 0.2
  [[ -n "${KIVEL_PULSE_KEEP:-}" ]] && cp "$work/pulse.log" /tmp/pulse-last.log
  rm -rf "$work"
}
trap cleanup EXIT
# Root runs the server too (CI does): --system would need a system-wide set-up instead.
pulseaudio -n -v --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes --log-target=file:"$work/pulse.log" \
  --disallow-module-loading=no \
  -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
  -L "module-null-sink sink_name=kivel_null rate=48000 channels=2" \
  -L "module-null-sink sink_name=kivel_mic_feed rate=16000 channels=1" \
  -L "module-remap-source source_name=kivel_mic master=kivel_mic_feed.monitor channels=1 channel_map=mono" \
  -L "module-always-sink" 2>>"$work/pulse.log"
# The server, its sinks and its sources are waited for, not assumed: on a loaded machine the
# server answers some time after it was started, and a test that unloads a module or records
# from the microphone needs them all there. A deadline in seconds, not in tries.
ready() {
  local sinks sources
  sinks="$(pactl list short sinks 2>/dev/null)" || return 1
  sources="$(pactl list short sources 2>/dev/null)" || return 1
  grep -qw kivel_null <<<"$sinks" && grep -qw kivel_mic_feed <<<"$sinks" && grep -qw kivel_mic <<<"$sources" \
    && pactl list short modules 2>/dev/null | grep -qw module-always-sink
}
deadline=$((SECONDS + ${KIVEL_PULSE_START_SECONDS:-60}))
until ready; do
  if ((SECONDS >= deadline)); then
    echo "with-pulse: PulseAudio did not offer its sinks and sources in time" >&2
    pactl info >&2
    cat "$work/pulse.log" >&2
    exit 1
  fi
  sleep 0.1
done
until pactl set-default-sink kivel_null && pactl set-default-source kivel_mic \
      && [[ "$(pactl get-default-sink)" == kivel_null && "$(pactl get-default-source)" == kivel_mic ]]; do
  if ((SECONDS >= deadline)); then
    echo "with-pulse: the default sink and source could not be set" >&2
    exit 1
  fi
  sleep 0.1
done >/dev/null
if [[ -n "${KIVEL_PULSE_FEED:-}" ]]; then
  paplay --device=kivel_mic_feed "$KIVEL_PULSE_FEED" &
  feeder=$!
fi
"$@"
rc=$?
# A failed command says what became of the server: a client of Qt whose connection broke reports
# nothing of it and only fails its next start, so the server's liveness and its last words are
# what tell a dropped connection from a dead server.
if ((rc != 0)); then
  if pactl info >/dev/null 2>&1; then
    echo "with-pulse: the sound server was still running when the command failed (rc $rc); the end of its log:" >&2
  else
    echo "with-pulse: the sound server was gone when the command failed (rc $rc); the end of its log:" >&2
  fi
  tail -n 40 "$work/pulse.log" >&2
fi
exit $rc
