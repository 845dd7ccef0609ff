# Shared part of the fake firewall tools of the sandbox host (firewall-cmd, rcSuSEfirewall2,
# yast), sourced by each of them. Every text they print is in this file, so that it can be held
# against what the real tools print.
#
# State, all inside the sandbox:
#   /run/vlxsandbox/fakes/systemd/firewalld.service.state  "active ..." while firewalld runs (the
#                                                          fake systemctl keeps it)
#   /run/vlxsandbox/fakes/firewalld/ports                  permanent ports, one "<port>/tcp" a line
#   /run/vlxsandbox/fakes/susefirewall2.running            SuSEfirewall2 runs
#   /etc/sysconfig/SuSEfirewall2                           FW_SERVICES_EXT_TCP="<ports>"
# SuSEfirewall2's restart puts an ACCEPT rule for each configured port into the real iptables of
# the sandbox's network namespace, as the real one does.

FW_STATE=/run/vlxsandbox/fakes
FW_CALL_LOG=/run/vlxsandbox/calls.log

fw_note_call() { printf '%s %s\n' "${0##*/}" "$*" >>"$FW_CALL_LOG"; }

# --- firewall-cmd (firewalld 0.9 to 1.3) ---
say_firewalld_not_running() { echo "FirewallD is not running" >&2; }
say_success() { echo "success"; }
say_already_enabled() { echo "Warning: ALREADY_ENABLED: $1:tcp" >&2; } # <port>
say_not_enabled() { echo "Warning: NOT_ENABLED: $1:tcp" >&2; }         # <port>
firewalld_running() { grep -q '^active' "$FW_STATE/systemd/firewalld.service.state" 2>/dev/null; }

# --- rcSuSEfirewall2 and yast (SLES 11 and 12) ---
say_suse_status() { # running | unused
    printf 'Checking the status of SuSEfirewall2 %37s\n' "$1"
}
say_suse_restart() {
    echo "Starting Firewall Initialization (phase 2 of 2) SuSEfirewall2 done"
}
suse_running() { [ -e "$FW_STATE/susefirewall2.running" ]; }
