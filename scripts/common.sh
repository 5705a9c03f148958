# Shared by run.sh and test.sh: the Debian packages they need, installed when
# missing. Building and running the application needs the first list; the
# tests add the second (test frameworks, a headless display and window manager,
# input and clipboard tools, a browser, a tray watcher, release tools).
CORVANE_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webchannel-dev
  nlohmann-json3-dev libtomlplusplus-dev libsqlite3-dev libbrotli-dev
  libsodium-dev fonts-dejavu-core
)
CORVANE_TEST_PACKAGES=(
  libgtest-dev libgmock-dev brotli minisign openssl
  xvfb xauth dbus-x11 dbus-daemon chromium
  fvwm xdotool xclip iproute2
  haskell-status-notifier-item-utils python3-gi
)

# ensure_packages [package...]: the given packages, or the application's.
ensure_packages() {
  local wanted=("$@")
  ((${#wanted[@]})) || wanted=("${CORVANE_PACKAGES[@]}")
  local missing=()
  local p
  for p in "${wanted[@]}"; do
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

# configure_and_build tests|app: the whole build with the tests, or only the
# application. A build folder configured without the tests gets them when the
# tests are asked for; one configured with them keeps them.
configure_and_build() {
  local gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  if [[ $1 == tests ]]; then
    if [[ ! -f build/CMakeCache.txt ]] || ! grep -q '^CORVANE_TESTS:BOOL=ON' build/CMakeCache.txt; then
      cmake -S . -B build "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=ON
    fi
    cmake --build build -j"$(nproc)"
  else
    if [[ ! -f build/CMakeCache.txt ]]; then
      cmake -S . -B build "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF
    fi
    cmake --build build -j"$(nproc)" --target corvane
  fi
}
