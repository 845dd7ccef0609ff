#!/usr/bin/env bash
# The node module where a careless one reports success over a wrong state, on three real systemd
# hosts over SSH: a name in another case than the host's, server options that drifted, ports of
# another node, a service that cannot start after its stanza was written. Each task's answer is
# compared with the hosts' real state, read back with the real tools.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/lib/collection.sh"

units() {
  local unit
  for unit in "$@"; do printf '%s=%s ' "$unit" "$(unit_state "vlxcad@$unit.service" | tr ' ' /)"; done
}

# expect_units STEP STATE UNIT...: every host's units are in STATE.
expect_units() {
  local step=$1 want=$2 i
  shift 2
  for i in "${!pids[@]}"; do check "$step: ${names[i]}" "$want" "$(E2E_PID=${pids[i]} units "$@")"; done
}

# The node files in the client directory and the nodes that the utility lists (the options lock
# file stays once made, and backups are not node files).
files="ls $CLIENT | grep '^vlx[.]' | grep -v -e backup -e '^vlx[.]sys[.]lock\$'; $UTILITY getDmNodeList"
since="systemctl show -P ActiveEnterTimestampMonotonic vlxcad@dm1.service"
dmA='"name": "dmA", "tcp_port": 1500, "http_port": 1581, "web_ports": [1582, 1583]'
dm1='"name": "dm1", "tcp_port": 1600, "http_port": 1681, "web_ports": [1682, 1683]'
dm2='"name": "dm2", "tcp_port": 1700, "http_port": 1781, "web_ports": [1782, 1783]'

echo "# 1. a name in another case than the host's: the host's spelling everywhere"
task add-dmA "{$dmA, \"options\": {\"nodename\": \"dmA\"}}"
expect_results "add dmA" "failed=False changed=True node=dmA commands=createSysFile,serviceSetup,cadFirewallSetup msg="
task present-DMA "{$dmA, \"name\": \"DMA\", \"options\": {\"nodename\": \"dmA\"}}"
expect_results "present as DMA" "failed=False changed=False node=dmA commands= msg="
expect_units "present as DMA" "dmA=enabled/active DMA=disabled/inactive " dmA DMA
expect_state "present as DMA: files" "vlx.dmA.opt vlx.sys 1	dmA" "$files"
task absent-DMA '{"name": "DMA", "state": "absent"}'
expect_results "absent as DMA" "failed=False changed=True node=dmA commands=cleanupDm msg="
expect_units "absent as DMA" "dmA=disabled/inactive DMA=disabled/inactive " dmA DMA
expect_state "absent as DMA: files" "vlx.sys No DM Nodes Found." "$files"
expect_state "absent as DMA: ports" "no/no no/no" "echo \$(firewall-cmd --permanent --query-port=1581/tcp)/\$(firewall-cmd --query-port=1581/tcp) \$(firewall-cmd --permanent --query-port=1582/tcp)/\$(firewall-cmd --query-port=1582/tcp)"

echo "# 2. server_options that drifted: refused without replace, applied with it"
stanza_opts="sed -n '/^SErvername dm1/,/^SE/p' $CLIENT/vlx.sys | grep -i resource"
task add-dm1 "{$dm1, \"server_options\": {\"resourceutilization\": 8}}"
expect_results "add dm1" "failed=False changed=True node=dm1 commands=createSysFile,serviceSetup,cadFirewallSetup msg="
on_each "$since > /run/dm1.since" || not_ok "noting when dm1 started"
task drift-dm1 "{$dm1, \"server_options\": {\"resourceutilization\": 16}}"
expect_results "16 without replace" "failed=True changed=False node=dm1 commands= msg=the server_options of node dm1 differ"
expect_state "16 without replace: stanza" "   resourceutilization 8" "$stanza_opts"
expect_state "16 without replace: not restarted" "same" "[ \$($since) = \$(cat /run/dm1.since) ] && echo same"
task replace-dm1 "{$dm1, \"server_options\": {\"resourceutilization\": 16}, \"replace\": true}"
expect_results "16 with replace" "failed=False changed=True node=dm1 commands=removeNodeFromSysFile,createSysFile,serviceSetup msg="
expect_state "16 with replace: stanza" "   resourceutilization 16" "$stanza_opts"
expect_state "16 with replace: restarted" "yes" \
  "[ \$($since) != \$(cat /run/dm1.since) ] && echo yes"
expect_units "16 with replace" "dm1=enabled/active " dm1
task again-dm1 "{$dm1, \"server_options\": {\"resourceutilization\": 16}}"
expect_results "16 again" "failed=False changed=False node=dm1 commands= msg="

echo "# 3. ports of another node, web ports that repeat: refused before anything runs"
task taken "{$dm2, \"http_port\": 1681}"
expect_results "dm1's http port" "failed=True changed=False node=dm2 commands= msg=port(s) 1681 of node dm2 are"
task repeated "{$dm2, \"web_ports\": [1782, 1782]}"
expect_results "repeated web port" "failed=True changed=False node=None commands= msg=tcp_port, http_port and the two web_ports"
task http-as-web "{$dm2, \"web_ports\": [1781, 1783]}"
expect_results "http port as web port" "failed=True changed=False node=None commands= msg=tcp_port, http_port and the two web_ports"
expect_state "after the refusals: files" "vlx.sys 1	dm1" "$files"
expect_state "after the refusals: dm1's ports" "yes/yes" "echo \$(firewall-cmd --permanent --query-port=1681/tcp)/\$(firewall-cmd --query-port=1681/tcp)"
expect_units "after the refusals" "dm1=enabled/active dm2=disabled/inactive " dm1 dm2

echo "# 4. a service that cannot start after the stanza was written: changed, with the unit's lines"
on_each "chmod 0644 /usr/local/bin/vlxcad-node" || not_ok "taking the node program's x bit"
task broken "{$dm2}"
expect_results "dm2 without its program" "failed=True changed=True node=dm2 commands=createSysFile,serviceSetup msg=vlxutillnx serviceSetup failed"
for i in "${!names[@]}"; do
  line=$(grep "^${names[i]} unit: Active:" <<< "$RESULTS")
  case $line in *"Active: failed"*|*"Active: activating (auto-restart)"*) ok "dm2 without its program: ${names[i]}: the unit's Active line" ;;
    *) not_ok "dm2 without its program: ${names[i]}: the unit's Active line" "actual: $line" ;; esac
done
expect_state "dm2 without its program: files" "vlx.sys 1	dm1 2	dm2" "$files"
on_each "chmod 0755 /usr/local/bin/vlxcad-node" || not_ok "giving the node program its x bit back"
task mended "{$dm2}"
expect_results "dm2 once its program is back" "failed=False changed=True node=dm2 commands=serviceSetup,cadFirewallSetup msg="
expect_units "dm2 once its program is back" "dm1=enabled/active dm2=enabled/active " dm1 dm2

finish
