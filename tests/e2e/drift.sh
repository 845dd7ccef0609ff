#!/usr/bin/env bash
# The fakes of the sandbox host against the real tools: the same walk through a unit's and
# firewalld's states (states.sh) on the real systemd host and in a sandbox host with the fakes;
# what the utility reads of each answer (exit status, the Loaded and Active lines, the texts on
# standard output and standard error) must agree.
set -u
here=$(dirname "${BASH_SOURCE[0]}")
. "$here/lib.sh"
sandbox=${VLX_E2E_BIND:?}/vlxsandbox

unit_text='[Unit]\nDescription=Data mover node %%i\n\n[Service]\nExecStart=/bin/sleep infinity\n\n[Install]\nWantedBy=multi-user.target\n'

wait_for 90 firewalld_running || { not_ok "firewalld runs in the container"; finish; }
real=$( { echo "printf '$unit_text' > /etc/systemd/system/vlxcad@.service; systemctl daemon-reload"
          cat "$here/states.sh"; } | ct /bin/sh -s)
# In the sandbox host, firewalld is a unit of the fake systemctl, started before the walk; the
# fake is also /bin/systemctl, which the utility names for firewalld's status.
fake=$( { echo "printf '$unit_text' > /etc/systemd/system/vlxcad@.service
                printf '[Unit]\nDescription=firewalld - dynamic firewall daemon\n\n[Service]\nExecStart=/usr/sbin/firewalld --nofork --nopid\n\n[Install]\nWantedBy=multi-user.target\n' > /etc/systemd/system/firewalld.service
                systemctl enable firewalld.service 2>/dev/null
                cp \$VLX_BUILD/hosttools/systemctl /usr/bin/systemctl
                systemctl start firewalld.service"
          cat "$here/states.sh"; } | timeout -k 5 120 "$sandbox" /bin/sh -s)
[ -n "$real" ] && [ -n "$fake" ] || { not_ok "both walks ran" "real: ${#real} bytes" "fake: ${#fake} bytes"; finish; }

# One check per step: the real tool's lines against the fake's.
for label in $(printf '%s\n' "$real" | cut -d'|' -f1 | uniq); do
  check "fake and real tools agree: $label" \
    "$(printf '%s\n' "$real" | sed -n "s/^$label|//p")" "$(printf '%s\n' "$fake" | sed -n "s/^$label|//p")"
done
finish
