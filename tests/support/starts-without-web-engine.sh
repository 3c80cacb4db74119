#!/usr/bin/env bash
# The application's start maps no web engine: neither the program nor any library it links
# needs Qt WebEngine, WebChannel, Quick or Qml (the web module brings them, and the GL context
# that loads the GL driver, when a LivePage first opens), nor Qt Multimedia and the sound and
# codec libraries under it (the media module brings them when something first plays), nor
# OpenSSL's libcrypto (or libssl), libzip and SQLite, which the core opens at their first call.
# (Qt Network's TLS plugin may map libssl and libcrypto later, at the first https request; what
# counts here is what the loader maps before main().)
set -euo pipefail
program="$1"
# One ldd, read whole: `grep -q` on a pipe quits at its first match, and under pipefail the
# ldd it leaves writing into a closed pipe fails the check now and then.
libraries="$(ldd "$program")"
found="$(grep -E 'libQt6WebEngine|libQt6WebChannel|libQt6Quick|libQt6Qml|libLLVM|libQt6Multimedia|libpulse|\blibcrypto\.so|\blibssl\.so|\blibzip\.so|\blibsqlite3\.so' <<<"$libraries" || true)"
if [[ -n "$found" ]]; then
  echo "$program links at start:"
  echo "$found"
  echo "0 passed, 1 failed"
  exit 1
fi
if ! grep -q 'libQt6Widgets' <<<"$libraries"; then
  echo "ldd did not list the program's libraries"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
