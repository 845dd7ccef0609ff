# A stand-in data mover host at the process boundary: answers the utility's commands as the real
# one does (standard output, exit status) and keeps the host's state in files below a test
# directory (vlx.sys, node options files, sudoers, the utility's configuration) and in memory
# (services, firewalld). Every call is recorded with its argument vector and standard input.
#
# The host's state (getHostState) is the real utility's answer: the fake's files and services are
# laid into a fresh sandbox host (the build's vlxsandbox) with the backup client test package
# installed, and the utility of the build reads them there. Nothing of the utility's reading of
# vlx.sys, its log configuration, sudoers or the services is imitated here.

import io
import json
import os
import pwd
import re
import shutil
import stat
import subprocess
import tarfile

import pytest

UTILITY = "/usr/sbin/vlxutillnx"
# The build tree: the utility, vlxsandbox, the test tools and the backup client test package.
BUILD = os.environ.get("VLX_BUILD_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "build")
SANDBOX_ROOT = "/opt/x"   # the installation inside the sandbox host
TEST_PACKAGE = "testpkg/RPMS/noarch/QUBnx-BA-8.1.20-1.noarch.rpm"

# Run in the sandbox host with the fake's files as a tar archive on standard input: the client
# package (when the fake has it), the files, the unit template or init scripts, the services'
# states through the sandbox's fake service tools, then the utility's answer.
_STATE_SCRIPT = r'''
(
set -e
mkdir -p /run/fake /etc/rpm && tar -x -C /run/fake
echo '%%_dbpath /var/lib/rpm' > /etc/rpm/macros
if [ -e /run/fake/installed ]; then
  rpm -i --nodeps --prefix %(root)s "$VLX_BUILD/%(package)s" 2>/dev/null
fi
mkdir -p %(root)s && cp -a /run/fake/install/. %(root)s/
cp -a /run/fake/etc/sudoers /etc/sudoers
rm -rf /etc/sudoers.d && cp -a /run/fake/etc/sudoers.d /etc/sudoers.d
rm -f /etc/redhat-release /etc/SuSE-release
rm -rf /etc/systemd
if [ -d /run/fake/etc/systemd ]; then cp -a /run/fake/etc/systemd /etc/systemd; fi
# An init script that serviceSetup has set up is executable.
if [ -d /run/fake/etc/init.d ]; then
  cp -a /run/fake/etc/init.d/. /etc/init.d/ && chmod 0775 /etc/init.d/vlxcad.* 2>/dev/null || true
fi
sh -e /run/fake/services
) >&2 || exit 99
exec "$VLX_BUILD/vlxutillnx" getHostState
'''
FIREWALL_CMD = "/usr/bin/firewall-cmd"
SYSTEMCTL = "/usr/bin/systemctl"
INCLUDE = "\n#includedir /etc/sudoers.d\n"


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
        self.service_user = pwd.getpwuid(os.getuid()).pw_name
        self.installed = True
        self.version = "8.1.20"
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
        handler = getattr(self, "cmd_" + word)
        return handler(*words)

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

    def _state_archive(self):
        """The fake's files, as the sandbox script unpacks them."""
        services = []
        systemd = (self.etc / "systemd").exists()
        for node, service in sorted(self.services.items()):
            if systemd:
                if service.get("enabled"):
                    services.append("systemctl enable vlxcad@%s.service" % node)
                if service.get("running"):
                    services.append("systemctl start vlxcad@%s.service" % node)
            elif service.get("running"):
                services.append("service vlxcad.%s start" % node)
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w") as archive:
            archive.add(str(self.install), "install")
            for name in ("sudoers", "sudoers.d", "systemd", "init.d"):
                if (self.etc / name).exists():
                    archive.add(str(self.etc / name), "etc/" + name)
            for name, text in (("services", "".join(c + " >/dev/null\n" for c in services)),
                               ("installed", "") if self.installed else (None, None)):
                if name is not None:
                    data = text.encode()
                    info = tarfile.TarInfo(name)
                    info.size = len(data)
                    archive.addfile(info, io.BytesIO(data))
        return buffer.getvalue()

    def cmd_getHostState(self):
        sandbox = os.path.join(BUILD, "vlxsandbox")
        if os.geteuid() != 0 or not os.path.exists(sandbox) or \
                not os.path.exists(os.path.join(BUILD, TEST_PACKAGE)):
            pytest.skip("the host's state needs root and the build's vlxsandbox and test package "
                        "(VLX_BUILD_DIR=%s)" % BUILD)
        script = _STATE_SCRIPT % dict(root=SANDBOX_ROOT, package=TEST_PACKAGE)
        done = subprocess.run([sandbox, "/bin/sh", "-c", script], input=self._state_archive(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        out = done.stdout.decode()
        if done.returncode != 1:
            raise AssertionError("getHostState in the sandbox: %d %s %s" % (
                done.returncode, out, done.stderr.decode()))
        # The sandbox's installation stands for the fake's.
        state = json.loads(out)
        for key in ("install_root", "client_dir"):
            if state[key] is not None:
                state[key] = state[key].replace(SANDBOX_ROOT, str(self.install), 1)
        return 1, json.dumps(state), ""

    def listed_nodes(self):
        """The node names that the utility lists for the fake's vlx.sys, in order."""
        rc, out, err = self.cmd_getHostState()
        return [node["name"] for node in json.loads(out)["nodes"]]

    # ---- the options file, as the fake's changing commands edit it ------------------------------

    def sys_lines(self):
        path = self.client / "vlx.sys"
        return path.read_text().splitlines(True) if path.exists() else []

    def headers(self):
        return [(i, line.split()) for i, line in enumerate(self.sys_lines())
                if re.match(r"\s*[sS][eE]", line) and not line.strip().startswith("*")]

    def stanza(self, node):
        """(first line, end line) of node's first stanza, or None."""
        heads = self.headers()
        for k, (i, words) in enumerate(heads):
            if any(w.lower() == node.lower() for w in words):
                end = heads[k + 1][0] if k + 1 < len(heads) else len(self.sys_lines())
                return i, end
        return None

    # ---- the utility's commands ----------------------------------------------------------------

    @staticmethod
    def result(ok, value=None):
        if ok:
            return 1, "Success %s\n" % value if value is not None else "Success\n", ""
        return 0, "Failed\n", ""

    def cmd_createSysFile(self, source, target, node):
        assert target == str(self.client)
        configured = self.stanza(node) is not None
        handled = False
        for name in sorted(os.listdir(source)):
            if node.lower() not in name.lower():
                continue
            path = os.path.join(source, name)
            if ".sys" in name and not configured:
                with open(self.client / "vlx.sys", "a") as sysfile:
                    sysfile.write("\n" + open(path).read())
                os.unlink(path)
                handled = True
            elif ".opt" in name:
                if not os.path.exists(os.path.join(target, name)):
                    shutil.move(path, os.path.join(target, name))
                handled = True
        return self.result(handled)

    def cmd_copyFile(self, source, target):
        assert stat.S_IMODE(os.stat(source).st_mode) == 0o600
        shutil.move(source, target)
        return self.result(True)

    def cmd_serviceSetup(self, node):
        if not self.template.exists() and not (self.etc / "init.d" / ("vlxcad." + node)).exists():
            return self.result(False)
        self.services[node] = {"enabled": True, "running": self.unit_program}
        return self.result(self.unit_program)

    def cmd_serviceEnable(self, node):
        self.services.setdefault(node, {"running": False})["enabled"] = True
        return self.result(True)

    def cmd_cadFirewallSetup(self, *ports):
        assert len(ports) == 3
        if self.firewalld:
            for port in ports:
                self.open_ports |= {(port, "runtime"), (port, "permanent")}
        return self.result(True)

    def cmd_cleanupDm(self, node):
        span = self.stanza(node)
        if span is None:
            return self.result(False)
        lines = self.sys_lines()
        for line in lines[span[0] + 1:span[1]]:
            words = line.split()
            if "webports" in line.lower() or "httpport" in line.lower():
                for port in words[1:3]:
                    self.open_ports -= {(port, "runtime"), (port, "permanent")}
        (self.client / "vlx.sys").write_text("".join(lines[:span[0]] + lines[span[1]:]))
        self.services.pop(node, None)
        opt = self.client / ("vlx.%s.opt" % node)
        if opt.exists():
            opt.unlink()
        return self.result(True)

    def cmd_removeNodeFromSysFile(self, node):
        span = self.stanza(node)
        lines = self.sys_lines()
        if span is not None:
            (self.client / "vlx.sys").write_text("".join(lines[:span[0]] + lines[span[1]:]))
        return (1 if span else 0), "removeNodeFromSysFile %s\n" % node, ""

    def cmd_setupSudoer(self):
        sudoers = self.etc / "sudoers"
        lines = [line.rstrip(" \t\r").rstrip("/") for line in sudoers.read_text().split("\n")]
        if not any(line == "#includedir /etc/sudoers.d" or
                   line.lstrip(" \t") == "@includedir /etc/sudoers.d" for line in lines):
            with open(sudoers, "a") as handle:
                handle.write(INCLUDE)
        drop_in = self.etc / "sudoers.d" / "tovrexsudo"
        if drop_in.exists():
            os.chmod(drop_in, 0o440)
        return 1, "", ""

    def cmd_setupFirewall(self):
        if self.firewalld:
            for port in ("9080", "9081"):
                self.open_ports |= {(port, "runtime"), (port, "permanent")}
        (self.profile / "frGUI" / "FRLog.config").write_text("# settings\n")
        return 1, "", ""

    def cmd_createDbPath(self, path):
        try:
            os.mkdir(path, 0o754)
        except OSError:
            return self.result(False)
        return self.result(True)

    def set_log(self, on):
        conf = self.client / "vlxutillnx.conf"
        text = conf.read_text()
        conf.write_text(re.sub(r"LOGGING \w+ ?", "LOGGING true " if on else "LOGGING false", text))
        return 1, "", ""

    def cmd_setLogOn(self):
        return self.set_log(True)

    def cmd_setLogOff(self):
        return self.set_log(False)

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
        if not self.firewalld:
            return 252, "", "FirewallD is not running\n"
        assert args in (["--list-ports"], ["--permanent", "--list-ports"]), args
        scope = "permanent" if "--permanent" in args else "runtime"
        listed = sorted(port for port, where in self.open_ports if where == scope)
        return 0, " ".join(["%s/tcp" % port for port in listed] + self.extra_ports) + "\n", ""
