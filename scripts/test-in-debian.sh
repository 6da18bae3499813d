#!/usr/bin/env bash
# Runs ./scripts/test.sh on the current commit in a fresh, minimal Debian of the given release,
# as on a new machine: a debootstrap minbase root (plus git, ca-certificates and sudo) from
# this machine's Debian mirror, which test.sh then fills with what it needs. Arguments after
# the release go to test.sh. With --package, makes the Debian packages there instead, as the
# archive would, with build-essential and the Build-Depends alone (scripts/package.sh), and
# runs their autopkgtests (debian/tests) against them with autopkgtest's null runner: the
# root is the testbed. The root is removed however this ends; the exit status is the tests'.
# Needs root (through sudo otherwise) and debootstrap, which it installs if missing. Only
# committed work is tested.
# Usage: test-in-debian.sh [--package] bookworm|trixie [CTEST-ARGUMENT...]
set -euo pipefail
arguments=("$@")
package=no
if [ "${1:-}" = --package ]; then
  package=yes
  shift
fi
if [ $# -lt 1 ] || [[ "$1" != bookworm && "$1" != trixie ]]; then
  echo "usage: $0 [--package] bookworm|trixie [CTEST-ARGUMENT...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  kept=CI,http_proxy,https_proxy,no_proxy,HTTP_PROXY,HTTPS_PROXY,NO_PROXY
  exec sudo --preserve-env="$kept,CMAKE_BUILD_PARALLEL_LEVEL,CTEST_PARALLEL_LEVEL" "$0" "${arguments[@]}"
fi
release=$1
shift
repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse HEAD)

if ! command -v debootstrap >/dev/null 2>&1; then
  echo "Installing: debootstrap" >&2
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends debootstrap >&2
fi

# This machine's Debian mirror (deb822 sources first, then the one-line format), not its
# security archive; Debian's own redirector where none is found.
mirror=$(
  {
    sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | tr ' ' '\n'
    sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
  } | grep -E '^(https?|file):.*/debian/?$' | head -n1 || true
)
mirror=${mirror:-http://deb.debian.org/debian}

root=
mounted=()
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  local status=$? i pid link
  trap '' INT TERM HUP
  if [ -n "$root" ]; then
    # Whatever the tests left running in the root holds its mounts busy.
    for pid in /proc/[0-9]*; do
      link=$(readlink "$pid/root" 2>/dev/null) || continue
      if [ "$link" = "$root" ]; then kill -KILL "${pid#/proc/}" 2>/dev/null || true; fi
    done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true
    done
    # Never remove through a mount that is still there: /dev and /proc are this machine's.
    if grep -q " ${root}[/ ]" /proc/self/mounts; then
      echo "test-in-debian: $root still has mounts; left in place" >&2
    else
      rm -rf --one-file-system -- "$root"
    fi
    rm -f -- "$root.log"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

root=$(mktemp -d "${TMPDIR:-/var/tmp}/twoforms-$release.XXXXXX")
chmod 755 "$root"
log=$root.log
start=$SECONDS
echo "== A minimal Debian $release in $root, from $mirror" >&2
if ! debootstrap --variant=minbase --include=git,ca-certificates,sudo "$release" "$root" \
  "$mirror" >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "test-in-debian: debootstrap failed" >&2
  exit 1
fi
echo "== Made in $((SECONDS - start)) s" >&2

# What lets this machine reach the package registries, the root needs too: its name servers,
# local certificate authorities, npm's configuration, apt's proxy.
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
local_cas=
if [ -d /usr/local/share/ca-certificates ] &&
  [ -n "$(find /usr/local/share/ca-certificates -name '*.crt' -print -quit)" ]; then
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null 2>&1
  local_cas=1
fi
for npmrc in /etc/npmrc /usr/etc/npmrc; do
  if [ -f "$npmrc" ]; then
    mkdir -p "$root$(dirname "$npmrc")"
    cp "$npmrc" "$root$npmrc"
  fi
done
apt-config dump 2>/dev/null | grep -E '^Acquire::[a-z]+::Proxy' >"$root/etc/apt/apt.conf.d/01proxy" ||
  rm -f "$root/etc/apt/apt.conf.d/01proxy"

git clone -q --no-hardlinks "$repo" "$root/project"
git -C "$root/project" checkout -q --detach "$commit"

# The root a mount point of its own: the install test's throwaway root needs a / that mount
# namespaces can make private, which a plain folder is not.
mount --bind "$root" "$root"
mounted+=("$root")
mount --make-private "$root"
for dir in proc sys dev dev/pts; do
  mount --bind "/$dir" "$root/$dir"
  mounted+=("$root/$dir")
  mount --make-private "$root/$dir"
done
# A shared-memory folder of the root's own (the browser uses it).
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
mounted+=("$root/dev/shm")

environment=(HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 TERM=dumb
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for name in CI http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY \
  CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
  [ -z "${!name:-}" ] || environment+=("$name=${!name}")
done
# Node.js trusts its own list of authorities, not the system's, unless told.
[ -z "$local_cas" ] || environment+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)

status=0
if [ "$package" = no ]; then
  echo "== ./scripts/test.sh${*:+ $*} on Debian $release, commit $commit" >&2
  env -i "${environment[@]}" chroot "$root" /bin/bash -c 'cd /project && exec ./scripts/test.sh "$@"' \
    test.sh "$@" || status=$?
  echo "== Debian $release: test.sh ended with status $status after $((SECONDS - start)) s" >&2
  exit "$status"
fi

echo "== The packages of commit $commit, built and tested on Debian $release" >&2
# shellcheck disable=SC2016 # expanded in the root
env -i "${environment[@]}" chroot "$root" /bin/bash -c '
  set -eu
  start=$SECONDS
  took() { echo "== $1: $((SECONDS - start)) s" >&2; start=$SECONDS; }
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get install -y -qq --no-install-recommends build-essential >/dev/null
  took "Installing build-essential"
  # Whatever else the build needs, package.sh has apt-get build-dep read from debian/control.
  cd /project && ./scripts/package.sh /var/tmp/package >/var/tmp/package.log 2>&1 ||
    { tail -n 60 /var/tmp/package.log >&2; echo "package.sh failed" >&2; exit 1; }
  took "Building the packages with build-essential and the Build-Depends alone"
  apt-get install -y -qq --no-install-recommends autopkgtest >/dev/null
  # Any test skipped fails too: all of them can run here.
  cd /var/tmp && status=0
  autopkgtest --summary-file=summary package/*.changes -- null >autopkgtest.log 2>&1 || status=$?
  [ "$status" -eq 0 ] || tail -n 150 autopkgtest.log >&2
  cat summary >&2
  took "Their autopkgtests"
  exit "$status"
' || status=$?
echo "== Debian $release: the packages' build and autopkgtests ended with status $status after" \
  "$((SECONDS - start)) s" >&2
exit "$status"
