#!/usr/bin/env bash
# setupFirewall against the real firewalld: the web server's ports of bootstrap.properties are
# opened permanently and at run time, on the nftables backend and on the iptables one; with
# firewalld stopped nothing is opened. The standard output is the tools' error text.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_client
profile=/opt/x/tovrex/common/webserver/usr/servers/wsProfile
cts "mkdir -p $profile && printf 'wsProfile.http.port=9080\nwsProfile.https.port=9443\n' > $profile/bootstrap.properties" ||
  { not_ok "writing bootstrap.properties"; finish; }

# rules PORT: how many rules of the backend's real rule set name PORT as destination port.
rules() {
  case $backend in
  nftables) ct nft list ruleset | grep -c "tcp dport $1 " ;;
  iptables) ct iptables -S | grep -c -- "--dport $1 " ;;
  esac
}

# backend | output of a second setupFirewall (on nftables the rules are not in iptables' listing,
# so the utility adds again and passes firewalld's warnings through)
while IFS='|' read -r backend again; do
  [ -n "$backend" ] || continue
  echo "# FirewallBackend=$backend"
  cts "sed -i 's/^FirewallBackend=.*/FirewallBackend=$backend/' /etc/firewalld/firewalld.conf &&
       systemctl restart firewalld.service" || not_ok "restarting firewalld with the $backend backend"
  wait_for 90 firewalld_running || { not_ok "firewalld runs with the $backend backend"; finish; }
  expect_call "" 1 setupFirewall
  for port in 9080 9443; do
    check "$backend: port $port after setupFirewall (permanent, runtime)" "yes yes" "$(port_state $port)"
    check "$backend: rules naming port $port" 1 "$(rules $port)"
  done
  printf -v want "$again"
  expect_call "$want" 1 setupFirewall
  check "$backend: rules naming port 9080 after a second setupFirewall" 1 "$(rules 9080)"
  ct firewall-cmd --permanent --remove-port=9080/tcp --remove-port=9443/tcp >/dev/null
  ct firewall-cmd --reload >/dev/null
done <<'TABLE'
nftables|Warning: ALREADY_ENABLED: 9080:tcp\nWarning: ALREADY_ENABLED: 9443:tcp\n
iptables|
TABLE

echo "# firewalld stopped"
ct systemctl stop firewalld.service
expect_call "" 1 setupFirewall
ct systemctl start firewalld.service
wait_for 90 firewalld_running || { not_ok "firewalld runs again"; finish; }
check "port 9080 after setupFirewall with firewalld stopped" "no no" "$(port_state 9080)"
check "FRLog.config written by setupFirewall" yes \
  "$(ct test -s $profile/frGUI/FRLog.config && echo yes || echo no)"
finish
