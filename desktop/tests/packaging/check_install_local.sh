#!/usr/bin/env bash
# scripts/install-local into temporary home folders: the layout the updater
# builds on, a launcher that starts the installed program, a desktop entry
# that names the launcher, the same install again, and archives it refuses
# before anything is unpacked.
source "$(dirname "$0")/common.sh"
install_local="$source_dir/scripts/install-local"

# Checks the layout of one successful install of $version into home $1.
expect_layout() {
  local home=$1
  local root="$home/.local/lib/quillon-desktop"
  [ -d "$root/$version" ] && [ ! -L "$root/$version" ] || fail "$root/$version is not a folder"
  for file in "${tree_files[@]}"; do
    [ -f "$root/$version/$file" ] || fail "the installed tree lacks $file"
  done
  [ -L "$root/current" ] || fail "$root/current is not a symbolic link"
  expect_eq "current" "$(readlink "$root/current")" "$version"
  expect_eq "launcher" "$(readlink "$home/.local/bin/quillon-desktop")" \
    ../lib/quillon-desktop/current/bin/quillon-desktop
  expect_eq "launcher --version" "$("$home/.local/bin/quillon-desktop" --version)" \
    "quillon-desktop $version"
  for size in 32x32 128x128 256x256 512x512; do
    [ -f "$home/.local/share/icons/hicolor/$size/apps/com.quillon.desktop.png" ] ||
      fail "no $size icon in $home/.local/share/icons"
  done
  local entry="$home/.local/share/applications/com.quillon.desktop.desktop"
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
  grep -qx 'MimeType=x-scheme-handler/quillon;' "$entry" || fail "$entry does not handle quillon: links"
  # Nothing half-done is left beside the installed versions.
  local leftovers
  leftovers=$(find "$root" "$home/.local/bin" -maxdepth 1 -name '.*' -o -name '*.tmp-*' -o -name '*.partial')
  expect_eq "leftovers" "$leftovers" ""
}

echo "== first install, then the same archive again"
home="$scratch/home"
mkdir "$home"
HOME=$home "$install_local" "$archive" >"$scratch/products"
expect_eq "printed tree" "$(sed -n 's/^tree=//p' "$scratch/products")" \
  "$home/.local/lib/quillon-desktop/$version"
expect_layout "$home"
expect_eq "Exec" "$(grep '^Exec=' "$home/.local/share/applications/com.quillon.desktop.desktop")" \
  "Exec=$home/.local/bin/quillon-desktop %u"
touch "$home/.local/lib/quillon-desktop/$version/stale"
HOME=$home "$install_local" "$archive" >/dev/null
expect_layout "$home"
[ ! -e "$home/.local/lib/quillon-desktop/$version/stale" ] || fail "installing again kept a stale file"

echo "== a home folder whose path needs quoting in the desktop entry"
home="$scratch/my \"home\" \$x"
mkdir "$home"
HOME=$home "$install_local" "$archive" >/dev/null
expect_layout "$home"
expect_eq "Exec" "$(grep '^Exec=' "$home/.local/share/applications/com.quillon.desktop.desktop")" \
  "Exec=\"$scratch/my \\\\\"home\\\\\" \\\\\$x/.local/bin/quillon-desktop\" %u"

echo "== the legacy signature format"
# minisign -l signs the archive itself rather than its hash; both verify.
minisign -G -W -p "$scratch/test.pub" -s "$scratch/test.key" >/dev/null
sign() {
  minisign -S -s "$scratch/test.key" -m "$1" -t "${2:-quillon-desktop $version linux-$arch}" \
    ${3:+"$3"} >/dev/null
}
mkdir "$scratch/legacy"
cp "$archive" "$scratch/legacy/"
sign "$scratch/legacy/$(basename "$archive")" "" -l
home="$scratch/legacy-home"
mkdir "$home"
HOME=$home "$install_local" --public-key "$scratch/test.pub" "$scratch/legacy/$(basename "$archive")" >/dev/null ||
  fail "a legacy signature is refused"
expect_layout "$home"

echo "== refusals"
# Archives that install nothing. Each is signed with the test key unless
# the case is about the signature, so the refusal comes from the check the
# case names.
make_case() {
  local folder="$scratch/cases/$1"
  mkdir -p "$folder"
  printf '%s' "$folder"
}
hostile_archive() { # hostile_archive FILE KIND: the tree plus one bad entry
  python3 - "$archive" "$1" "$2" <<'PY'
import io, sys, tarfile
source, target, kind = sys.argv[1:]
with tarfile.open(source, "r:gz") as tree, tarfile.open(target, "w:gz", format=tarfile.USTAR_FORMAT) as out:
    for member in tree.getmembers():
        out.addfile(member, tree.extractfile(member) if member.isfile() else None)
    if kind == "symlink":
        link = tarfile.TarInfo("share/quillon-link")
        link.type, link.linkname = tarfile.SYMTYPE, "/etc/passwd"
        out.addfile(link)
    elif kind in ("dotdot", "absolute", "outside"):
        name = {"dotdot": "share/../../escaped", "absolute": "/tmp/quillon-escaped",
                "outside": "lib/extra"}[kind]
        data = b"escaped\n"
        info = tarfile.TarInfo(name)
        info.size = len(data)
        out.addfile(info, io.BytesIO(data))
PY
}
name=$(basename "$archive")
refusals=()

folder=$(make_case tampered) && cp "$archive" "$archive.minisig" "$folder/" && flip_byte "$folder/$name"
refusals+=("tampered|$folder/$name|$public_key|does not verify")
folder=$(make_case wrong-key) && cp "$archive" "$archive.minisig" "$folder/"
refusals+=("wrong-key|$folder/$name|$scratch/test.pub|does not verify")
folder=$(make_case renamed) && other="quillon-desktop-9.9.9-linux-$arch.tar.gz"
cp "$archive" "$folder/$other" && cp "$archive.minisig" "$folder/$other.minisig"
refusals+=("renamed|$folder/$other|$public_key|does not match")
folder=$(make_case unsigned) && cp "$archive" "$folder/"
refusals+=("unsigned|$folder/$name|$public_key|no signature")
folder=$(make_case other-arch) && other="quillon-desktop-$version-linux-sparc64.tar.gz"
cp "$archive" "$folder/$other" && sign "$folder/$other" "quillon-desktop $version linux-sparc64"
refusals+=("other-arch|$folder/$other|$scratch/test.pub|this machine is $arch")
for kind in symlink dotdot absolute outside; do
  folder=$(make_case "$kind")
  hostile_archive "$folder/$name" "$kind"
  sign "$folder/$name"
  refusals+=("$kind|$folder/$name|$scratch/test.pub|holds")
done

for refusal in "${refusals[@]}"; do
  IFS='|' read -r case_name case_archive case_key expected <<<"$refusal"
  home="$scratch/refused-$case_name"
  mkdir "$home"
  if HOME=$home "$install_local" --public-key "$case_key" "$case_archive" >/dev/null 2>"$scratch/error"; then
    fail "$case_name: installed"
  fi
  grep -qF "$expected" "$scratch/error" || fail "$case_name: the error does not say \"$expected\": $(cat "$scratch/error")"
  installed=$(find "$home" -mindepth 1)
  expect_eq "$case_name: files written" "$installed" ""
  [ ! -e "$scratch/escaped" ] && [ ! -e /tmp/quillon-escaped ] || fail "$case_name: a file escaped the install"
done

finish
