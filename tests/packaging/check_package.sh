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
    usr/share/bash-completion/completions/wattline-cli; do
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
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.wattline.Wattline.metainfo.xml" || status=1
exit $status
