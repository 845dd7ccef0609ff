#!/usr/bin/env bash
# What an administrator must be able to trust of the collection beyond the node's state, on three
# real systemd hosts over SSH: an option value stays secret at every verbosity and in the hosts'
# journals; a host without the utility is reported, not failed; a task that does not run as root
# says to set become; the host's firewall step reaches no change where firewalld is stopped.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/lib/collection.sh"

dm1='"name": "dm1", "tcp_port": 1600, "http_port": 1681, "web_ports": [1682, 1683]'
task add-dm1 "{$dm1}"
expect_results "add dm1" "failed=False changed=True node=dm1 commands=createSysFile,serviceSetup,cadFirewallSetup msg="

echo "# an option value stays secret: not in -vvv, not in a failure, not in the hosts' journals"
secret=S3cr3t-opt-value
dm3='"name": "dm3", "tcp_port": 1800, "http_port": 1881, "web_ports": [1882, 1883]'
# secret_play NAME [ARG...]: dm3 with the secret in its options, as a playbook runs it.
secret_play() {
  local name=$1 tcp=$2
  shift 2
  cat > "$FLEET_DIR/secret.yml" <<PLAY
- name: A node with a secret option
  hosts: datamovers
  gather_facts: false
  tasks:
    - name: dm3
      vlx.datamover.node: {$dm3, "http_port": $tcp, "options": {"nodename": "dm3", "password": "$secret"}}
PLAY
  timeout -k 10 300 ansible-playbook -i "$FLEET_DIR/inventory.ini" "$FLEET_DIR/secret.yml" "$@" \
    >"$FLEET_DIR/secret.$name.log" 2>&1
  check "$name: the output never shows the value" 0 "$(grep -c "$secret" "$FLEET_DIR/secret.$name.log")"
}
secret_play "check mode -vvv" 1881 --check -vvv
secret_play "add -vvv" 1881 -vvv
secret_play "again -vvv --diff" 1881 -vvv --diff
secret_play "a failure" 1681
secret_play "a failure -vvv" 1681 -vvv
secret=S3cr3t-two-value secret_play "a new value --check --diff" 1881 --check --diff
log="$FLEET_DIR/secret.a new value --check --diff.log"
check "a new value --check --diff: the diff names the restart" 3 "$(grep -c '^+restarts: yes' "$log")"
check "a new value --check --diff: nor the value on the host" 0 "$(grep -c S3cr3t-opt-value "$log")"
grep -q "port(s) 1681 of node dm3 are node dm1's" "$FLEET_DIR/secret.a failure.log" &&
  ok "a failure: the play failed as meant" || not_ok "a failure: the play failed as meant" "$(tail -n 20 "$FLEET_DIR/secret.a failure.log")"
expect_state "the value reached the options file" "password $secret" "grep password $CLIENT/vlx.dm3.opt"
expect_state "the journal holds the module's runs" "yes" "journalctl -q --no-pager | grep -q 'Invoked with' && echo yes"
expect_state "the journal never holds the value" "0" "journalctl -q --no-pager | grep -c $secret"

echo "# errors and hosts that are not ready"
task no-utility '{"utility": "/usr/sbin/missing"}' facts
expect_results "facts without the utility" 'failed=False changed=False node=None commands= msg= facts={"client_dir": null, "firewall": null, "frlog_config": null, "installed": false, "log_file": null, "logging": null, "nodes": [], "sudoers_include": null, "systemd": null, "utility": false, "version": null}'
task node-no-utility "{$dm3, \"utility\": \"/usr/sbin/missing\"}"
expect_results "node without the utility" "failed=True changed=False node=None commands= msg=vlxutillnx is not installed at /usr/sbin/missing:"
TASK_OPTS="--become --become-user nobody" task not-root '{"sudoers": true}' host
expect_results "host as another user than root" "failed=True changed=False node=None commands= msg=vlxutillnx must run as root on"
on_each "systemctl stop firewalld" || not_ok "stopping firewalld"
task firewall-stopped '{"firewall": true}' host
expect_results "host firewall, firewalld stopped" "failed=False changed=True node=None commands=setupFirewall msg="
task firewall-stopped-again '{"firewall": true}' host
expect_results "host firewall, firewalld stopped, again" "failed=False changed=False node=None commands= msg="
expect_state "host firewall, firewalld stopped: FRLog.config" "yes" "test -s $PROFILE/frGUI/FRLog.config && echo yes"

finish
