# Shared part of the fake service tools of the sandbox host (systemctl, service, chkconfig) and of
# the ps spy, sourced by each of them. Every text the fakes print is in this file, so that it can
# be held against what the real tools print.
#
# State, all inside the sandbox:
#   /etc/systemd/system/<target>.wants/<unit>  an enabled unit, as systemctl enable links it
#   $FAKE_STATE/systemd/<unit>.state           "active|inactive|failed <epoch ms> <main pid>";
#                                              none: never started since boot
#   $FAKE_STATE/systemd/<unit>.journal         the unit's journal lines
#   $FAKE_STATE/init/<script>.running          a started init script
#   $FAKE_STATE/chkconfig/<script>             a script registered with chkconfig --add
# Set by a test:
#   $FAKE_STATE/systemd-flavour                "rhel": print as systemd 219-249 on RHEL 7/8 does
#                                              ("vendor preset:"); else as systemd 252
#   $FAKE_STATE/refuse/<unit or script>.<verb> the verb fails and the state stays as it was
#                                              (a refused systemd start leaves the unit failed)
#   $FAKE_STATE/ps.extra                       lines added to the ps -ef listing; @UTILITY@ in
#                                              them is replaced by the calling utility's pid

FAKE_STATE=/run/vlxsandbox/fakes
FAKE_CALL_LOG=/run/vlxsandbox/calls.log
FAKE_TOOLS_DIR=/run/vlxsandbox/build/hosttools

# Notes the call in the sandbox's call log: the tool as it was named (a bare name when found on
# PATH) and its arguments.
note_call() {
    case $0 in
    "$FAKE_TOOLS_DIR"/* | /usr/local/sbin/*) fake_name=${0##*/} ;;
    *) fake_name=$0 ;;
    esac
    printf '%s %s\n' "$fake_name" "$*" >>"$FAKE_CALL_LOG"
}

refused() { # <unit or script> <verb>
    [ -e "$FAKE_STATE/refuse/$1.$2" ]
}

unsupported() {
    printf 'fake %s: unsupported call: %s\n' "${0##*/}" "$*" >&2
    exit 2
}

now_ms() { date +%s%3N; }

rhel_flavour() {
    [ "$(cat "$FAKE_STATE/systemd-flavour" 2>/dev/null)" = rhel ]
}

# --- systemctl -------------------------------------------------------------------------------

say_no_systemd() {
    echo "System has not been booted with systemd as init system (PID 1). Can't operate." >&2
    echo "Failed to connect to bus: Host is down" >&2
}
say_unit_not_found() { echo "Unit $1 could not be found." >&2; }
say_start_not_found() { echo "Failed to start $1: Unit $1 not found." >&2; }
say_stop_not_loaded() { echo "Failed to stop $1: Unit $1 not loaded." >&2; }
say_unit_file_missing() { echo "Failed to $1 unit: Unit file $2 does not exist." >&2; }
say_start_failed() {
    echo "Job for $1 failed because the control process exited with error code." >&2
    echo "See \"systemctl status $1\" and \"journalctl -xeu $1\" for details." >&2
}
say_stop_failed() { echo "Job for $1 canceled." >&2; }
say_install_failed() { echo "Failed to $1 unit: Access denied" >&2; }
say_unknown_verb() { echo "Unknown command verb $1." >&2; }
say_created_link() { # <link> <unit file>
    if rhel_flavour; then
        echo "Created symlink from $1 to $2." >&2
    else
        echo "Created symlink $1 → $2." >&2
    fi
}
say_removed_link() {
    if rhel_flavour; then
        echo "Removed symlink $1." >&2
    else
        echo "Removed \"$1\"." >&2
    fi
}

