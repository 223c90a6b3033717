#!/bin/sh
# Installs the Debian packages the build needs, when some are missing.
# As root it runs apt-get; otherwise it prints the command to run and fails.
# Usage: install-deps.sh [base|windows|fuzz|bench]...
set -eu
# kvrscan writes JPEG with libjpeg-turbo and PDF with qpdf's library; its
# tests read the files back with qpdf, poppler's pdfinfo and pdfimages,
# djpeg and pngcheck. None of these pulls a SANE package, with or without
# recommends.
packages="build-essential cmake pkg-config libusb-1.0-0-dev libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libtiff-dev umockdev libumockdev-dev libjpeg62-turbo-dev libqpdf-dev qpdf poppler-utils libjpeg-turbo-progs pngcheck"
# The document library: OCR with Tesseract (English and German data; the
# tests draw their text pages with DejaVu), item finding and deskew with
# leptonica, PDF/A's output intent from lcms2 and the free sRGB profile.
# FreeType draws the sample page with text (and the OCR tests' pages) from
# DejaVu; zlib compresses the PDF's page images.
packages="$packages libtesseract-dev tesseract-ocr-eng tesseract-ocr-deu libleptonica-dev liblcms2-dev icc-profiles-free fonts-dejavu-core libfreetype-dev zlib1g-dev"
# kvrscand: HTTP with libmicrohttpd, XML with pugixml, mDNS with avahi; its
# tests talk to it with curl and xmllint, browse with avahi-utils and load
# the web page in headless Chromium.
packages="$packages libmicrohttpd-dev libpugixml-dev libavahi-client-dev avahi-daemon avahi-utils curl libxml2-utils chromium"
# Installed without recommends: only the eSCL network client, no scanner
# driver and no libsane1 (checked below).
norecommends="sane-airscan"
for extra in "$@"; do
  case "$extra" in
    base) ;;
    windows) packages="$packages g++-mingw-w64-x86-64-posix wine wine64" ;;
    fuzz) packages="$packages clang libclang-rt-14-dev clang-tidy" ;;
    bench) norecommends="$norecommends ocrmypdf" ;;
    *) echo "install-deps.sh: unknown group '$extra'" >&2; exit 2 ;;
  esac
done
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=""
for p in $packages; do installed "$p" || missing="$missing $p"; done
bare=""
for p in $norecommends; do installed "$p" || bare="$bare $p"; done
[ -z "$missing$bare" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages:$missing$bare" >&2
  [ -z "$missing" ] || echo "Install them with:  sudo apt-get update && sudo apt-get install -y$missing" >&2
  [ -z "$bare" ] || echo "and:  sudo apt-get install -y --no-install-recommends$bare" >&2
  exit 1
fi
echo "Installing:$missing$bare"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# With recommends: wine is tested with the libraries it recommends.
[ -z "$missing" ] || apt-get install -y -qq $missing
[ -z "$bare" ] || apt-get install -y -qq --no-install-recommends $bare
# No package here may bring an existing scanner driver.
for p in libsane1 libsane-common sane-utils; do
  if installed "$p"; then echo "install-deps.sh: $p is installed; it must not be" >&2; exit 1; fi
done
