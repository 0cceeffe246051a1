#!/usr/bin/env bash
# The Debian packages that building, testing and packaging need, in one list
# for the Makefile and .ci/run.
#
#   tools/build_deps.sh --check   GROUP...  exit 1 naming the apt-get line when some are missing
#   tools/build_deps.sh --install GROUP...  as root: apt-get install what is missing;
#                                           otherwise as --check
#   tools/build_deps.sh --missing GROUP...  print the missing packages, one line
#   tools/build_deps.sh --list    GROUP...  print every package of the groups
#
# GROUP: build (the programs and the demo), test (GoogleTest), deb (make deb),
# interop (the servers, clients and the mailer of testing/interop; without
# them those tests skip), browser (headless Chromium for the test of export's pages;
# without it that test skips).
# QUILLON_SKIP_DEPS=1 skips --check and --install (a machine without apt whose
# tools came from elsewhere).
set -euo pipefail

# package  probe: a command on PATH, a file that the package installs, or the
# package itself installed (for files whose folder depends on the machine)
packages_build=(
  "cmake          cmd:cmake"
  "g++            cmd:g++"
  "make           cmd:make"
  "libarchive-dev file:/usr/include/archive.h"
  "nettle-dev     file:/usr/include/nettle/sha2.h"
  "pkg-config     cmd:pkg-config"
)
packages_test=(
  "libgtest-dev   file:/usr/include/gtest/gtest.h"
  "libgmock-dev   file:/usr/include/gmock/gmock.h"
  "python3-html5lib file:/usr/lib/python3/dist-packages/html5lib/__init__.py"
)
packages_deb=(
  "dpkg-dev       cmd:dpkg-shlibdeps"
  "file           cmd:file"
)
packages_interop=(
  "samba             file:/usr/sbin/smbd"
  "python3-impacket  pkg:python3-impacket"
  "nfs-ganesha       file:/usr/bin/ganesha.nfsd"
  "nfs-ganesha-vfs   pkg:nfs-ganesha-vfs"
  "libnfs-dev        file:/usr/include/nfsc/libnfs.h"
  "binkd             file:/usr/sbin/binkd"
)
packages_browser=(
  "chromium          cmd:chromium"
  "chromium-driver   cmd:chromedriver"
  "python3-selenium  file:/usr/lib/python3/dist-packages/selenium/__init__.py"
)

usage() {
  echo "usage: $0 --check|--install|--missing|--list GROUP... (build, test, deb, interop, browser)" >&2
  exit 2
}

present() {
  case $1 in
    cmd:*) command -v "${1#cmd:}" >/dev/null 2>&1 ;;
    file:*) [ -e "${1#file:}" ] ;;
    pkg:*) dpkg-query -W -f='${Status}' "${1#pkg:}" 2>/dev/null | grep -q 'install ok installed' ;;
    *) return 1 ;;
  esac
}

[ $# -ge 2 ] || usage
mode=$1
shift
all=()
missing=()
for group in "$@"; do
  case $group in
    build) entries=("${packages_build[@]}") ;;
    test) entries=("${packages_test[@]}") ;;
    deb) entries=("${packages_deb[@]}") ;;
    interop) entries=("${packages_interop[@]}") ;;
    browser) entries=("${packages_browser[@]}") ;;
    *) usage ;;
  esac
  for entry in "${entries[@]}"; do
    read -r pkg probe <<<"$entry"
    case " ${all[*]} " in *" $pkg "*) continue ;; esac
    all+=("$pkg")
    present "$probe" || missing+=("$pkg")
  done
done

case $mode in
  --list)
    echo "${all[*]}"
    exit 0
    ;;
  --missing)
    echo "${missing[*]}"
    exit 0
    ;;
  --check | --install) ;;
  *) usage ;;
esac

[ ${#missing[@]} -eq 0 ] && exit 0
[ "${QUILLON_SKIP_DEPS:-}" = 1 ] && exit 0

line="apt-get install -y ${missing[*]}"
if [ "$mode" = --install ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing the missing packages: $line" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # dpkg's progress lines go to stdout; errors stay on stderr.
  # shellcheck disable=SC2086
  apt-get install -y -qq -o Dpkg::Use-Pty=0 ${missing[*]} >/dev/null
  echo "Installed: ${missing[*]}" >&2
  exit 0
fi
# With apt-get update first: a fresh image has empty package lists, and the
# install alone would find none of the packages.
{
  echo "Missing packages: ${missing[*]}"
  echo "Install them as root, then run make again:"
  echo "  apt-get update && $line"
} >&2
exit 1
