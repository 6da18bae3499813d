#!/bin/bash
# Runs COMMAND as root in a throwaway copy of this machine's root, for the tests that install
# the package: an overlay whose lower layer is / and whose upper layer is a tmpfs on SCRATCH,
# in mount, PID and network namespaces of its own. dpkg and apt there see the host's packages,
# but all they write (the dpkg database, /usr, /etc, /var) lands in the tmpfs, which goes with
# the namespaces when COMMAND ends, as does every process it started. /dev and /sys are the
# host's, /proc the namespace's own; /tmp, /run and /dev/shm start empty. The network is
# loopback alone, so that X displays and ports, whose abstract sockets no private /tmp keeps
# apart, never meet another run's; what the package needs must be installed already. Each
# PATH given with --bind (read-write) or --ro-bind is the host's own, at the same place.
# Usage: throwaway-root.sh SCRATCH [--bind PATH | --ro-bind PATH]... -- COMMAND [ARG...]
# Ends with 77, saying why, where no such root can be made here (not root, no mount or PID
# namespaces, no overlayfs); with COMMAND's status otherwise.
set -euo pipefail
SKIP=77
usage() {
  echo "usage: $0 SCRATCH [--bind PATH | --ro-bind PATH]... -- COMMAND [ARG...]" >&2
  exit 2
}
[ $# -ge 3 ] || usage
inside=no
if [ "$1" = --inside ]; then
  inside=yes
  shift
fi
scratch=$1
shift
binds=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case $1 in
  --bind | --ro-bind) [ $# -ge 2 ] || usage; binds+=("$1" "$(readlink -f "$2")"); shift 2 ;;
  *) usage ;;
  esac
done
[ $# -ge 2 ] || usage
shift

if [ "$inside" = no ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "throwaway-root: not root, cannot install a package even in a throwaway root: skipped"
    exit "$SKIP"
  fi
  if ! why=$(unshare --mount --propagation private --pid --net --fork --kill-child true 2>&1); then
    # In a chroot whose / is a plain folder, not a mount point, / cannot be made private.
    echo "throwaway-root: no private mount, PID and network namespaces here for a throwaway root" \
      "(${why:-unshare failed}; in a chroot, / must be a mount point): skipped"
    exit "$SKIP"
  fi
  mkdir -p "$scratch"
  # Private propagation: nothing mounted in there shows on the host, nor lingers.
  exec unshare --mount --propagation private --pid --net --fork --kill-child -- \
    "$0" --inside "$scratch" "${binds[@]}" -- "$@"
fi

# In the namespaces, as their first process.
ip link set lo up
root=$scratch/root layers=$scratch/layers
mkdir -p "$root" "$layers"
mount -t tmpfs -o mode=755 tmpfs "$layers"
mkdir "$layers/upper" "$layers/work"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" \
  "$root" 2>"$layers/mount.log"; then
  echo "throwaway-root: cannot lay an overlay over / here ($(cat "$layers/mount.log")): skipped"
  exit "$SKIP"
fi
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
mkdir -m 1777 "$root/run/lock"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
for ((i = 0; i < ${#binds[@]}; i += 2)); do
  path=${binds[i + 1]}
  if [ -d "$path" ]; then mkdir -p "$root$path"; else
    mkdir -p "$root$(dirname "$path")" && : >"$root$path"
  fi
  mount --bind "$path" "$root$path"
  [ "${binds[i]}" = --bind ] || mount -o remount,bind,ro "$root$path"
done
# A shell between, so that the namespace's first process stays and reaps what COMMAND leaves.
status=0
chroot "$root" "$@" || status=$?
exit "$status"
