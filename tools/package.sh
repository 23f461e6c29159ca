#!/usr/bin/env bash
# Builds the Debian binary packages into dist/, split as Debian splits plug-in
# suites: kelvane-lv2 (the LV2 bundle), kelvane-vst (the VST 2.4 library) and
# kelvane-render (the renderer and its man page), for every target below whose
# configure preset exists, at the project's version (project() in
# CMakeLists.txt). Then checks them: lintian reports no error, each holds what
# it should for its architecture, and the libraries of the extracted packages
# load (under qemu for a foreign architecture). tests/package/install_test.sh
# then installs the ones for this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
umask 022
export LC_ALL=C
# The same commit gives the same packages: file times are clamped to its own.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

# configure preset, Debian architecture
targets=(
  "native amd64"
  "armhf armhf"
  "arm64 arm64"
)

# package, then what it holds of the install under /usr
packages=(
  "kelvane-lv2 usr/lib/lv2"
  "kelvane-vst usr/lib/vst"
  "kelvane-render usr/bin usr/share/man"
)

# The ELF machine each architecture's binaries must be built for, as readelf names it.
declare -A elf_machine=([amd64]="Advanced Micro Devices X86-64" [armhf]="ARM" [arm64]="AArch64")

templates=tools/package
build_arch=$(dpkg --print-architecture)
fail() { echo "package.sh: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The project's one version number, as the configured tree has it.
project_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$1/CMakeCache.txt"
}

# The command that runs a program built for an architecture on this machine.
runner() {
  if [ "$1" != "$build_arch" ]; then
    echo "qemu-$(dpkg-architecture -a"$1" -qDEB_HOST_GNU_CPU 2>/dev/null)" \
      "-L /usr/$(dpkg-architecture -a"$1" -qDEB_HOST_GNU_TYPE 2>/dev/null)"
  fi
}

# Strips as Debian's packaging helpers do; the code is the same as the build
# tree's, so that renders stay bit for bit the same.
strip_binaries() {
  local root=$1 strip=$2 file
  while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    case "$file" in
      *.so) "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$file" ;;
      *) "$strip" --remove-section=.comment --remove-section=.note "$file" ;;
    esac
  done < <(find "$root" -type f -print0)
}

