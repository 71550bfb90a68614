#!/usr/bin/env bash
# The desktop entry and the AppStream metadata of the install tree pass their
# validators, the metadata names this version's release, and no file of the
# tree names the folders it was built in.
source "$(dirname "$0")/common.sh"

tree="$scratch/tree"
mkdir "$tree"
tar -xzf "$archive" -C "$tree"
entry="$tree/share/applications/com.quillon.desktop.desktop"
metainfo="$tree/share/metainfo/com.quillon.desktop.metainfo.xml"

echo "== desktop-file-validate"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"

echo "== appstreamcli"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli rejects the metadata"
# The whole tree: the metadata's launchable names the desktop entry there,
# and the icons it needs are present.
appstreamcli validate-tree --no-net "$tree" || fail "appstreamcli rejects the install tree"

echo "== contents"
releases=$(python3 - "$metainfo" <<'PY'
import sys, xml.etree.ElementTree as ET
for release in ET.parse(sys.argv[1]).getroot().iterfind("releases/release"):
    print(release.get("version"), release.get("date"))
PY
)
[[ $releases =~ ^$version\ [0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] ||
  fail "the metadata's releases are \"$releases\", not one release of $version with its date"

# A relocatable tree finds nothing through the paths of the machine that
# built it.
for folder in "$source_dir" "$(cd "$source_dir" && pwd -P)"; do
  if found=$(grep -rlF "$folder" "$tree"); then
    fail "files of the tree name $folder: $found"
  fi
done
expect_eq "--version" "$("$tree/bin/quillon-desktop" --version)" "quillon-desktop $version"

finish
