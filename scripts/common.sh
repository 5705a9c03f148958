# Shared by run.sh and test.sh: the Debian packages the build, the application
# and the tests need, installed when missing.
CORVANE_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webchannel-dev
  nlohmann-json3-dev libtomlplusplus-dev libsqlite3-dev libbrotli-dev brotli
  libsodium-dev minisign openssl libgtest-dev libgmock-dev
  xvfb xauth dbus-x11 dbus-daemon chromium fonts-dejavu-core
  fvwm xdotool xclip iproute2
  haskell-status-notifier-item-utils python3-gi
)

ensure_packages() {
  local missing=()
  local p
  for p in "${CORVANE_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    if [[ $(id -u) -eq 0 ]]; then
      echo "Installing: ${missing[*]}"
      apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
      echo "Missing Debian packages. Install them with:" >&2
      echo "  sudo apt-get install ${missing[*]}" >&2
      exit 1
    fi
  fi
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "Node.js 20 or newer with npm is needed to build the interface." >&2
    exit 1
  fi
}

configure_and_build() {
  local gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  if [[ ! -f build/CMakeCache.txt ]]; then
    cmake -S . -B build "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build build -j"$(nproc)"
}
