#!/bin/sh
# Runs the given test program inside a private D-Bus session with its own unlocked
# gnome-keyring (Secret Service); the daemon this script started, and only that one, is
# stopped when the program ends. The daemon runs in the foreground as this script's own
# child, so its process id is known without looking for it among other sessions' daemons.
set -eu
home=$(mktemp -d)
keyring_pid=
trap '[ -z "$keyring_pid" ] || kill "$keyring_pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'kivel-test\n' >"$home/password"
gnome-keyring-daemon --foreground --unlock --components=secrets <"$home/password" >"$home/keyring.log" 2>&1 &
keyring_pid=$!
# Ready once it owns the Secret Service name on this session's bus (at most 10 s).
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -ge 100 ] || ! kill -0 "$keyring_pid" 2>/dev/null; then
    echo "keyring-session: gnome-keyring-daemon did not start" >&2
    cat "$home/keyring.log" >&2
    exit 1
  fi
  sleep 0.1
done
KIVEL_IN_KEYRING_SESSION=1 "$@"
