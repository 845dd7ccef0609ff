#!/usr/bin/env bash
# The fleet of scripts/e2e-root fleet: three hosts that take SSH logins as root with the fleet's key,
# each its own machine (host name, machine-id, SSH host key), booted, with the python3 that Ansible
# modules need; FLEET_PIDS are the hosts' PIDs in the order of FLEET_NAMES.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"

read -ra hosts <<< "$FLEET_HOSTS"
read -ra names <<< "$FLEET_NAMES"
read -ra pids <<< "$FLEET_PIDS"

# on HOST CMD: a command on HOST over SSH.
on() {
  timeout -k 5 60 ssh -i "$FLEET_KEY" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o BatchMode=yes -o LogLevel=ERROR "root@$1" "$2"
}

check "three hosts" 3 "${#hosts[@]}"
declare -A machine_ids=() host_keys=()
for i in "${!hosts[@]}"; do
  h=${hosts[i]}
  check "$h: host name" "${names[i]}" "$(on "$h" hostname)"
  check "$h: PID ${pids[i]} is the same host" "${names[i]}" "$(E2E_PID=${pids[i]} "$E2E_ROOT" exec hostname)"
  id=$(on "$h" 'cat /etc/machine-id')
  [[ $id =~ ^[0-9a-f]{32}$ ]] && ok "$h: machine-id $id" || not_ok "$h: machine-id" "actual: $id"
  machine_ids[$id]=$h
  key=$(ssh-keyscan -t ed25519 "$h" 2>/dev/null | awk '{ print $3 }')
  [ -n "$key" ] && ok "$h: SSH host key" || not_ok "$h: SSH host key" "ssh-keyscan found none"
  host_keys[$key]=$h
  state=$(on "$h" 'systemctl is-system-running')
  case $state in running|degraded) ok "$h: system $state" ;; *) not_ok "$h: system state" "actual: $state" ;; esac
  check "$h: python3" 3 "$(on "$h" 'python3 -c "import sys; print(sys.version_info[0])"')"
done
check "machine-ids differ" 3 "${#machine_ids[@]}"
check "SSH host keys differ" 3 "${#host_keys[@]}"
finish