build_packages() {
  local preset=$1 arch=$2 version=$3
  local stage=$work/$arch
  local gnu_type strip
  gnu_type=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  strip=$gnu_type-strip
  mkdir -p "$stage/debian"
  cp "$templates/control" "$stage/debian/control"
  cp "$templates/changelog" "$stage/debian/changelog"
  DESTDIR=$stage/install cmake --install "build/$preset" --prefix /usr >/dev/null

  local entry pkg paths path root elf
  for entry in "${packages[@]}"; do
    read -r pkg paths <<<"$entry"
    root=$stage/debian/$pkg
    for path in $paths; do
      mkdir -p "$root/$(dirname "$path")"
      mv "$stage/install/$path" "$root/$path"
    done
  done
  local left
  left=$(cd "$stage/install" && find . -type f -o -type l)
  [ -z "$left" ] || fail "installed but in no package: $left"

  for entry in "${packages[@]}"; do
    read -r pkg _ <<<"$entry"
    root=$stage/debian/$pkg
    strip_binaries "$root" "$strip"
    if [ -d "$root/usr/share/man" ]; then find "$root/usr/share/man" -type f -exec gzip -9n {} +; fi
    install -D -m 644 "$templates/copyright" "$root/usr/share/doc/$pkg/copyright"
    gzip -9n -c "$templates/changelog" >"$root/usr/share/doc/$pkg/changelog.gz"
    chmod 644 "$root/usr/share/doc/$pkg/changelog.gz"
    mkdir -p "$root/DEBIAN"

    mapfile -t elf < <(find "$root" -type f ! -path "$root/DEBIAN/*" -exec sh -c 'readelf -h "$1" >/dev/null 2>&1' _ {} \; -print)
    [ ${#elf[@]} -gt 0 ] || fail "$pkg has no binary"
    (cd "$stage" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -T"debian/$pkg.substvars" "${elf[@]#"$stage/"}")
    (cd "$stage" && DEB_HOST_ARCH=$arch dpkg-gencontrol -p"$pkg" -P"debian/$pkg" -T"debian/$pkg.substvars" \
      -v"$version" -fdebian/files)
    (cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
    chmod 644 "$root/DEBIAN/md5sums"
    dpkg-deb --root-owner-group -Zxz --build "$root" "dist/${pkg}_${version}_${arch}.deb" >/dev/null
    echo "built dist/${pkg}_${version}_${arch}.deb"
  done
}

# What each package holds, its fields, and its libraries loaded from the
# extracted packages by this architecture's programs.
check_packages() {
  local preset=$1 arch=$2 version=$3
  local run
  run=$(runner "$arch")
  local extracted=$work/extracted-$arch
  local bundle_files
  bundle_files=$(cd "build/$preset/lv2/kelvane.lv2" && ls | sed 's|^|usr/lib/lv2/kelvane.lv2/|')
  local pkg deb expected field needed
  for pkg in kelvane-lv2 kelvane-vst kelvane-render; do
    deb=dist/${pkg}_${version}_${arch}.deb
    case "$pkg" in
      kelvane-lv2) expected=$bundle_files ;;
      kelvane-vst) expected=usr/lib/vst/kelvane.so ;;
      kelvane-render) expected=$'usr/bin/kelvane-render\nusr/share/man/man1/kelvane-render.1.gz' ;;
    esac
    expected=$(printf '%s\nusr/share/doc/%s/copyright\nusr/share/doc/%s/changelog.gz\n' "$expected" "$pkg" "$pkg" | sort)
    diff -u <(echo "$expected") <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort) ||
      fail "$deb holds other files"
    for field in "Package=$pkg" "Version=$version" "Architecture=$arch"; do
      [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "${field#*=}" ] || fail "$deb: ${field%%=*} is not ${field#*=}"
    done
    dpkg-deb -x "$deb" "$extracted"
  done

  local depends
  for pkg in kelvane-lv2 kelvane-vst; do
    depends=$(dpkg-deb -f "dist/${pkg}_${version}_${arch}.deb" Depends)
    [[ "$depends" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "$pkg needs more than libc: $depends"
  done
  depends=$(dpkg-deb -f "dist/kelvane-render_${version}_${arch}.deb" Depends)
  for needed in "kelvane-vst (= $version)" libsndfile1 libcairo2 libfontconfig1; do
    [[ "$depends" == *"$needed"* ]] || fail "kelvane-render does not depend on $needed: $depends"
  done
  [ "$(dpkg-deb -f "dist/kelvane-render_${version}_${arch}.deb" Recommends)" = fonts-dejavu-core ] ||
    fail "kelvane-render does not recommend fonts-dejavu-core"

  local file machine
  for file in usr/lib/lv2/kelvane.lv2/kelvane.so usr/lib/vst/kelvane.so usr/bin/kelvane-render; do
    machine=$(readelf -h "$extracted/$file" | sed -n 's/^ *Machine: *//p')
    [ "$machine" = "${elf_machine[$arch]}" ] || fail "$arch: $file is built for $machine"
  done

  # The extracted renderer finds the extracted plug-in by itself and renders
  # the demo as the build tree does (AU: its header holds no time of writing).
  local found
  found=$($run "$extracted/usr/bin/kelvane-render" --info | sed -n 's/^plug-in  *//p')
  [ "$(realpath "$found")" = "$extracted/usr/lib/vst/kelvane.so" ] || fail "$arch: the extracted tool loads $found"
  $run "$extracted/usr/bin/kelvane-render" --demo "$work/$arch-packaged.au" --format au:float --quiet
  $run "build/$preset/tools/kelvane-render" --demo "$work/$arch-built.au" --format au:float --quiet
  cmp "$work/$arch-built.au" "$work/$arch-packaged.au" || fail "$arch: the packaged tool renders the demo differently"
  local loaded
  loaded=$($run "build/$preset/tests/package/lv2_load_probe" "$extracted/usr/lib/lv2/kelvane.lv2")
  [[ "$loaded" == "loaded $extracted/usr/lib/lv2/kelvane.lv2/kelvane.so: 16 ports, 10 presets"* ]] ||
    fail "$arch: the extracted bundle: $loaded"
  echo "checked $arch: contents, fields, ${elf_machine[$arch]} binaries; $loaded"
}

available=$(cmake --list-presets=configure)
version=""
built=()
for target in "${targets[@]}"; do
  read -r preset arch <<<"$target"
  if ! grep -q "^  \"$preset\"" <<<"$available"; then
    echo "=== $arch: skipped, no configure preset \"$preset\" in CMakePresets.json ==="
    continue
  fi
  echo "=== $arch (preset $preset) ==="
  cmake --preset "$preset" ${CI:+-DKELVANE_WERROR=ON} >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target kelvane_installable lv2_load_probe
  v=$(project_version "$preset")
  [ -n "$version" ] || version=$v
  [ "$v" = "$version" ] || fail "build/$preset is at version $v, not $version: configure it again"
  logged=$(dpkg-parsechangelog -l "$templates/changelog" -SVersion)
  [ "$logged" = "$version" ] || fail "$templates/changelog ends at $logged: add an entry for $version"
  mkdir -p dist
  rm -f dist/kelvane-*_"$arch".deb
  build_packages "$preset" "$arch" "$version"
  built+=("$preset $arch")
done
[ ${#built[@]} -gt 0 ] || fail "no target to package"

echo "=== lintian ==="
debs=()
for target in "${built[@]}"; do
  read -r _ arch <<<"$target"
  debs+=(dist/kelvane-*_"${version}_$arch".deb)
done
lintian --fail-on error,warning "${debs[@]}"
echo "lintian: no error or warning in ${#debs[@]} packages"

for target in "${built[@]}"; do
  read -r preset arch <<<"$target"
  check_packages "$preset" "$arch" "$version"
done
