# Sourced by drift.sh, not a case: walks a unit and firewalld through the states the utility
# reads and prints, per step, the parts of the tools' answers that the utility looks at. Run with
# /bin/sh -s on a real systemd host and in a sandbox host with the fakes; the two digests must agree.
u=vlxcad@dm1.service
err=/tmp/drift.err

# step LABEL CMD...: the exit status and standard error of CMD, standard output summarised.
step() {
    label=$1
    shift
    out=$("$@" 2>"$err")
    rc=$?
    echo "$label|exit $rc"
    case $1 in
    systemctl | /bin/systemctl)
        # The Loaded line whole and the Active line up to its time.
        # The fake loads units from /etc/systemd/system only; firewalld's comes with the package
        # elsewhere (/lib or /usr/lib): its directory is left out.
        printf '%s\n' "$out" | sed -n 's/^ *\(Loaded: .*\)$/\1/p' |
            sed "s#(/[^;]*/firewalld.service;#(<directory>/firewalld.service;#; s/^/$label|/"
        printf '%s\n' "$out" | sed -n 's/^ *\(Active: [^;]*\) since .*$/\1 since <time>/p; t; s/^ *\(Active: .*\)$/\1/p' |
            sed "s/^/$label|/"
        ;;
    *) [ -z "$out" ] || printf '%s\n' "$out" | sed "s/^/$label|out: /" ;;
    esac
    [ -s "$err" ] && sed "s/^/$label|err: /" "$err"
    return 0
}

step never systemctl status $u
step enable systemctl enable $u
step enabled systemctl status $u
step start systemctl start $u
step started systemctl status $u
step stop systemctl stop $u
step stopped systemctl status $u
step disable systemctl disable $u
step disabled systemctl status $u
step disable-again systemctl disable $u
step missing systemctl status vlxnone@dm1.service
step firewalld-running /bin/systemctl status firewalld.service
step add firewall-cmd --permanent --add-port=1600/tcp
step add-again firewall-cmd --permanent --add-port=1600/tcp
step query firewall-cmd --permanent --query-port=1600/tcp
step reload firewall-cmd --reload
step remove firewall-cmd --permanent --remove-port=1600/tcp
step remove-again firewall-cmd --permanent --remove-port=1600/tcp
step query-gone firewall-cmd --permanent --query-port=1600/tcp
step firewalld-stop systemctl stop firewalld.service
step firewalld-stopped /bin/systemctl status firewalld.service
step add-stopped firewall-cmd --permanent --add-port=1600/tcp
step reload-stopped firewall-cmd --reload
