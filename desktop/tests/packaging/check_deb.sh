#!/usr/bin/env bash
# The Debian package: lintian finds no errors (its warnings are printed and
# allowed), its dependencies come from the libraries the programs link, and
# it installs exactly the archive's tree below /usr.
source "$(dirname "$0")/common.sh"

# Nothing is suppressed. The warnings lintian gives today are the missing
# manual pages of the two programs.
echo "== lintian"
if ! lintian --fail-on error --display-info "$deb"; then
  fail "lintian reports errors for $(basename "$deb")"
fi

echo "== control fields"
expect_eq Package "$(dpkg-deb -f "$deb" Package)" quillon-desktop
expect_eq Version "$(dpkg-deb -f "$deb" Version)" "${version//-/\~}"
expect_eq Architecture "$(dpkg-deb -f "$deb" Architecture)" "$(dpkg --print-architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Versioned entries are what dpkg-shlibdeps writes; a hand-written list
# would not know the symbols' versions.
for library in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23 libcurl4; do
  [[ ", $depends," =~ ,\ $library\ \(\>=\ [^\)]+\), ]] ||
    fail "Depends lacks a versioned $library: $depends"
done

echo "== contents"
mkdir "$scratch/deb" "$scratch/tree"
dpkg-deb -x "$deb" "$scratch/deb"
tar -xzf "$archive" -C "$scratch/tree"
expect_eq "top-level folders" "$(ls -A "$scratch/deb")" usr
diff -r "$scratch/deb/usr" "$scratch/tree" || fail "the package's /usr differs from the archive's tree"
for file in "${tree_files[@]}"; do
  [ -f "$scratch/deb/usr/$file" ] || fail "the package lacks /usr/$file"
done
entry="$scratch/deb/usr/share/applications/com.quillon.desktop.desktop"
grep -qx 'Exec=quillon-desktop %u' "$entry" || fail "the desktop entry does not start quillon-desktop from the search path"
grep -qx 'MimeType=x-scheme-handler/quillon;' "$entry" || fail "the desktop entry does not handle quillon: links"

finish
