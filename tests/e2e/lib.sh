# Shared part of the end-to-end cases, sourced by each. They run on this side of a container that
# scripts/e2e-root booted (E2E_PID, E2E_ROOT set); everything they do to a host happens inside it.
# The build directory is visible read-only in the container at /mnt/vlxbuild.

BUILD_IN=/mnt/vlxbuild
UTILITY=/usr/sbin/vlxutillnx
CLIENT=/opt/x/client/ba/bin
TESTPKG=$BUILD_IN/testpkg/RPMS/noarch/QUBnx-BA-8.1.20-1.noarch.rpm
failures=0
checks=0

# ct CMD [ARG...]: runs CMD inside the container with a clean environment, as a root shell there
# would; never longer than CT_TIMEOUT seconds (default 60).
ct() {
  timeout -k 5 "${CT_TIMEOUT:-60}" "$E2E_ROOT" exec env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}
# cts SCRIPT: a shell script inside the container.
cts() { ct /bin/sh -c "$1"; }

# vlx WORD [COUNT [ARG...]]: one call of the utility in the container, the arguments on its
# standard input one per line, as the product's components call it. Sets OUT (standard output,
# every byte) and RC (exit status).
vlx() {
  local words=("$1") input=""
  if [ $# -ge 2 ]; then
    words+=("$2")
    shift 2
    [ $# -eq 0 ] || input=$(printf '%s\n' "$@")
  fi
  OUT=$(printf '%s' "$input" | ct "$UTILITY" "${words[@]}"; echo "x$?")
  RC=${OUT##*x}
  OUT=${OUT%x*}
  LAST="vlxutillnx ${words[*]}${input:+ <<< $(echo $input)}"
}

ok() { checks=$((checks + 1)); echo "ok      $1"; }
not_ok() {
  checks=$((checks + 1)) failures=$((failures + 1))
  echo "FAILED  $1"
  shift
  printf '        %s\n' "$@"
}

# check NAME EXPECTED ACTUAL
check() {
  if [ "$2" == "$3" ]; then ok "$1"; else not_ok "$1" "expected: $(printf '%q' "$2")" "actual:   $(printf '%q' "$3")"; fi
}

# expect_call OUT RC WORD [COUNT [ARG...]]: the call prints exactly OUT and ends with RC.
expect_call() {
  local want_out=$1 want_rc=$2
  shift 2
  vlx "$@"
  check "$LAST: standard output" "$want_out" "$OUT"
  check "$LAST: exit status" "$want_rc" "$RC"
}

# wait_for SECONDS CMD...: polls CMD (on this side) until it succeeds; false after SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# unit_state UNIT: "<unit-file state> <active state>" as the real systemctl tells them.
unit_state() {
  echo "$(ct systemctl is-enabled "$1" 2>&1) $(ct systemctl is-active "$1" 2>&1)"
}

# port_state PORT: "<permanent> <runtime>" answers of the real firewall-cmd for PORT/tcp.
port_state() {
  echo "$(ct firewall-cmd --permanent --query-port="$1/tcp" 2>&1) $(ct firewall-cmd --query-port="$1/tcp" 2>&1)"
}

firewalld_running() { [ "$(ct firewall-cmd --state 2>/dev/null)" = running ]; }

# The installation the utility finds: the test package in the container's rpm database, a
# Red Hat release file (firewalld family), the utility itself, the host name for sudo.
install_client() {
  cts "install -m 0755 $BUILD_IN/vlxutillnx $UTILITY &&
       rpm -i --nodeps $TESTPKG 2>/dev/null &&
       echo 'Red Hat Enterprise Linux release 8.9 (Ootpa)' > /etc/redhat-release &&
       echo '127.0.1.1 vlxe2e' >> /etc/hosts" ||
    { not_ok "installing the utility and the client package"; finish; }
}

finish() {
  echo "e2e: $((checks - failures)) of $checks checks passed"
  [ "$failures" -eq 0 ] || exit 1
  exit 0
}
