#!/usr/bin/env bash
# Two "machines" sharing one GlusterFS volume, on this host: a server with
# glusterd and one brick, and two clients that mount the volume, each in a
# network, mount and pid namespace of its own, joined by veth pairs.
#   gluster_machines.sh up DIR    makes them; DIR/env then names them
#   gluster_machines.sh down DIR  takes all of it down again (also half made)
# DIR/lifeline is a FIFO that the caller holds open for writing (and no one
# else): each namespace's first process reads it and ends when the caller
# does, however it ends, and with it every process of its namespace.
# In DIR/env: SERVER, MACHINE_A, MACHINE_B (the pid of each namespace's first
# process, for nsenter -t PID -m -p -n), MOUNT (where both clients mount the
# volume, the same path on each) and BRICK (the server's directory of it).
set -euo pipefail

command=$1
dir=$2
# Names of this run's own: interfaces and network namespaces.
tag=mgc$(basename "$dir" | tr -dc '0-9a-zA-Z' | tail -c 6)
volume=mossgate
mount_options=direct-io-mode=enable,attribute-timeout=0,entry-timeout=0,negative-timeout=0

# Runs a command in a machine's namespaces.
on() {
  local pid=$1
  shift
  nsenter -t "$pid" -m -p -n -- "$@"
}

# Starts a namespace's first process (it lives until it is killed or the
# lifeline is closed, and with it everything in its pid namespace) in network
# namespace $1; echoes its pid.
start_machine() {
  local netns=$1
  ip netns exec "$netns" unshare --mount --pid --fork --mount-proc --propagation private \
    cat <"$dir/lifeline" >/dev/null 2>&1 &
  local unshare_pid=$! child=""
  for _ in $(seq 100); do
    child=$(cat "/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null || true)
    child=${child%% *}
    [ -n "$child" ] && break
    # The fork is a matter of milliseconds; this only bounds the wait.
    sleep 0.05
  done
  [ -n "$child" ] || { echo "no namespace for $netns" >&2; return 1; }
  echo "$child"
}

# State and logs of GlusterFS kept in DIR, never the host's own.
private_state() {
  local pid=$1 name=$2
  mkdir -p "$dir/$name/lib" "$dir/$name/run" "$dir/$name/log"
  on "$pid" mount --bind "$dir/$name/lib" /var/lib/glusterd
  on "$pid" mount -t tmpfs tmpfs /run
  on "$pid" mkdir -p /run/gluster
  on "$pid" mount --bind "$dir/$name/run" /run/gluster
  on "$pid" mount --bind "$dir/$name/log" /var/log/glusterfs
}

up() {
  mkdir -p "$dir"
  : >"$dir/env"
  ip netns add "${tag}s"
  echo "NETNS=\"${tag}s ${tag}a ${tag}b\"" >>"$dir/env"
  local server
  server=$(start_machine "${tag}s")
  echo "SERVER=$server" >>"$dir/env"
  ip netns exec "${tag}s" ip link set lo up
  local n=1 side pid
  for side in a b; do
    ip netns add "$tag$side"
    pid=$(start_machine "$tag$side")
    echo "MACHINE_${side^^}=$pid" >>"$dir/env"
    ip link add "${tag}$side" type veth peer name "${tag}${side}s"
    ip link set "${tag}$side" netns "$tag$side"
    ip link set "${tag}${side}s" netns "${tag}s"
    ip netns exec "${tag}s" ip addr add "10.213.$n.1/24" dev "${tag}${side}s"
    ip netns exec "${tag}s" ip link set "${tag}${side}s" up
    ip netns exec "$tag$side" ip link set lo up
    ip netns exec "$tag$side" ip addr add "10.213.$n.2/24" dev "${tag}$side"
    ip netns exec "$tag$side" ip link set "${tag}$side" up
    ip netns exec "$tag$side" ip route add default via "10.213.$n.1"
    n=$((n + 1))
  done

  private_state "$server" server
  on "$server" glusterd --no-daemon --log-file="$dir/server/log/glusterd.log" </dev/null \
    >/dev/null 2>&1 &
  # glusterd answers once it listens.
  for _ in $(seq 200); do
    on "$server" gluster --mode=script peer status >/dev/null 2>&1 && break
    sleep 0.05
  done
  mkdir -p "$dir/brick"
  echo "BRICK=$dir/brick" >>"$dir/env"
  on "$server" gluster --mode=script volume create "$volume" "10.213.1.1:$dir/brick" force >/dev/null
  local option
  for option in performance.quick-read performance.open-behind performance.stat-prefetch; do
    on "$server" gluster --mode=script volume set "$volume" "$option" off >/dev/null
  done
  on "$server" gluster --mode=script volume start "$volume" >/dev/null

  mkdir -p "$dir/mount"
  echo "MOUNT=$dir/mount" >>"$dir/env"
  for side in a b; do
    pid=$(sed -n "s/^MACHINE_${side^^}=//p" "$dir/env")
    private_state "$pid" "client-$side"
    on "$pid" mount -t glusterfs -o "$mount_options" "10.213.1.1:/$volume" "$dir/mount"
  done
}

down() {
  [ -f "$dir/env" ] || return 0
  # shellcheck disable=SC1091
  . "$dir/env"
  local pid
  for pid in ${MACHINE_A:-} ${MACHINE_B:-}; do
    on "$pid" umount -l "$dir/mount" 2>/dev/null || true
  done
  # Killing a pid namespace's first process ends every process in it: the
  # clients, the brick and glusterd.
  for pid in ${MACHINE_A:-} ${MACHINE_B:-} ${SERVER:-}; do
    kill -9 "$pid" 2>/dev/null || true
  done
  local netns
  for netns in ${NETNS:-}; do
    ip netns del "$netns" 2>/dev/null || true
  done
  rm -f "$dir/env"
}

case "$command" in
  up) up ;;
  down) down ;;
  *)
    echo "usage: gluster_machines.sh up|down DIR" >&2
    exit 2
    ;;
esac
