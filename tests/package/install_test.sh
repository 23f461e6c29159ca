#!/usr/bin/env bash
# Installs this machine's packages from dist/ (tools/package.sh) as a user
# would, with apt-get, and checks them where hosts look: lv2ls with no LV2_PATH
# lists the plug-in once, lv2info shows the build tree's ports and presets, the
# installed kelvane-render finds the installed plug-in by itself and renders
# the demo bit for bit as the build tree does, and dpkg --purge removes every
# file it installed.
#
# It changes the machine (as root, or through sudo): an installed bundle with
# the plug-in's URI is on every LV2 host's path. Run it after every other test;
# it purges the packages on the way out, whatever happens, and never touches a
# copy it did not install.
set -euo pipefail
cd "$(dirname "$0")/../.."
export LC_ALL=C
uri=urn:quorvex:kelvane
packages=(kelvane-lv2 kelvane-vst kelvane-render)
arch=$(dpkg --print-architecture)
fail() { echo "install_test: FAIL: $*" >&2; exit 1; }
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
# Whatever dpkg still knows of the packages (also "rc": removed, configuration left).
known_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null | grep -v '^un' || true; }
# How often lv2ls finds the plug-in on the default LV2 path.
listed() { env -u LV2_PATH lv2ls | grep -cx "$uri" || true; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
debs=()
for pkg in "${packages[@]}"; do
  deb=$PWD/dist/${pkg}_${version}_${arch}.deb
  [ -f "$deb" ] || fail "no $deb: run tools/package.sh first"
  debs+=("$deb")
done

[ -z "$(known_packages)" ] ||
  fail "Kelvane packages are installed already (dpkg -l 'kelvane*'); this test removes only what it installs"
if [ "$(listed)" != 0 ]; then
  fail "another $uri is on the default LV2 path (~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2): remove it first"
fi

# lv2info's text as lines "port|field|value", sorted: lilv lists the values of
# a field, and the presets, in an order that changes with the bundle's path.
lv2info_lines() {
  local text
  text=$(env "$@" lv2info "$uri") || fail "lv2info ($*) does not find $uri"
  sed 's|file://[^ ]*/kelvane\.lv2/|BUNDLE/|' <<<"$text" | awk '
    /^\tPort [0-9]+:/ { port = $2; field = ""; next }
    /^\t*[A-Z][A-Za-z ]*:/ {
      line = $0; sub(/^\t*/, "", line)
      field = line; sub(/:.*/, "", field)
      value = line; sub(/^[^:]*: */, "", value)
      print port "|" field "|" value; next
    }
    /^[ \t]+[^ \t]/ { value = $0; gsub(/^[ \t]+/, "", value); print port "|" field "|" value; next }
    NF { print port "||" $0 }
  ' | sort
}

work=$(mktemp -d)
purge() {
  "${sudo_cmd[@]}" dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap purge EXIT
trap 'exit 130' INT TERM HUP

# What the build tree shows, with the same other bundles on the path as an
# installed copy has, taken before anything is installed.
lv2info_lines LV2_PATH="$PWD/build/native/lv2:/usr/lib/lv2" >"$work/built-info.txt"
# AU: unlike WAV's peak chunk, its header holds no time of writing.
build/native/tools/kelvane-render --demo "$work/built.au" --format au:float --quiet

"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" | grep -q '^ii' || fail "$pkg is not installed"
  dpkg -L "$pkg" >>"$work/installed-paths.txt"
done

found=$(listed)
[ "$found" = 1 ] || fail "lv2ls with no LV2_PATH lists $uri $found times"
env -u LV2_PATH lv2info "$uri" >"$work/info.txt"
grep -q $'^\tBundle: *file:///usr/lib/lv2/kelvane.lv2/$' "$work/info.txt" || fail "lv2info does not find the bundle in /usr/lib/lv2"
[ "$(grep -c $'^\tPort [0-9]*:' "$work/info.txt")" = 16 ] || fail "lv2info shows other ports"
[ "$(sed -n '/^\tPresets:/,/^$/p' "$work/info.txt" | grep -c $'^\t  *[A-Z]')" = 10 ] || fail "lv2info shows other presets"
lv2info_lines -u LV2_PATH >"$work/installed-info.txt"
diff -u "$work/built-info.txt" "$work/installed-info.txt" || fail "lv2info shows the installed plug-in differently"

[ "$(command -v kelvane-render)" = /usr/bin/kelvane-render ] || fail "kelvane-render is not /usr/bin/kelvane-render"
loaded=$(cd "$work" && kelvane-render --info | sed -n 's/^plug-in  *//p')
[ "$(realpath "$loaded")" = /usr/lib/vst/kelvane.so ] || fail "the installed kelvane-render loads $loaded"
(cd "$work" && kelvane-render --demo installed.au --format au:float --quiet)
cmp "$work/built.au" "$work/installed.au" || fail "the installed kelvane-render renders the demo differently"
[ "$(man -w kelvane-render)" = /usr/share/man/man1/kelvane-render.1.gz ] || fail "man does not find kelvane-render(1)"

"${sudo_cmd[@]}" dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
while IFS= read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then fail "$path is left after the purge"; fi
done <"$work/installed-paths.txt"
[ ! -e /usr/lib/lv2/kelvane.lv2 ] || fail "/usr/lib/lv2/kelvane.lv2 is left after the purge"
[ "$(listed)" = 0 ] || fail "lv2ls still lists $uri after the purge"
[ -z "$(known_packages)" ] || fail "dpkg still knows the packages after the purge: $(known_packages)"
echo "install test passed: ${packages[*]} $version ($arch) installed with apt-get, found by lv2ls, lv2info and kelvane-render, purged without a trace"
