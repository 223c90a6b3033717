#!/bin/sh
# Installs the Debian packages the build needs, when some are missing.
# As root it runs apt-get; otherwise it prints the command to run and fails.
# Usage: install-deps.sh [base|windows|fuzz]...
set -eu
# kvrscan writes JPEG with libjpeg-turbo and PDF with qpdf's library; its
# tests read the files back with qpdf, poppler's pdfinfo and pdfimages,
# djpeg and pngcheck. None of these pulls a SANE package, with or without
# recommends.
packages="build-essential cmake pkg-config libusb-1.0-0-dev libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libtiff-dev umockdev libumockdev-dev libjpeg62-turbo-dev libqpdf-dev qpdf poppler-utils libjpeg-turbo-progs pngcheck"
for extra in "$@"; do
  case "$extra" in
    base) ;;
    windows) packages="$packages g++-mingw-w64-x86-64-posix wine wine64" ;;
    fuzz) packages="$packages clang libclang-rt-14-dev" ;;
    *) echo "install-deps.sh: unknown group '$extra'" >&2; exit 2 ;;
  esac
done
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages:$missing" >&2
  echo "Install them with:  sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# With recommends: wine is tested with the libraries it recommends.
apt-get install -y -qq $missing
