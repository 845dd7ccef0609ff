# Shared part of the fleet cases that drive the Ansible collection (sourced after ../lib.sh): an
# inventory of the three hosts, the client's installation on each, the collection built and
# installed as a site installs it. Ansible keeps everything it writes in FLEET_DIR.

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)
read -ra hosts <<< "$FLEET_HOSTS"
read -ra names <<< "$FLEET_NAMES"
read -ra pids <<< "$FLEET_PIDS"
PROFILE=/opt/x/tovrex/common/webserver/usr/servers/wsProfile

# Ansible keeps everything it writes in FLEET_DIR: no ~/.ansible, no known_hosts, no config of
# this machine's.
export HOME=$FLEET_DIR ANSIBLE_HOME=$FLEET_DIR/ansible ANSIBLE_CONFIG=$FLEET_DIR/ansible.cfg
export ANSIBLE_LOCAL_TEMP=$FLEET_DIR/ansible/tmp ANSIBLE_COLLECTIONS_PATH=$FLEET_DIR/collections
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0 LC_ALL=C.UTF-8
: > "$ANSIBLE_CONFIG"
{
  echo "[datamovers]"
  for i in "${!hosts[@]}"; do echo "${names[i]} ansible_host=${hosts[i]}"; done
  echo "[datamovers:vars]"
  echo "ansible_user=root"
  echo "ansible_ssh_private_key_file=$FLEET_KEY"
  echo "ansible_ssh_common_args='-o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no'"
  echo "ansible_ssh_pipelining=true"
  echo "ansible_python_interpreter=/usr/bin/python3"
} > "$FLEET_DIR/inventory.ini"

# on_each SCRIPT: a shell script in every host, as root there.
on_each() {
  local pid status=0
  for pid in "${pids[@]}"; do E2E_PID=$pid cts "$1" || status=1; done
  return $status
}

# The installation each host has before the play: the utility, the client package, the node
# service's template unit, the service account with its sudo drop-in (mode 0644, due to become
# 0440), the web server's ports.
on_each "install -m 0755 $BUILD_IN/vlxutillnx $UTILITY &&
  rpm -i --nodeps $TESTPKG 2>/dev/null &&
  echo 'Red Hat Enterprise Linux release 8.9 (Ootpa)' > /etc/redhat-release &&
  echo \"127.0.1.1 \$(hostname)\" >> /etc/hosts &&
  useradd -M -U tovrex &&
  printf 'tovrex ALL=(root) NOPASSWD: $UTILITY\n' > /etc/sudoers.d/tovrexsudo &&
  chmod 0644 /etc/sudoers.d/tovrexsudo &&
  mkdir -p $PROFILE &&
  printf 'wsProfile.http.port=9080\nwsProfile.https.port=9081\n' > $PROFILE/bootstrap.properties &&
  printf '#!/bin/sh\nwhile :; do sleep 3600; done\n' > /usr/local/bin/vlxcad-node &&
  chmod 0755 /usr/local/bin/vlxcad-node &&
  printf '[Unit]\nDescription=Data mover node %%i\n\n[Service]\nExecStart=/usr/local/bin/vlxcad-node %%i\n\n[Install]\nWantedBy=multi-user.target\n' \
    > /etc/systemd/system/vlxcad@.service" ||
  { not_ok "installing the client on every host"; finish; }
for pid in "${pids[@]}"; do
  E2E_PID=$pid wait_for 90 firewalld_running || { not_ok "firewalld runs on every host"; finish; }
done

# The collection as a site installs it: built, then installed from its archive.
ansible-galaxy collection build "$src/ansible" --output-path "$FLEET_DIR" >/dev/null &&
  ansible-galaxy collection install "$FLEET_DIR"/vlx-datamover-*.tar.gz -p "$ANSIBLE_COLLECTIONS_PATH" \
    >/dev/null ||
  { not_ok "building and installing the collection"; finish; }

# task NAME ARGS-JSON [MODULE]: runs the module (node unless named) on every host, with the
# further ansible options of TASK_OPTS (words) when set; RESULTS holds
# one line per host in name order: "<host> failed=<bool> changed=<bool> node=<name>
# commands=<a,b> msg=<first words>[ facts=<JSON>]", and a line "<host> unit: <line>" for each
# status line of the node's unit in the answer.
task() {
  local tree="$FLEET_DIR/task.$1" opts
  read -ra opts <<< "${TASK_OPTS:-}"
  timeout -k 10 300 ansible datamovers -i "$FLEET_DIR/inventory.ini" -m "vlx.datamover.${3:-node}" \
    -a "$2" --tree "$tree" "${opts[@]}" >"$tree.log" 2>&1
  RESULTS=$(python3 - "$tree" <<'PY'
import json, os, sys
for name in sorted(os.listdir(sys.argv[1])):
    r = json.load(open(os.path.join(sys.argv[1], name)))
    # The tree leaves out "failed"; of this module, only a failure has a message.
    facts = r.get("ansible_facts", {}).get("vlx_datamover")
    print("%s failed=%s changed=%s node=%s commands=%s msg=%s%s" % (
        name, "msg" in r, r.get("changed", False), r.get("node"),
        ",".join(r.get("commands", [])), " ".join(r.get("msg", "").split()[:6]),
        " facts=%s" % json.dumps(facts, sort_keys=True) if facts else ""))
    for line in r.get("unit_status", []):
        print("%s unit: %s" % (name, line.strip()))
PY
  ) || RESULTS="unreadable: $(tail -n 20 "$tree.log")"
}

# expect_results STEP LINE: every host answered LINE (with its own name in front).
expect_results() {
  local want="" i
  for i in "${!names[@]}"; do want+="${names[i]} $2"$'\n'; done
  check "$1: answers" "${want%$'\n'}" "$(grep -v ' unit: ' <<< "$RESULTS")"
}

# expect_state STEP STATE SCRIPT: on every host, the shell script SCRIPT prints STATE.
expect_state() {
  local i
  for i in "${!pids[@]}"; do
    check "$1: ${names[i]}" "$2" "$(E2E_PID=${pids[i]} cts "$3" 2>&1 | tr '\n' ' ' | sed 's/ $//')"
  done
}
