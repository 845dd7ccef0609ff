#!/usr/bin/env bash
# The road of adding and removing data mover nodes on a real systemd host with a real firewalld:
# each step is one call of the utility, checked by what the caller sees (standard output, exit
# status) and by the host's real state read back with the real tools.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_client

# Two prepared nodes: dm1 with ports 1510-1513, dm2 with 1520-1523. Their service is the template
# unit; its process is a shell whose command line names the node.
cts "printf '* system options of the backup client\n' > $CLIENT/vlx.sys
     for n in 1 2; do
       mkdir -p /tmp/prepared-dm\$n
       printf 'SErvername dm%s\n   tcpport 15%s0\n   httpport 15%s1\n   webports 15%s2 15%s3\n' \
         \$n \$n \$n \$n \$n > /tmp/prepared-dm\$n/vlx.dm\$n.sys
       printf 'nodename dm%s\n' \$n > /tmp/prepared-dm\$n/vlx.dm\$n.opt
     done
     printf '#!/bin/sh\n# a data mover node: \$1 names it\nwhile :; do sleep 3600; done\n' \
       > /usr/local/bin/vlxcad-node
     chmod 0755 /usr/local/bin/vlxcad-node
     printf '[Unit]\nDescription=Data mover node %%i\n\n[Service]\nExecStartPre=/bin/sh -c \"test ! -e /etc/vlxcad-refuse.%%i\"\nExecStart=/usr/local/bin/vlxcad-node %%i\n\n[Install]\nWantedBy=multi-user.target\n' \
       > /etc/systemd/system/vlxcad@.service
     chmod 0600 /etc/systemd/system/vlxcad@.service" ||
  { not_ok "preparing the nodes"; finish; }

wait_for 90 firewalld_running || { not_ok "firewalld runs in the container"; finish; }

# node_procs PATTERN: how many processes of the container have exactly the command line PATTERN.
node_procs() { ct pgrep -c -x -f "$1"; }

echo "# adding the nodes"
for n in 1 2; do
  expect_call $'Success\n' 1 createSysFile 3 /tmp/prepared-dm$n $CLIENT dm$n
  check "vlx.sys holds the stanza of dm$n" 1 "$(ct grep -c "^SErvername dm$n\$" $CLIENT/vlx.sys)"
  expect_call $'Success\n' 1 serviceSetup 1 dm$n
  check "vlxcad@dm$n.service after serviceSetup" "enabled active" "$(unit_state vlxcad@dm$n.service)"
  check "the process of dm$n runs" 1 "$(node_procs "/bin/sh /usr/local/bin/vlxcad-node dm$n")"
  expect_call $'Success\n' 1 cadFirewallSetup 3 15${n}1 15${n}2 15${n}3
  for port in 15${n}1 15${n}2 15${n}3; do
    check "port $port after cadFirewallSetup (permanent, runtime)" "yes yes" "$(port_state $port)"
  done
done
check "the unit file's mode after serviceSetup" 664 "$(ct stat -c %a /etc/systemd/system/vlxcad@.service)"
check "a port of no node stays closed" "no no" "$(port_state 1510)"

echo "# asking about the nodes"
expect_call $'1\tdm1\n2\tdm2\n' 1 getDmNodeList
expect_call $'Success 1521\n' 1 getHttpPort 1 dm2
expect_call $'Success\n' 1 serviceStatus 2 dm1 running
expect_call $'Failed\n' 0 serviceStatus 2 dm1 dead

echo "# stopping and starting a node"
# Leftover processes (argv[0] set, command line '<argv0> 600'): one names dm1 as a whole word and goes with the stop; the others stay.
for name in dm1 dm10 dm1-b; do
  ct setsid -f bash -c "exec -a 'vlxleftover $name' sleep 600" </dev/null >/dev/null 2>&1
