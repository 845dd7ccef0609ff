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
#   /run/vlxsandbox/fakes/iptables.running                 the iptables service runs
#   /etc/sysconfig/iptables                                the rules it saved (iptables-save)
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

# --- the iptables service of Red Hat hosts (RHEL 6 and 7 init script) ---
say_iptables_not_running() { echo "iptables: Firewall is not running."; }
say_iptables_saving() { echo "iptables: Saving firewall rules to /etc/sysconfig/iptables:[  OK  ]"; }
say_iptables_restarting() {
    echo "iptables: Setting chains to policy ACCEPT: filter [  OK  ]"
    echo "iptables: Flushing firewall rules: [  OK  ]"
    echo "iptables: Unloading modules: [  OK  ]"
    echo "iptables: Applying firewall rules: [  OK  ]"
}
iptables_running() { [ -e "$FW_STATE/iptables.running" ]; }

# "service iptables <action>", run by the fake service: the rules are the sandbox's real ones.
iptables_service() { # <action>
    case $1 in
    status)
        if iptables_running; then /usr/sbin/iptables -L -n --line-numbers; else say_iptables_not_running; exit 3; fi ;;
    save)
        mkdir -p /etc/sysconfig && /usr/sbin/iptables-save >/etc/sysconfig/iptables && say_iptables_saving ;;
    restart)
        [ -e /etc/sysconfig/iptables ] && /usr/sbin/iptables-restore </etc/sysconfig/iptables
        touch "$FW_STATE/iptables.running"
        say_iptables_restarting ;;
    *)
        echo "Usage: iptables {start|stop|reload|restart|condrestart|status|panic|save}"; exit 2 ;;
    esac
}

[ "${1-}" = iptables-service ] && { shift; iptables_service "$@"; }
