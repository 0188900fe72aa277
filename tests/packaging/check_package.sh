#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Unpacks the Debian package and finds every file where it belongs.
set -eu
package=$1
[ -f "$package" ] || { echo "no package at $package"; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$package" "$root"
status=0
for file in \
    usr/bin/wattline \
    usr/bin/wattline-cli \
    usr/bin/wattline-sim \
    usr/share/applications/io.github.wattline.Wattline.desktop \
    usr/share/metainfo/io.github.wattline.Wattline.metainfo.xml \
    usr/share/icons/hicolor/48x48/apps/io.github.wattline.Wattline.png \
    usr/share/icons/hicolor/128x128/apps/io.github.wattline.Wattline.png \
    usr/share/icons/hicolor/256x256/apps/io.github.wattline.Wattline.png \
    usr/share/icons/hicolor/scalable/apps/io.github.wattline.Wattline.svg \
    usr/lib/udev/rules.d/60-wattline.rules \
    usr/share/wattline/help/index.html \
    usr/share/man/man1/wattline.1.gz \
    usr/share/man/man1/wattline-cli.1.gz \
    usr/share/man/man1/wattline-sim.1.gz \
    usr/share/bash-completion/completions/wattline-cli \
    usr/share/doc/wattline/copyright \
    usr/share/doc/wattline/changelog.Debian.gz; do
    if [ ! -s "$root/$file" ]; then
        echo "missing: /$file"
        status=1
    fi
done
for program in wattline wattline-cli wattline-sim; do
    [ -x "$root/usr/bin/$program" ] || { echo "not executable: /usr/bin/$program"; status=1; }
done
# Every page and picture the guide refers to ships with it.
for page in $(grep -ho '\(href\|src\)="[^"#:]*"' "$root/usr/share/wattline/help/"*.html | sed 's/.*="//; s/"$//' | sort -u); do
    [ -e "$root/usr/share/wattline/help/$page" ] || { echo "guide link without its file: $page"; status=1; }
done
depends=$(dpkg-deb -f "$package" Depends)
case $depends in
    *libqt6widgets6*libudev1* | *libudev1*libqt6widgets6*) ;;
    *) echo "dependencies not worked out from the programs: $depends"; status=1 ;;
esac
desktop-file-validate "$root/usr/share/applications/io.github.wattline.Wattline.desktop" || status=1
grep -qx 'Exec=wattline --demo' "$root/usr/share/applications/io.github.wattline.Wattline.desktop" ||
    { echo "no desktop action for the simulated tester"; status=1; }
# The manual pages: found by the index, free of formatter warnings and of anything the programs
# said on standard error while help2man ran them.
for page in "$root"/usr/share/man/man1/*.1.gz; do
    lexgrog "$page" >/dev/null || { echo "no NAME section lexgrog reads: $page"; status=1; }
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "man warnings in $page: $warnings"; status=1; }
    if zcat "$page" | grep -q 'QStandardPaths\|XDG_RUNTIME_DIR not set\|^qt\.'; then
        echo "a program's stray message in $page"
        status=1
    fi
done
# What a Debian maintainer checks first: no error and no warning.
lintian --fail-on error,warning "$package" || { echo "lintian finds errors or warnings"; status=1; }
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.wattline.Wattline.metainfo.xml" || status=1
exit $status
