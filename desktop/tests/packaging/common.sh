# Shared by the packaging checks: check_<what>.sh PACKAGES_DIR SOURCE_DIR,
# where PACKAGES_DIR is the output folder of one scripts/package run.
set -euo pipefail

packages=$1
source_dir=$2
failures=0

# Records a failed expectation and goes on, so one run shows every fault.
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}
expect_eq() {
  local what=$1 actual=$2 expected=$3
  [ "$actual" = "$expected" ] || fail "$what: expected \"$expected\", got \"$actual\""
}
finish() {
  if [ "$failures" -ne 0 ]; then
    printf '%d failed expectation(s)\n' "$failures" >&2
    exit 1
  fi
  echo "all expectations met"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillon-packaging.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Inverts the middle byte of a file.
flip_byte() {
  python3 - "$1" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0, 2)
    middle = f.tell() // 2
    f.seek(middle)
    byte = f.read(1)[0]
    f.seek(middle)
    f.write(bytes([byte ^ 0xFF]))
PY
}

# What the run made, by the names the packaging contract gives them.
version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$packages/latest.json")
arch=$(uname -m)
archive="$packages/quillon-desktop-$version-linux-$arch.tar.gz"
deb="$packages/quillon-desktop_${version//-/\~}_$(dpkg --print-architecture).deb"
public_key="$packages/signing-key/minisign.pub"
for product in "$archive" "$archive.minisig" "$deb" "$public_key"; do
  [ -f "$product" ] || { echo "missing: $product" >&2; exit 1; }
done

# The paths every install tree holds.
tree_files=(
  bin/quillon-desktop
  bin/quillon-digest
  share/applications/com.quillon.desktop.desktop
  share/icons/hicolor/32x32/apps/com.quillon.desktop.png
  share/icons/hicolor/128x128/apps/com.quillon.desktop.png
  share/icons/hicolor/256x256/apps/com.quillon.desktop.png
  share/icons/hicolor/512x512/apps/com.quillon.desktop.png
  share/metainfo/com.quillon.desktop.metainfo.xml
)
