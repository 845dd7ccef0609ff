#!/usr/bin/env bash
# The Ansible collection against three real systemd hosts with firewalld, over SSH: the README's
# playbook adds two nodes on every host at once, a second run changes nothing, then it removes
# them. After each step every host's real state is read back with the real tools.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/lib/collection.sh"

# The nodes come from the inventory, as the README shows it.
mkdir -p "$FLEET_DIR/group_vars"
cat > "$FLEET_DIR/group_vars/datamovers.yml" <<'NODES'
datamover_nodes:
  - {name: dm1, tcp_port: 1500, http_port: 1581, web_ports: [1582, 1583], options: {nodename: dm1}}
  - {name: dm2, tcp_port: 1600, http_port: 1681, web_ports: [1682, 1683], options: {nodename: dm2}}
NODES

# play NAME [ARG...]: runs the playbook; sets RECAP to "<host> changed=N failed=N unreachable=N"
# lines, one per host in name order.
play() {
  local name=$1 log="$FLEET_DIR/play.$1.log"
  shift
  timeout -k 10 300 ansible-playbook -i "$FLEET_DIR/inventory.ini" "$src/ansible/playbooks/nodes.yml" \
    "$@" >"$log" 2>&1
  local rc=$?
  RECAP=$(awk '/^PLAY RECAP/ { on = 1; next }
               on && NF { printf "%s", $1; for (i = 3; i <= NF; i++) if ($i ~ /^(changed|failed|unreachable)=/) printf " %s", $i; print "" }' \
          "$log" | sort)
  [ $rc -eq 0 ] || { not_ok "ansible-playbook $name: exit status $rc" "$(tail -n 40 "$log")"; }
}

# expect_recap NAME CHANGED: every host reports CHANGED ("some" for at least one change), no
# failure and none unreachable.
expect_recap() {
  local want="" i
  for i in "${!names[@]}"; do
    want+="${names[i]} changed=$2 unreachable=0 failed=0"$'\n'
  done
  local have=$RECAP
  [ "$2" != some ] || have=$(sed -E 's/changed=[1-9][0-9]*/changed=some/' <<< "$RECAP")
  check "$1: play recap" "${want%$'\n'}" "$have"
}

# host_state: one line of what the node play sets up on the host that E2E_PID names.
host_state() {
  local n port ports=""
  for port in 1500 1581 1582 1583 1600 1681 1682 1683 9080 9081; do ports+=" $port:$(port_state $port | tr ' ' /)"; done
  echo "dm1=$(unit_state vlxcad@dm1.service | tr ' ' /) dm2=$(unit_state vlxcad@dm2.service | tr ' ' /)$ports" \
    "nodes=$(ct "$UTILITY" getDmNodeList | tr '\t\n' ':,')" \
    "opt=$(cts "cat $CLIENT/vlx.dm1.opt $CLIENT/vlx.dm2.opt 2>/dev/null" | tr '\n' ,)" \
    "sudo=$(ct stat -c %a /etc/sudoers.d/tovrexsudo) db=$(ct stat -c %U:%G /var/lib/vlxdb 2>&1)"
}

# expect_hosts STEP NODES-STATE PORTS OTHER: every host is in the given state.
expect_hosts() {
  local i
  for i in "${!pids[@]}"; do
    check "$1: ${names[i]}" "$2" "$(E2E_PID=${pids[i]} host_state)"
  done
}

closed=" 1500:no/no 1581:no/no 1582:no/no 1583:no/no 1600:no/no 1681:no/no 1682:no/no 1683:no/no"
before="dm1=disabled/inactive dm2=disabled/inactive$closed 9080:no/no 9081:no/no nodes=No DM Nodes Found., opt= sudo=644 db=stat: cannot statx '/var/lib/vlxdb': No such file or directory"
added="dm1=enabled/active dm2=enabled/active 1500:no/no 1581:yes/yes 1582:yes/yes 1583:yes/yes 1600:no/no 1681:yes/yes 1682:yes/yes 1683:yes/yes 9080:yes/yes 9081:yes/yes nodes=1:dm1,2:dm2, opt=nodename dm1,nodename dm2, sudo=440 db=tovrex:tovrex"
removed="dm1=disabled/inactive dm2=disabled/inactive$closed 9080:yes/yes 9081:yes/yes nodes=No DM Nodes Found., opt= sudo=440 db=tovrex:tovrex"

echo "# check mode: what would change, and nothing changes"
play check --check
expect_recap "check mode" some
expect_hosts "after check mode" "$before"

echo "# adding dm1 and dm2 on every host"
play add
expect_recap "add" some
expect_hosts "after adding" "$added"

echo "# the same play again"
play again
expect_recap "again" 0
expect_hosts "after the second run" "$added"

echo "# removing them"
play remove -e datamover_node_state=absent
expect_recap "remove" some
expect_hosts "after removing" "$removed"
play remove-again -e datamover_node_state=absent
expect_recap "remove again" 0

finish
