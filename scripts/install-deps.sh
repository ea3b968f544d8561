#!/usr/bin/env bash
# Installs the Debian packages that building and testing this project needs,
# Wine (wine32:i386) where this machine starts 32-bit programs natively,
# then the npm packages that package-lock.json pins (the browser page's
# Graphviz, the browser tests' driver) into node_modules/.
# Idempotent: packages already present are left alone, apt-get runs only
# when something is missing, and npm ci only when the lockfile changed.
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib          # host and 32-bit Linux builds
  qemu-user                                   # runs the 32-bit test programs
  g++-mingw-w64-i686 binutils-mingw-w64-i686  # the Windows DLL
  clang llvm libclang-rt-14-dev               # sanitizers, libFuzzer, llvm-cov
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev             # the command-line tools
  pkg-config libgraphviz-dev libgvc6          # mdltool's tree picture: Graphviz's library and
                                              # its dot layout and SVG plugins (in libgvc6)
  graphviz                                    # the dot program: mdltool tree --dot FILE | dot -Tsvg
  libxml2-dev librsvg2-bin                    # the pictures' tests: parse the SVG, draw it
  clang-format
  python3                                     # writes the release archives
  python3-jsonschema                          # the schema test: the tools' JSON against docs/schema/
  emscripten nodejs chromium                  # the browser page (web preset) and its tests
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for package in "${packages[@]}"; do
  if ! installed "$package"; then
    missing+=("$package")
  fi
done

# npm comes with some builds of nodejs and is a package of its own in Debian's.
if ! command -v npm >/dev/null; then
  missing+=(npm)
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi

if ((${#missing[@]} > 0)); then
  echo "install-deps: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Wine runs the win32 preset's border suite, but only where this machine
# starts 32-bit programs natively (the probe that the i686 build makes too);
# elsewhere those tests are skipped.
probe_dir=$(mktemp -d)
trap 'rm -rf "${probe_dir}"' EXIT
if printf 'int main(void) { return 0; }\n' | gcc -m32 -x c - -o "${probe_dir}/probe" 2>/dev/null &&
  "${probe_dir}/probe"; then
  if ! installed wine32:i386 || ! installed wine; then
    echo "install-deps: installing wine32:i386 wine" >&2
    "${sudo[@]}" dpkg --add-architecture i386
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq wine32:i386 wine
  fi
else
  echo "install-deps: no Wine: this machine cannot start 32-bit programs natively, so the win32 preset skips its Windows tests" >&2
fi

cd "$(dirname "$0")/.."
if [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "install-deps: npm ci" >&2
  npm ci --no-audit --no-fund --loglevel=error
fi
