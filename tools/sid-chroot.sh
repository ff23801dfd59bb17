#!/bin/sh
# The Debian sid chroot in which vellox is built and tested on CPython 3.14
# and 3.15: Debian packages these interpreters only in sid, whose binaries
# need sid's C library, so they run in a sid system of their own.
#
#   tools/sid-chroot.sh ensure        makes the chroot once (debootstrap, then
#                                     the interpreters and compilers), reuses it
#   tools/sid-chroot.sh run CMD ...   runs CMD in the chroot, in /vellox, which
#                                     is this source tree
#   tools/sid-chroot.sh info          the versions of what the chroot holds
#
# The chroot lives in /opt/vellox-sid (VELLOX_SID_ROOT replaces it) and holds
# python3.14 and python3.15 with their -dev and -venv packages, sid's newest
# g++, its clang (and clang-include-cleaner), CMake, Ninja and the libraries vellox links against. It is
# made once and kept, like the interpreters in /opt/vellox-python; when
# VELLOX_SID_PACKAGES grows, the next `ensure` installs what is missing.
#
# Each `run` happens in a mount namespace of its own (unshare): /proc, /dev and
# the source tree are mounted for that run only and unmounted when it ends, so
# runs may go on side by side and nothing stays mounted on the host. Commands
# run under `env -i`, so none of the host's settings (pip's index and find-links,
# compiler flags) leak in; pip gets the host's CA bundle through PIP_CERT.
# Must run as root.
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
ROOT="${VELLOX_SID_ROOT:-/opt/vellox-sid}"
MIRROR="${VELLOX_SID_MIRROR:-http://deb.debian.org/debian}"
# what the builds and tests need; the compilers are added by `ensure`
PACKAGES="${VELLOX_SID_PACKAGES:-python3.14 python3.14-dev python3.14-venv python3.15 python3.15-dev python3.15-venv
  clang clang-tools cmake ninja-build pkg-config make libpcre2-dev zlib1g-dev libexpat1-dev ca-certificates}"
# the snapshot of the archive is frozen: its Release files are past their
# Valid-Until date
APT_OPTS="-o Acquire::Check-Valid-Until=false -o APT::Install-Recommends=false -o Dpkg::Use-Pty=0"

[ "$(id -u)" = 0 ] || { echo "$0: must run as root" >&2; exit 1; }

# Copies what the chroot takes from the host at each use: name resolution and
# the CA bundle that pip is given. Each file is replaced whole (a rename), as
# another run may be reading it.
put() {
    [ -f "$1" ] || return 0
    cp -L "$1" "$2.$$" && mv -f "$2.$$" "$2"
}
refresh_host_files() {
    mkdir -p "$ROOT/etc/vellox"
    put /etc/resolv.conf "$ROOT/etc/resolv.conf"
    put /etc/hosts "$ROOT/etc/hosts"
    for ca in /etc/ssl/certs/ca-certificates.crt /etc/pki/tls/certs/ca-bundle.crt; do
        if [ -f "$ca" ]; then put "$ca" "$ROOT/etc/vellox/host-ca.crt"; break; fi
    done
}

