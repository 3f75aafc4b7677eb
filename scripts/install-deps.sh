#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again: present packages are skipped.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  # Debian packages (cpack -G DEB and the install test): dpkg-shlibdeps, and file, which CPack calls
  dpkg-dev file
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # SDK and camera layer
  libsimpleini-dev libicu-dev libpng-dev libjpeg62-turbo-dev
  # independent point-cloud reader for the file tests
  pcl-tools
  # desktop application and its widget library; Xvfb runs their tests without a screen
  qtbase5-dev qttools5-dev-tools libqt5opengl5-dev libgoogle-glog-dev libqcustomplot-dev
  libvtk9-qt-dev fonts-wqy-microhei xvfb xauth
  # .NET binding: C# compiler and runtime
  mono-mcs mono-runtime
  # a decimal-comma locale for the tests that files keep the C notation (see comma_locale below)
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The file tests switch the process to a locale with a decimal comma and fail where none exists. It is
# generated through /etc/locale.gen, so that a later locale-gen keeps it.
comma_locale=de_DE.UTF-8
if ! locale -a 2>/dev/null | grep -ix 'de_DE\.utf-\?8' >/dev/null; then
  echo "install-deps: generating the locale $comma_locale"
  if grep -q "^# *$comma_locale UTF-8" /etc/locale.gen; then
    $SUDO sed -i "s/^# *$comma_locale UTF-8/$comma_locale UTF-8/" /etc/locale.gen
  elif ! grep -q "^$comma_locale UTF-8" /etc/locale.gen; then
    echo "$comma_locale UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
