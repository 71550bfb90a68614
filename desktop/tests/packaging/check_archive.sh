#!/usr/bin/env bash
# The signed archive for user-local installs: its entries are the install
# tree at the root and nothing else, its signature verifies with the release
# key and covers both the archive and the trusted comment, and the manifest
# beside it points at it.
source "$(dirname "$0")/common.sh"

echo "== entries"
mapfile -t long < <(tar -tvzf "$archive")
mapfile -t names < <(tar -tzf "$archive" --quoting-style=escape)
expect_eq "entry count" "${#long[@]}" "${#names[@]}"
for i in "${!names[@]}"; do
  name=${names[$i]}
  type=${long[$i]:0:1}
  owner=$(awk '{ print $2 }' <<<"${long[$i]}")
  [[ $type == [d-] ]] || fail "$name is not a file or a folder (type $type)"
  expect_eq "owner of $name" "$owner" 0/0
  case "/$name/" in
  */../* | */./* | //*) fail "$name leaves the tree" ;;
  esac
  [[ $name =~ ^(bin|share)/ ]] || fail "$name is not below bin/ or share/"
done
for file in "${tree_files[@]}"; do
  printf '%s\n' "${names[@]}" | grep -qx "$file" || fail "the archive lacks $file"
done
mode=$(printf '%s\n' "${long[@]}" | awk '$6 == "bin/quillon-desktop" { print $1 }')
expect_eq "mode of bin/quillon-desktop" "$mode" -rwxr-xr-x

echo "== signature"
verified=$(minisign -V -p "$public_key" -m "$archive" -x "$archive.minisig") ||
  fail "the signature does not verify with $public_key"
expect_eq "trusted comment" "$(sed -n 's/^Trusted comment: //p' <<<"$verified")" \
  "quillon-desktop $version linux-$arch"

# One changed byte in the archive, or in the trusted comment, and it fails.
cp "$archive" "$scratch/tampered.tar.gz"
flip_byte "$scratch/tampered.tar.gz"
if minisign -V -q -p "$public_key" -m "$scratch/tampered.tar.gz" -x "$archive.minisig" 2>/dev/null; then
  fail "a changed archive still verifies"
fi
sed 's/^trusted comment: quillon-desktop /trusted comment: quillon-desktoq /' "$archive.minisig" \
  >"$scratch/comment.minisig"
if minisign -V -q -p "$public_key" -m "$archive" -x "$scratch/comment.minisig" 2>/dev/null; then
  fail "a changed trusted comment still verifies"
fi
minisign -G -W -p "$scratch/other.pub" -s "$scratch/other.key" >/dev/null
if minisign -V -q -p "$scratch/other.pub" -m "$archive" -x "$archive.minisig" 2>/dev/null; then
  fail "the signature verifies with another key"
fi

echo "== manifest"
python3 - "$packages/latest.json" "$version" "linux-$arch" "$(basename "$archive")" "$archive.minisig" <<'PY' || fail "the manifest does not describe the archive"
import json, re, sys

path, version, platform, archive_name, signature_file = sys.argv[1:]
manifest = json.load(open(path))
with open(signature_file) as f:
    signature = f.read()
assert sorted(manifest) == ["notes", "platforms", "pub_date", "version"], sorted(manifest)
assert manifest["version"] == version, manifest["version"]
assert isinstance(manifest["notes"], str) and manifest["notes"], manifest["notes"]
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", manifest["pub_date"]), manifest["pub_date"]
assert list(manifest["platforms"]) == [platform], list(manifest["platforms"])
entry = manifest["platforms"][platform]
assert re.fullmatch(r"https?://[^/]+/desktop/" + re.escape(archive_name), entry["url"]), entry["url"]
assert entry["signature"] == signature, "the signature differs from the .minisig file"
PY

finish
