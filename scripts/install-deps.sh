#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# With --door, only those that build and run the door itself; with --fuzz,
# also clang for the fuzz targets.
set -euo pipefail
# zlib1g-dev: its archive lets a Release build link libtelnet in, as the
# package's lintian overrides expect.
packages=(cmake gcc g++ make pkg-config libncurses-dev libtelnet-dev zlib1g-dev)
if [ "${1:-}" != "--door" ]; then
  # git lists the files scripts/check-format.sh checks; systemd and logrotate
  # check the units and the log rotation; cpack needs file for the Depends line.
  packages+=(git libgtest-dev libgmock-dev libvterm-dev telnet tmux socat python3 python3-pyte valgrind clang-format
             groff-base dpkg-dev lintian chromium chromium-driver python3-selenium systemd logrotate file)
fi
if [ "${1:-}" = "--fuzz" ]; then packages+=(clang libclang-rt-14-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