done
wait_for 20 test "$(node_procs 'vlxleftover dm1 600')" = 1 || not_ok "a leftover process of dm1 started"
expect_call $'Success\n' 1 serviceStop 1 dm1
check "vlxcad@dm1.service after serviceStop" "enabled inactive" "$(unit_state vlxcad@dm1.service)"
check "vlxcad@dm2.service after serviceStop of dm1" "enabled active" "$(unit_state vlxcad@dm2.service)"
wait_for 20 test "$(node_procs 'vlxleftover dm1 600')" = 0
check "a leftover naming dm1 after serviceStop dm1" 0 "$(node_procs 'vlxleftover dm1 600')"
check "leftovers naming dm10 and dm1-b after serviceStop dm1" "1 1" \
  "$(node_procs 'vlxleftover dm10 600') $(node_procs 'vlxleftover dm1-b 600')"
expect_call $'Failed\n' 0 serviceStatus 2 dm1 running
expect_call $'Success\n' 1 serviceStatus 2 dm1 dead
expect_call $'Success\n' 1 serviceStart 1 dm1
check "vlxcad@dm1.service after serviceStart" "enabled active" "$(unit_state vlxcad@dm1.service)"
expect_call $'Success\n' 1 serviceStart 1 dm1
check "vlxcad@dm1.service after a second serviceStart" "enabled active" "$(unit_state vlxcad@dm1.service)"
ct touch /etc/vlxcad-refuse.dm9
expect_call $'Failed\n' 0 serviceStart 1 dm9
check "vlxcad@dm9.service after a failed serviceStart" "disabled failed" "$(unit_state vlxcad@dm9.service)"
ct systemctl reset-failed vlxcad@dm9.service >/dev/null 2>&1

echo "# removing a node"
expect_call $'Success\n' 1 serviceRemove 1 dm1
check "vlxcad@dm1.service after serviceRemove" "disabled inactive" "$(unit_state vlxcad@dm1.service)"
check "the process of dm1 after serviceRemove" 0 "$(node_procs "/bin/sh /usr/local/bin/vlxcad-node dm1")"
expect_call $'Success\n' 1 serviceEnable 1 dm1
check "vlxcad@dm1.service after serviceEnable" "enabled inactive" "$(unit_state vlxcad@dm1.service)"
expect_call $'Success\n' 1 serviceDisable 1 dm1
check "vlxcad@dm1.service after serviceDisable" "disabled inactive" "$(unit_state vlxcad@dm1.service)"

expect_call $'Success\n' 1 cleanupDm 1 dm1
check "vlx.sys after cleanupDm dm1" "0 1" \
  "$(ct grep -c '^SErvername dm1$' $CLIENT/vlx.sys) $(ct grep -c '^SErvername dm2$' $CLIENT/vlx.sys)"
for port in 1511 1512 1513; do
  check "port $port after cleanupDm dm1 (permanent, runtime)" "no no" "$(port_state $port)"
done
check "port 1521 after cleanupDm dm1 (permanent, runtime)" "yes yes" "$(port_state 1521)"
check "vlxcad@dm2.service after cleanupDm dm1" "enabled active" "$(unit_state vlxcad@dm2.service)"
expect_call $'1\tdm2\n' 1 getDmNodeList
expect_call $'Failed\n' 0 cleanupDm 1 dm1

echo "# removing every node"
expect_call $'Success\n' 1 cleanupDmAll
# The template is gone, so systemctl is-enabled has no answer: the enablement link must be gone.
check "vlxcad@dm2.service after cleanupDmAll (link, active state)" "no-link inactive" \
  "$(ct test -e /etc/systemd/system/multi-user.target.wants/vlxcad@dm2.service && echo link || echo no-link) $(ct systemctl is-active vlxcad@dm2.service)"
for port in 1521 1522 1523; do
  check "port $port after cleanupDmAll (permanent, runtime)" "no no" "$(port_state $port)"
done
check "the template unit after cleanupDmAll" absent \
  "$(ct test -e /etc/systemd/system/vlxcad@.service && echo present || echo absent)"
expect_call $'No DM Nodes Found.\n' 1 getDmNodeList
check "the process of dm2 after cleanupDmAll" 0 "$(node_procs "/bin/sh /usr/local/bin/vlxcad-node dm2")"

finish