# Journal lines of a unit's start and stop.
journal_started() { # <unit> <description>
    if rhel_flavour; then echo "Started $2."; else echo "Started $1 - $2."; fi
}
journal_stopping() {
    if rhel_flavour; then echo "Stopping $2..."; else echo "Stopping $1 - $2..."; fi
}
journal_deactivated() { rhel_flavour || echo "$1: Deactivated successfully."; }
journal_stopped() {
    if rhel_flavour; then echo "Stopped $2."; else echo "Stopped $1 - $2."; fi
}
journal_failed() { echo "$1: Main process exited, code=exited, status=1/FAILURE"; }

# "since" text of a state change: "Wed 2026-12-16 13:45:55 UTC; 63ms ago".
since_text() { # <epoch ms>
    ago=$(($(now_ms) - $1))
    if [ "$ago" -lt 1000 ]; then
        ago="${ago}ms"
    elif [ "$ago" -lt 60000 ]; then
        ago="$((ago / 1000))s"
    elif [ "$ago" -lt 3600000 ]; then
        ago="$((ago / 60000))min $((ago / 1000 % 60))s"
    else
        ago="$((ago / 3600000))h $((ago / 60000 % 60))min"
    fi
    printf '%s; %s ago' "$(date -u -d "@$(($1 / 1000))" '+%a %Y-%m-%d %H:%M:%S UTC')" "$ago"
}

# One labelled line of systemctl status, the labels right-aligned as the flavour does it.
status_line() { # <label> <text>
    if rhel_flavour; then printf '%10s %s\n' "$1" "$2"; else printf '%12s %s\n' "$1" "$2"; fi
}

# The head of systemctl status for a unit: its state is active, inactive, failed or never
# (not started since boot), its unit-file state enabled or disabled.
print_unit_status() { # <unit> <unit file> <description> <exec start> <state> <ms> <pid> <file state>
    unit=$1 file=$2 desc=$3 exec_start=$4 state=$5 ms=$6 pid=$7 file_state=$8
    command=${exec_start%% *}
    if rhel_flavour; then
        glyph='●' preset='vendor preset: disabled'
    else
        preset='preset: enabled'
        case $state in active) glyph='●' ;; failed) glyph='×' ;; *) glyph='○' ;; esac
    fi
    if [ -n "$desc" ]; then echo "$glyph $unit - $desc"; else echo "$glyph $unit"; fi
    status_line Loaded: "loaded ($file; $file_state; $preset)"
    case $state in
    active)
        status_line Active: "active (running) since $(since_text "$ms")"
        status_line 'Main PID:' "$pid (${command##*/})"
        status_line CGroup: "/system.slice/system-${unit%%@*}.slice/$unit"
        status_line '' "└─$pid $exec_start"
        ;;
    inactive)
        status_line Active: "inactive (dead) since $(since_text "$ms")"
        status_line Process: "$pid ExecStart=$exec_start (code=killed, signal=TERM)"
        ;;
    failed)
        status_line Active: "failed (Result: exit-code) since $(since_text "$ms")"
        status_line Process: "$pid ExecStart=$exec_start (code=exited, status=1/FAILURE)"
        status_line 'Main PID:' "$pid (code=exited, status=1/FAILURE)"
        ;;
    *)
        status_line Active: "inactive (dead)"
        ;;
    esac
}

# Prefix of a journal line: "Dec 16 13:45:55 <host> systemd[1]: ".
journal_prefix() { printf '%s %s systemd[1]: ' "$(date '+%b %d %H:%M:%S')" "$(uname -n)"; }

# --- service and chkconfig (init scripts) -----------------------------------------------------

say_unrecognized_service() { echo "$1: unrecognized service" >&2; }
say_script_running() { echo "$1 is running"; }
say_script_stopped() { echo "$1 is stopped"; }
say_script_usage() { echo "Usage: /etc/init.d/$1 {start|stop|status}" >&2; }
say_chkconfig_no_script() {
    echo "error reading information on service $1: No such file or directory" >&2
}
say_chkconfig_unsupported() { echo "service $1 does not support chkconfig" >&2; }
