#!/usr/bin/env bash
# Builds every package and checks each as a user gets it:
#   - the .deb: lintian, installed with dpkg -i (as root; else unpacked with
#     dpkg-deb -x into a temporary root), the example converted by the
#     installed executable, the man page read with man -l, then dpkg -r;
#   - the .tar.gz and cmake --install: the same files as the .deb;
#   - the .zip: unpacked into an empty folder, a static quellaro.exe with its
#     version resource, CR LF texts, the example converted under Wine with no
#     MinGW folder on Wine's path, and --version;
#   - the page's .zip (when Emscripten is there): unpacked, the page's files;
#   - the converter alone builds with GoogleTest made unfindable, and the
#     tests then refuse to configure, with a message that says why.
# Needs dpkg-dev, lintian, man-db, unzip, file, MinGW-w64 and Wine (.ci/run
# installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
export WINEDEBUG=-all

fail() { echo "check-packages: $*" >&2; exit 1; }
step() { echo; echo "== $*"; }

work=$(mktemp -d)
installed_deb=
cleanup() {
  if [ -n "$installed_deb" ]; then dpkg -r quellaro >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step "Building the Linux packages"
cmake --workflow --preset package
step "Building the Windows package"
cmake --workflow --preset package-mingw

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
[ -n "$version" ] || fail "no project version in build-package/CMakeCache.txt"
arch=$(dpkg --print-architecture)
deb=build-package/quellaro_${version}_${arch}.deb
tgz=build-package/quellaro-${version}-Linux-$(uname -m).tar.gz
zip=build-package-mingw/quellaro-${version}-win64.zip
for f in "$deb" "$tgz" "$zip"; do [ -f "$f" ] || fail "$f was not built"; done
banner="Quellaro $version - MIDI to Vortex Tracker II text module converter"

# What every converter below must write for the example: the same bytes as
# the freshly built program.
build-package/quellaro examples/tune.mid "$work/reference.txt" 1 >"$work/reference.console"
head -c 8 "$work/reference.txt" | grep -q '^\[Module\]' || fail "the reference module does not start with [Module]"
build-package/quellaro --auto examples/tune.mid "$work/reference-auto.txt" >/dev/null

same_conversion() {  # console module what
  cmp "$1" "$work/reference.console" || fail "$3: console output differs from the built program's"
  cmp "$2" "$work/reference.txt" || fail "$3: module differs from the built program's"
}

step "lintian $deb"
# Clean: every tag of error, warning or info level fails the check.
lintian --pedantic --fail-on error,warning,info "$deb"

step "Files of the .deb, the .tar.gz and cmake --install"
expected_files="bin/quellaro
share/doc/quellaro/README.md
share/doc/quellaro/changelog.gz
share/doc/quellaro/copyright
share/doc/quellaro/examples/tune.mid
share/man/man1/quellaro.1.gz"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort >"$work/deb.files"
tar -tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$work/tgz.files"
cmake --install build-package --prefix "$work/prefix" --strip >/dev/null
(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/install.files"
diff <(echo "$expected_files") "$work/deb.files" || fail "the .deb holds other files than expected"
diff "$work/deb.files" "$work/tgz.files" || fail "the .tar.gz holds other files than the .deb"
diff "$work/deb.files" "$work/install.files" || fail "cmake --install installs other files than the .deb"
dpkg-deb -f "$deb" Section | grep -qx sound || fail "the .deb's section is not sound"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the .deb's Depends lacks what the binary links"
gzip -t "$work/prefix/share/man/man1/quellaro.1.gz"

if [ "$(id -u)" = 0 ]; then
  step "dpkg -i $deb"
  # The includes undo the path-exclude of slim images, which drop man pages and docs.
  dpkg -i --path-include='/usr/share/man/man1/quellaro.1.gz' --path-include='/usr/share/doc/quellaro/*' "$deb"
  installed_deb=yes
  root=
  [ "$(command -v quellaro)" = /usr/bin/quellaro ] || fail "quellaro is not /usr/bin/quellaro on the PATH"
else
  step "dpkg-deb -x $deb (not root)"
  root=$work/root
  dpkg-deb -x "$deb" "$root"
fi
file -b "$root/usr/bin/quellaro" | grep -q '^ELF 64-bit.*, stripped$' || fail "the installed quellaro is not a stripped ELF executable"
"$root/usr/bin/quellaro" "$root/usr/share/doc/quellaro/examples/tune.mid" "$work/deb.txt" 1 >"$work/deb.console"
same_conversion "$work/deb.console" "$work/deb.txt" "the installed quellaro"
"$root/usr/bin/quellaro" --auto "$root/usr/share/doc/quellaro/examples/tune.mid" "$work/deb-auto.txt" >/dev/null
cmp "$work/deb-auto.txt" "$work/reference-auto.txt" || fail "the installed quellaro's --auto module differs"
"$root/usr/bin/quellaro" --version | grep -qF "$banner" || fail "the installed quellaro's --version is not $version"
man -l "$root/usr/share/man/man1/quellaro.1.gz" >"$work/man.txt" 2>"$work/man.err" \
  || { cat "$work/man.err" >&2; fail "man -l cannot read the installed man page"; }
grep -q 'Vortex Tracker II' "$work/man.txt" || fail "the man page reads empty"
grep -q "Quellaro $version" "$work/man.txt" || fail "the man page does not show version $version"
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man -l warns about the man page"; }
if [ -n "$installed_deb" ]; then
  step "dpkg -r quellaro"
  dpkg -r quellaro
  installed_deb=
  [ ! -e /usr/bin/quellaro ] || fail "/usr/bin/quellaro is still there after dpkg -r"
  [ ! -e /usr/share/doc/quellaro ] || fail "/usr/share/doc/quellaro is still there after dpkg -r"
fi

step "The Windows zip, unpacked into an empty folder"
mkdir "$work/windows"
(cd "$work/windows" && unzip -q "$source_dir/$zip")
folder=$work/windows/quellaro-${version}-win64
[ -d "$folder" ] || fail "the zip has no folder quellaro-${version}-win64"
(cd "$folder" && find . -type f | sed 's|^\./||' | sort) >"$work/zip.files"
diff <(printf '%s\n' HOW-TO-USE.txt LICENSE.txt README.txt examples/tune.mid quellaro.exe) "$work/zip.files" \
  || fail "the zip holds other files than expected"
for text in README.txt LICENSE.txt HOW-TO-USE.txt; do
  lines=$(tr -cd '\n' <"$folder/$text" | wc -c)
  crlf=$(grep -c $'\r$' "$folder/$text" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: not every line ends in CR LF"
  [ "$(tail -c 2 "$folder/$text" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$text does not end in CR LF"
done
grep -qE $'^ +quellaro\\.exe song\\.mid\r?$' "$folder/HOW-TO-USE.txt" || fail "HOW-TO-USE.txt lacks the one-song form"
grep -q 'quellaro.exe --list song.mid' "$folder/HOW-TO-USE.txt" || fail "HOW-TO-USE.txt lacks --list"
grep -qF "quellaro-${version}-web.zip" "$folder/HOW-TO-USE.txt" || fail "HOW-TO-USE.txt does not name the page's zip"
grep -q 'index.html' "$folder/HOW-TO-USE.txt" || fail "HOW-TO-USE.txt does not say how to open the page"

file -b "$folder/quellaro.exe" | grep -q '^PE32+ executable (console) x86-64' \
  || fail "quellaro.exe is not a 64-bit Windows console executable"
# Static: it imports system DLLs only, none of MinGW's runtime.
x86_64-w64-mingw32-objdump -p "$folder/quellaro.exe" | sed -n 's/^\s*DLL Name: //p' >"$work/dlls"
cat "$work/dlls"
grep -viqE '^(kernel32|msvcrt|ucrtbase|user32|advapi32|shell32|ntdll|api-ms-win-.*)\.dll$' "$work/dlls" \
  && fail "quellaro.exe needs DLLs that Windows does not have: $(tr '\n' ' ' <"$work/dlls")"
# The version resource that Explorer shows.
strings -el -n 3 "$folder/quellaro.exe" >"$work/resource"
for value in Quellaro "$version" "MIDI to Vortex Tracker II text module converter" quellaro.exe; do
  grep -qxF "$value" "$work/resource" || fail "quellaro.exe's version resource lacks \"$value\""
done

step "The zip's quellaro.exe under Wine"
wine_path=$(cd "$folder" && env -u WINEPATH wine cmd /c 'echo %PATH%' | tr -d '\r')
echo "Wine's PATH: $wine_path"
echo "$wine_path" | grep -qi mingw && fail "Wine's PATH holds a MinGW folder"
(cd "$folder" && env -u WINEPATH wine quellaro.exe 'examples\tune.mid' tune.txt 1 >"$work/wine.console")
same_conversion "$work/wine.console" "$folder/tune.txt" "quellaro.exe under Wine"
(cd "$folder" && env -u WINEPATH wine quellaro.exe --auto 'examples\tune.mid' tune-auto.txt >/dev/null)
cmp "$folder/tune-auto.txt" "$work/reference-auto.txt" || fail "quellaro.exe --auto under Wine writes another module"
(cd "$folder" && env -u WINEPATH wine quellaro.exe --version) | grep -qF "$banner" \
  || fail "quellaro.exe --version does not print version $version"

if command -v emcc >/dev/null; then
  step "The page's zip, unpacked into an empty folder"
  NODE_PATH=${NODE_PATH:-/usr/share/nodejs} cmake --workflow --preset web
  page_zip=build-web/quellaro-${version}-web.zip
  [ -f "$page_zip" ] || fail "$page_zip was not built"
  mkdir "$work/page"
  (cd "$work/page" && unzip -q "$source_dir/$page_zip")
  (cd "$work/page/quellaro-${version}-web" && find . -type f | sed 's|^\./||' | sort) >"$work/page.files"
  diff <(printf '%s\n' index.html page.css page.js quellaro.js) "$work/page.files" \
    || fail "the page's zip holds other files than expected"
fi

step "The converter alone, GoogleTest unfindable"
rm -rf build-nogtest
cmake -S . -B build-nogtest --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build build-nogtest -j4
build-nogtest/quellaro --version | grep -qF "$banner" || fail "the converter built alone does not run"
grep -qi '^GTest' build-nogtest/CMakeCache.txt && fail "the converter's build looked for GoogleTest"

step "The tests without GoogleTest: configuring fails and says why"
rm -rf build-nogtest-tests
if cmake -S . -B build-nogtest-tests -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     -DQUELLARO_GTEST_SOURCES="$work/no-googletest" >"$work/nogtest.out" 2>&1; then
  fail "the tests configured without GoogleTest"
fi
grep -q 'GoogleTest not found' "$work/nogtest.out" || { cat "$work/nogtest.out" >&2; fail "no clear message when GoogleTest is missing"; }
rm -rf build-nogtest-tests

step "Every package checked"
ls -l "$deb" "$tgz" "$zip"
