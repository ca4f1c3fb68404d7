#!/usr/bin/env bash
# The cluster test: makes two machines sharing a GlusterFS volume
# (gluster_machines.sh), runs the test program against them, and takes
# everything down again whatever happens. Skipped (77) with one line where
# the machine is not root or GlusterFS is not installed.
# Usage: cluster_test.sh TEST_PROGRAM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1

if [ "$(id -u)" -ne 0 ]; then
  echo "cluster test skipped: needs root for its namespaces and mounts"
  exit 77
fi
for command in glusterd gluster mount.glusterfs nsenter unshare ip; do
  if ! command -v "$command" >/dev/null; then
    echo "cluster test skipped: no $command (scripts/test.sh --cluster installs GlusterFS)"
    exit 77
  fi
done

dir=$(mktemp -d /tmp/mossgate-cluster.XXXXXX)
cleanup() {
  "$here/gluster_machines.sh" down "$dir" || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Held only here: should this script be killed outright, its closing ends
# every process of the machines' namespaces.
mkfifo "$dir/lifeline"
exec 9<>"$dir/lifeline"
"$here/gluster_machines.sh" up "$dir" 9>&-
MOSSGATE_CLUSTER_ENV="$dir/env" "$program" 9>&-
