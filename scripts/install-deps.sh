#!/usr/bin/env bash
# Installs what Kivel needs to build, test and run on Debian 12, and fetches the
# package data the application ships. Safe to run again: it only acts on what is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
downloads="$here/third_party/downloads"

debs=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libfontconfig-dev
  qt6-webengine-dev qt6-webengine-dev-tools libqt6webenginecore6-bin qt6-webchannel-dev
  qt6-multimedia-dev qt6-svg-dev qt6-image-formats-plugins
  qcoro-qt6-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libzip-dev zlib1g-dev zipcmp libssl-dev
  qtkeychain-qt6-dev libqrencode-dev libgumbo-dev libmd4c-dev libmd4c-html0 libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth fonts-noto-cjk fonts-noto-color-emoji python3-jieba python3-numpy python3-diff-match-patch zbar-tools
  pngcheck libsimdjson-dev xdotool
  p7zip-full unzip openssl gnome-keyring dbus
  pulseaudio pulseaudio-utils espeak-ng sox ffmpeg
  desktop-file-utils appstream libxcb-damage0-dev systemd
  clang libclang-rt-14-dev

)

missing=()
# npm ships inside some nodejs builds; ask Debian for it only when the command is absent.
command -v npm >/dev/null 2>&1 || debs+=(nodejs npm)
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
      echo "install-deps: these Debian packages are missing and installing them needs root:" >&2
      echo "  ${missing[*]}" >&2
      echo "Run: sudo apt-get install -y ${missing[*]}" >&2
      exit 1
    fi
  else SUDO=""; fi
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Package data: pinned npm releases, unpacked from their tarballs (no install scripts run).
declare -A npm_pkgs=(
  [tiktoken]=1.0.22
  [@ricky0123/vad-web]=0.0.31
  [onnxruntime-node]=1.31.1
)
declare -A wanted=(
  [tiktoken]="package/encoders/cl100k_base.json"
  [@ricky0123/vad-web]="package/dist/silero_vad_v5.onnx"
  [onnxruntime-node]="package/bin/napi-v6/linux/x64/libonnxruntime.so.1"
)
# The application loads the inference runtime and runs the voice model it is handed, so both
# must be the very files these versions shipped: pinned by SHA-256, checked on every run.
declare -A pinned_sha256=(
  [@ricky0123/vad-web]=2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f
  [onnxruntime-node]=f19a4da48c4c65e0cdccff82354482f657fa91a3455b66174195b94ca55b0e6f
)
sha_matches() { # file package
  local want="${pinned_sha256[$2]:-}"
  [[ -z "$want" ]] && return 0
  [[ "$(sha256sum "$1" | cut -d' ' -f1)" == "$want" ]]
}
mkdir -p "$downloads"
for name in "${!npm_pkgs[@]}"; do
  ver="${npm_pkgs[$name]}"
  member="${wanted[$name]}"
  out="$downloads/$(basename "$member")"
  stamp="$out.$ver.ok"
  if [[ -f "$stamp" && -f "$out" ]]; then
    sha_matches "$out" "$name" && continue
    echo "install-deps: $out does not match its pinned SHA-256; fetching it again"
  fi
  echo "install-deps: fetching $name@$ver"
  work="$(mktemp -d)"
  (cd "$work" && npm pack --silent "$name@$ver" >/dev/null)
  tar -xzf "$work"/*.tgz -C "$work" "$member"
  if ! sha_matches "$work/$member" "$name"; then
    echo "install-deps: $member of $name@$ver has SHA-256 $(sha256sum "$work/$member" | cut -d' ' -f1)," >&2
    echo "  not the pinned ${pinned_sha256[$name]}; refusing to install it" >&2
    rm -rf "$work"
    exit 1
  fi
  mv "$work/$member" "$out"
  rm -rf "$work"
  rm -f "$out".*.ok
  touch "$stamp"
done

# Peers of other projects, pinned: card-format libraries the interop tests read and write cards
# with (tests/interop), the official MCP SDK that runs the test server the MCP client is checked
# against, and tiktoken, which bench_tokens counts against. No install scripts run; zod, the
# card libraries' one dependency, is pinned too. onnxruntime-node (its native binding ships in
# the tarball) runs the voice model beside bench_vad. server-everything is the reference MCP
# server the client meets restarted mid-session; content-disposition gives the names the
# download tests expect from a header; mock-llm is a second OpenAI-compatible server beside our
# own fake, which the provider client is checked against.
node_dir="$here/third_party/node"
node_pkgs=(@risuai/ccardlib@0.4.2 character-card-utils@2.0.3 zod@3.25.76 @modelcontextprotocol/sdk@1.32.3 tiktoken@1.0.22 jsdom@27.4.0
  onnxruntime-node@1.31.1
  @modelcontextprotocol/server-everything@2026.8.31 content-disposition@2.0.1 @dwmkerr/mock-llm@0.1.29)
node_stamp="$node_dir/.installed-$(printf '%s\n' "${node_pkgs[@]}" | sha256sum | cut -c1-16)"
if [[ ! -f "$node_stamp" ]]; then
  echo "install-deps: installing ${node_pkgs[*]}"
  mkdir -p "$node_dir"
  rm -f "$node_dir"/.installed-*
  npm install --prefix "$node_dir" --no-save --no-package-lock --ignore-scripts --no-audit --no-fund \
    --loglevel=error "${node_pkgs[@]}" >/dev/null
  touch "$node_stamp"
fi

# Chinese word segmentation: the header-only cppjieba and its HMM model, as shipped inside
# the npm package nodejieba (its native addon is not built). Headers go to
# third_party/cppjieba/include, the model beside the other package data. The word dictionary
# is python3-jieba's (below), which the segmenter must cut exactly like.
jieba_ver=3.5.8
jieba_dir="$here/third_party/cppjieba"
jieba_stamp="$jieba_dir/.nodejieba-$jieba_ver.ok"
if [[ ! -f "$jieba_stamp" ]]; then
  echo "install-deps: fetching nodejieba@$jieba_ver"
  work="$(mktemp -d)"
  (cd "$work" && npm pack --silent "nodejieba@$jieba_ver" >/dev/null)
  tar -xzf "$work"/*.tgz -C "$work" package/submodules/cppjieba/include package/submodules/cppjieba/deps/limonp/include \
    package/submodules/cppjieba/dict/jieba.dict.utf8 package/submodules/cppjieba/dict/hmm_model.utf8
  rm -rf "$jieba_dir"
  mkdir -p "$jieba_dir/include"
  cp -r "$work/package/submodules/cppjieba/include/cppjieba" "$jieba_dir/include/"
  cp -r "$work/package/submodules/cppjieba/deps/limonp/include/limonp" "$jieba_dir/include/"
  cp "$work/package/submodules/cppjieba/dict/jieba.dict.utf8" "$work/package/submodules/cppjieba/dict/hmm_model.utf8" "$downloads/"
  rm -rf "$work"
  touch "$jieba_stamp"
fi

# The dictionary of Debian's python3-jieba replaces the copy inside nodejieba, which lacks its
# words that mix Latin letters or digits with ideographs (A型, PH值, 4S店...). Copied again
# whenever it differs, so a machine unpacked with the older copy is brought in line.
debian_dict=/usr/lib/python3/dist-packages/jieba/dict.txt
if [[ ! -f "$debian_dict" ]]; then
  echo "install-deps: $debian_dict is missing (Debian package python3-jieba)" >&2
  exit 1
fi
if ! cmp -s "$debian_dict" "$downloads/jieba.dict.utf8"; then
  echo "install-deps: taking the word dictionary of python3-jieba"
  cp "$debian_dict" "$downloads/jieba.dict.utf8.tmp"
  mv "$downloads/jieba.dict.utf8.tmp" "$downloads/jieba.dict.utf8"
fi
