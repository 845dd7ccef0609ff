#!/usr/bin/env bash
# The Ansible collection against three real systemd hosts with firewalld, over SSH: the README's
# playbook adds two nodes on every host at once, a second run changes nothing, then it removes
# them. After each step every host's real state is read back with the real tools.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"

src=$(cd "$(dirname "$0")/../../.." && pwd)
read -ra hosts <<< "$FLEET_HOSTS"
read -ra names <<< "$FLEET_NAMES"
read -ra pids <<< "$FLEET_PIDS"
PROFILE=/opt/x/tovrex/common/webserver/usr/servers/wsProfile

# Ansible keeps everything it writes in FLEET_DIR: no ~/.ansible, no known_hosts, no config of
# this machine's.
export HOME=$FLEET_DIR ANSIBLE_HOME=$FLEET_DIR/ansible ANSIBLE_CONFIG=$FLEET_DIR/ansible.cfg
export ANSIBLE_LOCAL_TEMP=$FLEET_DIR/ansible/tmp ANSIBLE_COLLECTIONS_PATH=$FLEET_DIR/collections
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0 LC_ALL=C.UTF-8
: > "$ANSIBLE_CONFIG"
{
  echo "[datamovers]"
  for i in "${!hosts[@]}"; do echo "${names[i]} ansible_host=${hosts[i]}"; done
  echo "[datamovers:vars]"
  echo "ansible_user=root"
  echo "ansible_ssh_private_key_file=$FLEET_KEY"
  echo "ansible_ssh_common_args='-o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no'"
  echo "ansible_ssh_pipelining=true"
  echo "ansible_python_interpreter=/usr/bin/python3"
} > "$FLEET_DIR/inventory.ini"

# on_each SCRIPT: a shell script in every host, as root there.
on_each() {
  local pid status=0
  for pid in "${pids[@]}"; do E2E_PID=$pid cts "$1" || status=1; done
  return $status
}

# The installation each host has before the play: the utility, the client package, the node
# service's template unit, the service account with its sudo drop-in (mode 0644, due to become
# 0440), the web server's ports.
on_each "install -m 0755 $BUILD_IN/vlxutillnx $UTILITY &&
  rpm -i --nodeps $TESTPKG 2>/dev/null &&
  echo 'Red Hat Enterprise Linux release 8.9 (Ootpa)' > /etc/redhat-release &&
  echo \"127.0.1.1 \$(hostname)\" >> /etc/hosts &&
  useradd -M -U tovrex &&
  printf 'tovrex ALL=(root) NOPASSWD: $UTILITY\n' > /etc/sudoers.d/tovrexsudo &&
  chmod 0644 /etc/sudoers.d/tovrexsudo &&
  mkdir -p $PROFILE &&
  printf 'wsProfile.http.port=9080\nwsProfile.https.port=9081\n' > $PROFILE/bootstrap.properties &&
  printf '#!/bin/sh\nwhile :; do sleep 3600; done\n' > /usr/local/bin/vlxcad-node &&
  chmod 0755 /usr/local/bin/vlxcad-node &&
  printf '[Unit]\nDescription=Data mover node %%i\n\n[Service]\nExecStart=/usr/local/bin/vlxcad-node %%i\n\n[Install]\nWantedBy=multi-user.target\n' \
    > /etc/systemd/system/vlxcad@.service" ||
  { not_ok "installing the client on every host"; finish; }
for pid in "${pids[@]}"; do
  E2E_PID=$pid wait_for 90 firewalld_running || { not_ok "firewalld runs on every host"; finish; }
done

# The collection as a site installs it: built, then installed from its archive.
ansible-galaxy collection build "$src/ansible" --output-path "$FLEET_DIR" >/dev/null &&
  ansible-galaxy collection install "$FLEET_DIR"/vlx-datamover-*.tar.gz -p "$ANSIBLE_COLLECTIONS_PATH" \
    >/dev/null ||
  { not_ok "building and installing the collection"; finish; }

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
play remove -e node_state=absent
expect_recap "remove" some
expect_hosts "after removing" "$removed"
play remove-again -e node_state=absent
expect_recap "remove again" 0

finish