# Runs "$@" in the chroot with /proc and /dev mounted, and the source tree at
# /vellox, in a private mount namespace; the trap unmounts them again.
run_in() {
    mkdir -p "$ROOT/vellox"
    refresh_host_files
    unshare --mount --propagation private -- /bin/sh -eu -c '
root="$1"; src="$2"; shift 2
cleanup() {
    umount "$root/vellox" 2>/dev/null || true
    umount -R "$root/dev" 2>/dev/null || umount -l "$root/dev" 2>/dev/null || true
    umount "$root/proc" 2>/dev/null || umount -l "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT
trap "exit 130" INT TERM
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --bind "$src" "$root/vellox"
rc=0
chroot "$root" /usr/bin/env -i \
    HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    PIP_CERT=/etc/vellox/host-ca.crt PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_DEFAULT_TIMEOUT=180 \
    DEBIAN_FRONTEND=noninteractive \
    /bin/sh -c "cd /vellox && exec \"\$@\"" sh "$@" || rc=$?
exit $rc
' sh "$ROOT" "$here" "$@"
}

# Installs Debian packages on the host. apt lists and package cache of their
# own keep this apt clear of the locks of another one run at the same time
# (tools/setup.sh); dpkg itself is shared, hence the lock file around it.
host_install() {
    state=/var/lib/vellox-apt
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
    opts="-o Dir::State::Lists=$state/lists -o Dir::Cache=$state/cache $APT_OPTS"
    echo "installing $* on the host" >&2
    flock /tmp/vellox-apt.lock sh -c "apt-get $opts update &&
        DEBIAN_FRONTEND=noninteractive apt-get $opts install -y $*" >&2
}

ready() {
    [ -f "$ROOT/etc/vellox/ready" ] && [ "$(cat "$ROOT/etc/vellox/ready")" = "$(echo $PACKAGES)" ]
}

ensure() {
    ready && return 0
    mkdir -p "$(dirname "$ROOT")"
    # one maker at a time; a second caller waits, then reuses the chroot
    exec 9>"$ROOT.lock"
    flock 9
    ready && return 0
    start=$(date +%s)
    if [ ! -x "$ROOT/usr/bin/apt-get" ] || [ ! -f "$ROOT/etc/vellox/debootstrapped" ]; then
        command -v debootstrap >/dev/null || host_install debootstrap
        # a half-made chroot is made anew; never remove one that has anything
        # mounted in it (the source tree may be)
        if grep -q " $ROOT/" /proc/mounts; then
            echo "$0: something is mounted under $ROOT; not removing it" >&2; exit 1
        fi
        rm -rf "$ROOT"
        echo "making the sid chroot in $ROOT (debootstrap)" >&2
        debootstrap --variant=minbase --components=main sid "$ROOT" "$MIRROR" >&2 ||
            { echo "$0: debootstrap failed; see $ROOT/debootstrap/debootstrap.log" >&2; exit 1; }
        mkdir -p "$ROOT/etc/vellox"
        cat >"$ROOT/etc/apt/apt.conf.d/90vellox" <<'CONF'
Acquire::Check-Valid-Until "false";
APT::Install-Recommends "false";
Dpkg::Use-Pty "0";
CONF
        # no manual pages or translations: they only cost time to unpack
        cat >"$ROOT/etc/dpkg/dpkg.cfg.d/90vellox" <<'CONF'
path-exclude=/usr/share/man/*
path-exclude=/usr/share/locale/*
path-exclude=/usr/share/doc/*
path-include=/usr/share/doc/*/copyright
CONF
        touch "$ROOT/etc/vellox/debootstrapped"
        echo "debootstrap done in $(( $(date +%s) - start )) s" >&2
    fi
    run_in apt-get $APT_OPTS update >&2
    # sid's newest g++ (g++-N with the highest N that sid has)
    gxx="$(run_in apt-cache pkgnames g++- | grep -E '^g\+\+-[0-9]+$' | sort -t- -k2 -n | tail -n 1)"
    [ -n "$gxx" ] || gxx=g++
    run_in apt-get $APT_OPTS install -y $PACKAGES "$gxx" >&2
    echo "${gxx#g++-}" >"$ROOT/etc/vellox/gcc-version"
    echo $PACKAGES >"$ROOT/etc/vellox/ready"
    echo "sid chroot ready in $(( $(date +%s) - start )) s: $(info)" >&2
}

# The compilers and interpreters of the chroot, one line.
info() {
    gv="$(cat "$ROOT/etc/vellox/gcc-version")"
    run_in /bin/sh -c "
        echo \"g++-$gv \$(g++-$gv -dumpfullversion)\"; clang++ --version | head -n 1
        python3.14 -c 'import platform; print(\"CPython\", platform.python_version())'
        python3.15 -c 'import platform; print(\"CPython\", platform.python_version())'
        dpkg-query -W -f='glibc \${Version}\n' libc6" | paste -sd ';' | sed 's/;/; /g'
}

cmd="${1:-}"; shift || true
case "$cmd" in
    ensure) ensure ;;
    run) ensure; run_in "$@" ;;
    info) ensure; info ;;
    *) echo "usage: $0 ensure | run CMD ... | info" >&2; exit 2 ;;
esac
