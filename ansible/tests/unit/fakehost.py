# A stand-in data mover host at the process boundary. It keeps the host's state in files below a
# test directory (vlx.sys, node options files, sudoers, the utility's configuration) and in memory
# (services, firewalld's ports), and records every call with its argument vector and standard
# input.
#
# Every utility command is the real utility's: for each call the fake's files, services and
# firewalld are laid into a fresh sandbox host (the build's vlxsandbox) with the backup client
# test package installed, the build's utility runs there, and what a changing command left (files,
# services, ports) comes back into the fake. Nothing of the utility is imitated here; the fake
# answers only the tools that the modules start themselves (systemctl status, firewall-cmd's
# lists), as systemd 252 and firewalld print.

import io
import json
import os
import pathlib
import pwd
import re
import shutil
import subprocess
import tarfile
import tempfile

import pytest

UTILITY = "/usr/sbin/vlxutillnx"
# The build tree: the utility, vlxsandbox, the test tools and the backup client test package.
BUILD = os.environ.get("VLX_BUILD_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "build")
SANDBOX_ROOT = "/opt/x"   # the installation inside the sandbox host
TEST_PACKAGE = "testpkg/RPMS/noarch/QUBnx-BA-8.1.20-1.noarch.rpm"

# The fake's state laid into a fresh sandbox host, from a tar archive on standard input: the
# client package (when the fake has it), the files, the unit template or init scripts, a Red Hat
# host's release file, firewalld's state and permanent ports, the services' states through the
# sandbox's fake service tools (a unit whose program is missing refuses to start), the service
# account. The rest of the script runs the build's utility there.
_LAY_SCRIPT = r"""
(
set -e
mkdir -p /run/fake %(base)s /etc/rpm && tar -x -C /run/fake
cp -a /run/fake/base/. %(base)s/
echo '%%_dbpath /var/lib/rpm' > /etc/rpm/macros
if [ -e /run/fake/installed ]; then
  rpm -i --nodeps --prefix %(root)s "$VLX_BUILD/%(package)s" 2>/dev/null
fi
mkdir -p %(root)s && cp -a %(base)s/opt/x/. %(root)s/
cp -a %(base)s/etc/sudoers /etc/sudoers
rm -rf /etc/sudoers.d && cp -a %(base)s/etc/sudoers.d /etc/sudoers.d
rm -f /etc/redhat-release /etc/SuSE-release
rm -rf /etc/systemd
if [ -d %(base)s/etc/systemd ]; then
  cp -a %(base)s/etc/systemd /etc/systemd
  # Whether a unit is enabled is the fake's to say, below.
  find /etc/systemd -path '*.wants/vlxcad@*' -delete
  echo 'Red Hat Enterprise Linux release 9.4 (Plow)' > /etc/redhat-release
  # The firewall's state is asked of systemctl by its full path.
  cp "$VLX_BUILD/hosttools/systemctl" /usr/bin/systemctl
fi
# An init script that serviceSetup has set up is executable.
if [ -d %(base)s/etc/init.d ]; then
  cp -a %(base)s/etc/init.d/. /etc/init.d/ && chmod 0775 /etc/init.d/vlxcad.* 2>/dev/null || true
fi
# The service account has the fake's service user's ids, so that owners read the same outside.
groupadd -o -g %(service_gid)d tovrex && useradd -M -o -u %(service_uid)d -g tovrex tovrex
sh -e /run/fake/services
) >&2 || exit 99
"""
_STATE_SCRIPT = _LAY_SCRIPT + r"""
exec "$VLX_BUILD/vlxutillnx" getHostState
"""
# After the command, what it may have changed goes back as a tar archive on standard output: the
# fake's directory with the installation, sudoers, the unit files and the init scripts as the
# command left them, the fakes' states and calls, and the utility's answer.
_COMMAND_SCRIPT = _LAY_SCRIPT + r"""
out=/run/fake/out
mkdir -p $out
"$VLX_BUILD/vlxutillnx" "$@" < /run/fake/stdin > $out/stdout 2> $out/stderr
echo $? > $out/status
(
set -e
cp -a %(base)s $out/base
rm -rf $out/base/opt/x $out/base/etc && mkdir -p $out/base/etc/init.d
cp -a %(root)s $out/base/opt/x
cp -a /etc/sudoers /etc/sudoers.d $out/base/etc/
if [ -d /etc/systemd ]; then
  cp -a /etc/systemd $out/base/etc/systemd
  rm -f $out/base/etc/systemd/system/firewalld.service
fi
for script in /etc/init.d/vlxcad.*; do
  if [ -e "$script" ]; then cp -a "$script" $out/base/etc/init.d/; fi
done
if [ -d /run/vlxsandbox/fakes ]; then cp -a /run/vlxsandbox/fakes $out/fakes; fi
cp /run/vlxsandbox/calls.log $out/calls.log 2>/dev/null || : > $out/calls.log
) >&2 || exit 98
exec tar -c -C $out .
"""
# The service account's user and group id: the machine's unprivileged "nobody" stands for it.
SERVICE_ID = 65534
# Where the fake's directory lies in the sandbox host.
SANDBOX_BASE = "/tmp/fakehost"
FIREWALL_CMD = "/usr/bin/firewall-cmd"
SYSTEMCTL = "/usr/bin/systemctl"


class FakeHost:
    def __init__(self, base):
        self.base = base
        self.etc = base / "etc"
        self.install = base / "opt" / "x"
        self.client = self.install / "client" / "ba" / "bin"
        self.profile = self.install / "tovrex/common/webserver/usr/servers/wsProfile"
        self.template = self.etc / "systemd" / "system" / "vlxcad@.service"
        self.remote_tmp = base / "remote-tmp"
        for directory in (self.client, self.profile / "frGUI", self.template.parent,
                          self.etc / "sudoers.d", self.remote_tmp):
            directory.mkdir(parents=True, exist_ok=True)
        self.template.write_text("[Service]\nExecStart=/usr/local/bin/vlxcad-node %i\n")
        (self.etc / "sudoers").write_text("root ALL=(ALL:ALL) ALL\n")
        (self.etc / "sudoers.d" / "tovrexsudo").write_text("tovrex ALL=(root) NOPASSWD: ALL\n")
        os.chmod(self.etc / "sudoers.d" / "tovrexsudo", 0o644)
        (self.client / "vlxutillnx.conf").write_text("LOGGING false\nLOGFILE /tmp/vlxutillnx.txt\n")
        (self.profile / "bootstrap.properties").write_text(
            "wsProfile.http.port=9080\nwsProfile.https.port=9081\n")
        self.service_user = pwd.getpwuid(SERVICE_ID).pw_name
        self.installed = True
        # Service names are the node's own spelling: vlxcad@dmA and vlxcad@DMA are two units.
        self.services = {}          # node -> {"enabled": bool, "running": bool}
        self.unit_program = True    # False: the unit's program is missing, so it never runs
        self.firewalld = True       # False: firewalld is installed, but stopped
        self.has_firewall_cmd = True  # False: no firewalld on the host at all
        self.extra_ports = []       # further entries of both scopes ("9000-9100/tcp")
        self.utility_installed = True
        self.uid = 0
        self.open_ports = set()     # (port, "runtime" or "permanent")
        self.answers = {}           # command word -> (rc, stdout) forced for the next calls
        self.calls = []

    # ---- the process boundary ------------------------------------------------------------------

    def get_bin_path(self, name, required=False, opt_dirs=None):
        if name == "firewall-cmd":
            return FIREWALL_CMD if self.has_firewall_cmd else None
        if name == "systemctl":
            return SYSTEMCTL
        raise AssertionError("unexpected tool " + name)

    def run_command(self, argv, data=None, binary_data=False, environ_update=None,
                    **kwargs):
        assert isinstance(argv, list), "commands are argument vectors, never shell lines"
        self.calls.append((list(argv), data))
        if argv[0] == FIREWALL_CMD:
            return self.firewall_cmd(argv[1:])
        if argv[0] == SYSTEMCTL:
            return self.systemctl(argv[1:])
        assert argv[0] == UTILITY, argv
        word = argv[1]
        words = (data or "").split()
        if len(argv) > 2:
            assert argv[2] == str(len(words)) and data.endswith("\n"), (argv, data)
        assert len(argv) <= 3, "arguments go on standard input"
        if word in self.answers:
            rc, out = self.answers[word]
            return rc, out, ""
        if word == "getHostState":
            return self.cmd_getHostState()
        return self.run_utility(argv, data)

    def utility_words(self):
        """The command words of the utility calls, in order, without the state queries
        (getHostState, which changes nothing)."""
        return [argv[1] for argv, data in self.calls
                if argv[0] == UTILITY and argv[1] != "getHostState"]

    def state_queries(self):
        """How many times the host's state was asked for."""
        return sum(1 for argv, data in self.calls
                   if argv[0] == UTILITY and argv[1] == "getHostState")

    # ---- the host's state, read by the real utility in a sandbox host ---------------------------

    def _state_archive(self, stdin="", refuse=()):
        """The fake's directory and the lines that set the services, firewalld and refusals, as
        the sandbox script unpacks them."""
        lines = []
        systemd = (self.etc / "systemd").exists()
        if systemd and self.firewalld and self.has_firewall_cmd:
            permanent = sorted(port for port, where in self.open_ports if where == "permanent")
            lines += ["mkdir -p /run/vlxsandbox/fakes/firewalld",
                      "printf '[Unit]\\nDescription=firewalld - dynamic firewall daemon\\n' "
                      "> /etc/systemd/system/firewalld.service",
                      "echo active 0 0 > /run/vlxsandbox/fakes/systemd/firewalld.service.state",
                      "printf '%%s' '%s' > /run/vlxsandbox/fakes/firewalld/ports" %
                      "".join("%s/tcp\n" % port for port in permanent)]
        for node, service in sorted(self.services.items()):
            if systemd:
                if service.get("enabled"):
                    lines.append("systemctl enable vlxcad@%s.service >/dev/null" % node)
                if service.get("running"):
                    lines.append("systemctl start vlxcad@%s.service >/dev/null" % node)
            elif service.get("running"):
                lines.append("service vlxcad.%s start >/dev/null" % node)
        for name in refuse:
            lines.append("mkdir -p /run/vlxsandbox/fakes/refuse && "
                         "touch /run/vlxsandbox/fakes/refuse/%s" % name)
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w") as archive:
            archive.add(str(self.base), "base")
            members = [("services", "mkdir -p /run/vlxsandbox/fakes/systemd\n" +
                        "".join(line + "\n" for line in lines)), ("stdin", stdin)]
            if self.installed:
                members.append(("installed", ""))
            for name, text in members:
                data = text.encode()
                info = tarfile.TarInfo(name)
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
        return buffer.getvalue()

    def _sandbox(self, script, archive, args=()):
        sandbox = os.path.join(BUILD, "vlxsandbox")
        if os.geteuid() != 0 or not os.path.exists(sandbox) or \
                not os.path.exists(os.path.join(BUILD, TEST_PACKAGE)):
            pytest.skip("the host's state needs root and the build's vlxsandbox and test package "
                        "(VLX_BUILD_DIR=%s)" % BUILD)
        script = script % dict(root=SANDBOX_ROOT, package=TEST_PACKAGE, base=SANDBOX_BASE,
                               service_uid=SERVICE_ID, service_gid=SERVICE_ID)
        return subprocess.run([sandbox, "/bin/sh", "-c", script, "sh"] + list(args),
                              input=archive, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=False)

    def to_sandbox(self, text):
        """A path or text of the fake's, as the sandbox host names it."""
        names = {str(self.install): SANDBOX_ROOT, str(self.base): SANDBOX_BASE}
        return re.sub("|".join(map(re.escape, names)), lambda m: names[m.group(0)], text)

    def from_sandbox(self, text):
        names = {SANDBOX_ROOT: str(self.install), SANDBOX_BASE: str(self.base)}
        return re.sub("|".join(map(re.escape, names)), lambda m: names[m.group(0)], text)

    def cmd_getHostState(self):
        done = self._sandbox(_STATE_SCRIPT, self._state_archive())
        out = done.stdout.decode()
        if done.returncode != 1:
            raise AssertionError("getHostState in the sandbox: %d %s %s" % (
                done.returncode, out, done.stderr.decode()))
        # The sandbox's installation stands for the fake's.
        state = json.loads(out)
        for key in ("install_root", "client_dir"):
            if state[key] is not None:
                state[key] = self.from_sandbox(state[key])
        return 1, json.dumps(state), ""

    def run_utility(self, argv, data):
        """Runs a changing command of the build's utility in a sandbox host over the fake's
        state, and takes back what it changed: files, services, firewalld's ports."""
        nodes = [w for w in (data or "").split() if "/" not in w]
        refuse = [] if self.unit_program else \
            ["vlxcad@%s.service.start" % w for w in nodes] + ["vlxcad.%s.start" % w for w in nodes]
        args = [self.to_sandbox(a) for a in argv[1:]]
        done = self._sandbox(_COMMAND_SCRIPT, self._state_archive(self.to_sandbox(data or ""),
                                                                  refuse), args)
        if done.returncode != 0:
            raise AssertionError("%s in the sandbox: %d %s" % (
                " ".join(args), done.returncode, done.stderr.decode()))
        # Beside the fake's directory, so that what comes back is renamed into place.
        with tempfile.TemporaryDirectory(dir=self.base.parent) as unpacked:
            with tarfile.open(fileobj=io.BytesIO(done.stdout)) as archive:
                archive.extractall(unpacked, numeric_owner=True)
            out = pathlib.Path(unpacked)
            self._take_back(out)
            rc = int((out / "status").read_text())
            return rc, self.from_sandbox((out / "stdout").read_text()), \
                (out / "stderr").read_text()

    def _take_back(self, out):
        def replace(target, source):
            if os.path.lexists(target):
                if os.path.isdir(target) and not os.path.islink(target):
                    shutil.rmtree(target)
                else:
                    os.unlink(target)
            if os.path.lexists(source):
                os.rename(source, target)

        taken = out / "base"
        for name in set(os.listdir(self.base)) | set(os.listdir(taken)):
            if name != "etc":
                replace(self.base / name, taken / name)
        for name in ("sudoers", "sudoers.d", "systemd"):
            replace(self.etc / name, taken / "etc" / name)
        for script in os.listdir(taken / "etc" / "init.d"):
            replace(self.etc / "init.d" / script, taken / "etc" / "init.d" / script)
        fakes = out / "fakes"
        self._take_back_services(fakes)
        calls = (out / "calls.log").read_text()
        if (fakes / "firewalld" / "ports").exists():
            permanent = (fakes / "firewalld" / "ports").read_text().split()
            runtime = {port for port, where in self.open_ports if where == "runtime"}
            # firewalld's reload makes the runtime list the permanent one.
            if "firewall-cmd --reload" in calls:
                runtime = {entry[:-len("/tcp")] for entry in permanent}
            self.open_ports = {(entry[:-len("/tcp")], "permanent") for entry in permanent} | \
                {(port, "runtime") for port in runtime}

    def _take_back_services(self, fakes):
        services = {}
        if (self.etc / "systemd").exists():
            for path in (fakes / "systemd").glob("vlxcad@*.service.state"):
                node = path.name[len("vlxcad@"):-len(".service.state")]
                services[node] = {"running": path.read_text().startswith("active"),
                                  "enabled": False}
            for link in (self.etc / "systemd" / "system").glob("*.wants/vlxcad@*.service"):
                node = link.name[len("vlxcad@"):-len(".service")]
                services.setdefault(node, {"running": False})["enabled"] = True
        else:
            for path in (fakes / "init").glob("vlxcad.*.running"):
                services[path.name[len("vlxcad."):-len(".running")]] = {
                    "running": True, "enabled": True}
        # A unit that is stopped and disabled is no service of the host's any more.
        self.services = {node: service for node, service in services.items()
                         if service["running"] or service["enabled"]}

    def listed_nodes(self):
        """The node names that the utility lists for the fake's vlx.sys, in order."""
        rc, out, err = self.cmd_getHostState()
        return [node["name"] for node in json.loads(out)["nodes"]]

    # ---- systemctl status, as systemd 252 prints it ---------------------------------------------

    def systemctl(self, args):
        assert args[:3] == ["status", "--no-pager", "--lines=0"], args
        unit = args[3]
        service = self.services.get(unit[len("vlxcad@"):-len(".service")])
        if service is None:
            return 3, "\u25cb %s - Data mover node\n     Loaded: loaded (%s; disabled; preset: " \
                "enabled)\n     Active: inactive (dead)\n" % (unit, self.template), ""
        active = "active (running) since Thu 2026-12-17 08:00:00 UTC; 1s ago" \
            if service["running"] else "failed (Result: exit-code) since Thu 2026-12-17 " \
            "08:00:00 UTC; 1s ago\n    Process: 73 ExecStart=/usr/local/bin/vlxcad-node " \
            "(code=exited, status=203/EXEC)"
        return (0 if service["running"] else 3), "%s %s - Data mover node\n     Loaded: loaded " \
            "(%s; %s; preset: enabled)\n     Active: %s\n" % (
                "\u25cf" if service["running"] else "\u00d7", unit, self.template,
                "enabled" if service["enabled"] else "disabled", active), ""

    # ---- firewall-cmd ----------------------------------------------------------------------------

    def firewall_cmd(self, args):
        # firewalld runs only where systemd does.
        if not self.firewalld or not (self.etc / "systemd").exists():
            return 252, "", "FirewallD is not running\n"
        assert args in (["--list-ports"], ["--permanent", "--list-ports"]), args
        scope = "permanent" if "--permanent" in args else "runtime"
        listed = sorted(port for port, where in self.open_ports if where == scope)
        return 0, " ".join(["%s/tcp" % port for port in listed] + self.extra_ports) + "\n", ""
