#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, test and run
# Kelvane on every target (x86_64, armhf, arm64). Safe to run again.
set -euo pipefail

packages=(
  cmake make g++ binutils            # native build
  googletest                         # test framework, built from source per target
  g++-arm-linux-gnueabihf            # armhf cross toolchain and sysroot
  g++-aarch64-linux-gnu              # arm64 cross toolchain and sysroot
  qemu-user                          # runs the armhf and arm64 tests and tools
  python3                            # device figures and the baseline instruction check
  locales                            # a decimal-comma locale for the locale tests
  nlohmann-json3-dev                 # JSON parser for the descriptor tests and the render tool
  libsndfile1-dev                    # audio files for the render tool
  libsndfile1-dev:armhf              # the same for the armhf build of the tool (multiarch)
  libsndfile1-dev:arm64              # ... and for the arm64 build
  libcairo2-dev libfontconfig-dev    # the render tool's level pictures (--plot)
  libcairo2-dev:armhf libfontconfig-dev:armhf  # the same for the armhf build of the tool (multiarch)
  libcairo2-dev:arm64 libfontconfig-dev:arm64  # ... and for the arm64 build
  fonts-dejavu-core                  # a font for the pictures' labels
  libbenchmark-dev                   # benchmarks
  clang libclang-rt-14-dev           # libFuzzer and the thread sanitizer
  sox                                # looking at renders (spectrograms); test input for lv2apply
  lv2-dev sordi                      # LV2 headers and lv2_validate (which calls sord_validate)
  liblilv-dev lilv-utils             # lilv for the LV2 host tests; lv2apply, lv2info
  ecasound                           # README's offline LV2 host example, tested
  liblilv-dev:armhf                  # the same for the armhf LV2 tests (multiarch)
  liblilv-dev:arm64                  # ... and for the arm64 LV2 tests
  dpkg-dev lintian                   # the Debian packages: dpkg-shlibdeps, dpkg-gencontrol, dpkg-deb; lintian
  man-db                             # man --warnings on the man page, as lintian runs it
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# Debian's armhf and arm64 packages install beside the native ones once dpkg
# knows the architecture; the cross builds take libsndfile, cairo and lilv
# from there. A cross package's Depends come from dpkg-shlibdeps, which reads
# the symbol files of the target's own runtime libraries (tools/package.sh).
for arch in armhf arm64; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
  fi
  packages+=("libc6:$arch" "libstdc++6:$arch" "libgcc-s1:$arch")
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Hosts often run under a locale with a decimal comma; the tests check that
# Kelvane's texts do not change under one.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ] && ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
echo "setup complete"
