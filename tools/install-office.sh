#!/bin/sh
# Installs what the rendering test of the example report needs: LibreOffice
# Calc without its desktop front-end (to open the .xlsx and export a PDF),
# poppler-utils (pdftotext) and one font family so the PDF carries real text.
# Installs only what is missing; fails loudly when a package cannot be had.
set -eu

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"

PACKAGES="libreoffice-calc-nogui poppler-utils fonts-dejavu-core"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    $SUDO apt-get update
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
command -v soffice >/dev/null
command -v pdftotext >/dev/null
