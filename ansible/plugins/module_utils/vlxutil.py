# -*- coding: utf-8 -*-
# Calling vlxutillnx as the product's components do, and reading the host's state from it.
#
# One command per process: `vlxutillnx <word>` for a plain call, `vlxutillnx <word> <count>` with
# <count> whitespace-free words on standard input for a counted one. Arguments never go on the
# command line, so nothing a task passes shows in the process list. The answer is standard output
# ("Success", "Success <value>" or "Failed" as its last line) and the exit status (1 for success,
# 0 for failure, 2 for a usage error). What the host holds (nodes, their ports, options files and
# services, the log switch, the sudoers include, FRLog.config, the web server's ports) comes from
# one read-only call, `vlxutillnx getHostState`, which answers as the utility itself reads them.
#
# Works on the Python 3 that the managed hosts bring (3.6 and later); parses on Python 2, so that
# require_python3 can say so there.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import sys

UTILITY = "/usr/sbin/vlxutillnx"

SUDOERS = "/etc/sudoers"
SUDOERS_DROP_IN = "/etc/sudoers.d/tovrexsudo"
SYSTEMD_DIR = "/etc/systemd"
SYSTEMD_TEMPLATE = "/etc/systemd/system/vlxcad@.service"
INIT_SCRIPT = "/etc/init.d/vlxcad.%s"
SERVICE_USER = "tovrex"

# The utility's word check: the only bytes a node name may hold, and its longest word.
_WORD = re.compile(r"[A-Za-z0-9._-]+\Z")
MAX_WORD = 1023


def is_word(value):
    """True when value passes the utility's word check (what a node name must be)."""
    return isinstance(value, str) and len(value) <= MAX_WORD and bool(_WORD.match(value))


def check_word(module, what, value):
    if not is_word(value):
        module.fail_json(msg="%s %r is not a word the utility takes: 1 to %d ASCII letters, "
                         "digits, '.', '_' or '-'" % (what, value, MAX_WORD))


def check_port(module, what, value):
    if not isinstance(value, int) or isinstance(value, bool) or not 1 <= value <= 65535:
        module.fail_json(msg="%s %r is not a TCP port (1 to 65535)" % (what, value))


def run(module, word, *args):
    """Runs one command; gives (exit status, standard output, standard error)."""
    for arg in args:
        if not arg or any(c.isspace() for c in arg) or len(arg.encode()) > MAX_WORD:
            module.fail_json(msg="%s: argument %r cannot be passed as one word" % (word, arg),
                             command=word)
    argv = [module.params["utility"], word]
    data = None
    if args:
        argv.append(str(len(args)))
        data = "".join(arg + "\n" for arg in args)
    rc, out, err = module.run_command(argv, data=data, binary_data=True,
                                      environ_update={"LC_ALL": "C"})
    return rc, out, err


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def answered(rc, out):
    """The value of a "Success" answer ("" for a plain one), or None for any other answer."""
    line = last_line(out)
    if rc != 1 or not (line == "Success" or line.startswith("Success ")):
        return None
    return line[len("Success "):] if line != "Success" else ""


def fail(module, result, msg, **details):
    """Fails the task with what it did before: a task that ran a changing command reports
    changed, the commands that ran and, once a node's service is involved, the unit's status
    lines as the host's service manager prints them."""
    report = dict(result or {})
    report.update(details)
    unit = report.pop("unit", None)
    if unit and report.get("commands") and not module.check_mode:
        report["unit_status"] = unit_status(module, unit)
    module.fail_json(msg=msg, **report)


def fail_call(module, word, args, rc, out, err, why=None, result=None, unit=None):
    fail(module, result, "vlxutillnx %s failed%s" % (word, ": " + why if why else ""),
         command=word, arguments=list(args), rc=rc, stdout=out, stderr=err, unit=unit)


def must_succeed(module, word, *args, **kwargs):
    """Runs a command that answers Success or Failed; fails the task unless it succeeded.
    result (keyword) is what the task did so far, reported with a failure."""
    rc, out, err = run(module, word, *args)
    value = answered(rc, out)
    if value is None:
        fail_call(module, word, args, rc, out, err, **kwargs)
    return value


def plain(module, word, *args, **kwargs):
    """Runs a command that prints no result line; fails the task on a usage error only."""
    rc, out, err = run(module, word, *args)
    if rc != 1:
        fail_call(module, word, args, rc, out, err, "unexpected exit status %d" % rc,
                  result=kwargs.get("result"))
    return out


# Commands whose first argument names a node whose service they change.
SERVICE_WORDS = ("serviceSetup", "serviceEnable", "cleanupDm")


def change(module, result, word, *args):
    """Runs a command that changes the host and answers Success or Failed, unless in check mode,
    and records it in result (before it runs: a command that failed half-way may have changed
    the host)."""
    result["commands"].append(word)
    result["changed"] = True
    if not module.check_mode:
        unit = args[0] if word in SERVICE_WORDS else None
        must_succeed(module, word, *args, result=result, unit=unit)


def change_quietly(module, result, word):
    """The same for a command without arguments that prints no result line."""
    result["commands"].append(word)
    result["changed"] = True
    if not module.check_mode:
        plain(module, word, result=result)


def require_python3(module):
    """Fails with a clear message on a host whose Python is older than the modules need."""
    if sys.version_info < (3, 6):
        module.fail_json(msg="the vlx.datamover modules need Python 3.6 or later on the managed "
                         "host, not %d.%d: set ansible_python_interpreter" % sys.version_info[:2])


def utility_present(module):
    """Whether the utility is an executable file where the task says it is."""
    path = module.params["utility"]
    return os.path.isfile(path) and os.access(path, os.X_OK)


def require_root_and_utility(module):
    """Fails with what to do when the task does not run as root or the utility is missing."""
    if os.geteuid() != 0:
        module.fail_json(msg="vlxutillnx must run as root on the managed host: set become: true "
                         "(the task runs as uid %d)" % os.geteuid())
    if not utility_present(module):
        module.fail_json(msg="vlxutillnx is not installed at %s: install the vlxutillnx package "
                         "on the host, or set utility to where it is" % module.params["utility"])


# ---- the host's state ---------------------------------------------------------------------------

def host_state(module):
    """The host's state as getHostState answers it (a dict); fails the task when the utility
    gives no such answer (an older utility, say)."""
    rc, out, err = run(module, "getHostState")
    try:
        state = json.loads(out) if rc == 1 else None
    except ValueError:
        state = None
    if not isinstance(state, dict) or "nodes" not in state:
        fail_call(module, "getHostState", [], rc, out, err, "no host state in its answer")
    return state


def require_client(module, state):
    """The backup client's directory; fails saying what to do when the client is missing."""
    if state["client_dir"] is None:
        module.fail_json(msg="the backup client is not installed (getHostState finds no client "
                         "directory): install its package QUBnx-BA on the host first",
                         command="getHostState")
    return state["client_dir"]


def node_names(state):
    """Node names as getDmNodeList lists them, in file order."""
    return [node["name"] for node in state["nodes"]]


def find_node(names, node):
    """The listed spelling of node (names match without regard to ASCII case), or None."""
    for name in names:
        if name.lower() == node.lower():
            return name
    return None


def node_state(state, name):
    """The first of the host state's nodes with exactly this name, or None."""
    for node in state["nodes"]:
        if node["name"] == name:
            return node
    return None


def port_value(text):
    """A port as the options file spells it: a number when it is digits, else the text."""
    return int(text) if isinstance(text, str) and text.isdigit() else text


def node_ports(node):
    """{"tcp_port", "http_port", "web_ports"} of a host state's node (None: a node that is not
    configured)."""
    if node is None:
        return {"tcp_port": None, "http_port": None, "web_ports": []}
    return {"tcp_port": port_value(node["tcp_port"]), "http_port": port_value(node["http_port"]),
            "web_ports": [port_value(port) for port in node["web_ports"]]}


def stanza_options(node):
    """The stanza's other option lines as (key, value) pairs in file order; the value's blanks
    are collapsed to one space."""
    return [tuple(entry) for entry in node["options"]] if node else []


def service_state(node):
    """{"running": bool, "enabled": bool or None} of a host state's node; enabled is None where
    the host cannot tell (an init-script host)."""
    service = node.get("service") if node else None
    if service is None:
        return {"running": False, "enabled": None}
    return {"running": service["active"], "enabled": service["enabled"]}


def unit_status(module, node):
    """The status lines of node's service as the host's service manager prints them, without
    journal lines (they may hold what the node logs)."""
    if os.path.isdir(SYSTEMD_DIR):
        tool = module.get_bin_path("systemctl")
        argv = [tool, "status", "--no-pager", "--lines=0", "vlxcad@%s.service" % node]
    else:
        tool = module.get_bin_path("service")
        argv = [tool, "vlxcad.%s" % node, "status"]
    if not tool:
        return []
    rc, out, err = module.run_command(argv, environ_update={"LC_ALL": "C"})
    return [line for line in (out + err).splitlines() if line.strip()]


def service_file_path(state, node):
    return SYSTEMD_TEMPLATE if state["systemd"] else INIT_SCRIPT % node


def logging_on(state):
    """Whether the utility's log is on, as the utility reads its configuration (None: no
    configuration file, or no installation)."""
    log = state["log"]
    if log is None or log["config"] == "missing":
        return None
    return log["enabled"]


def sudoers_state(state):
    """(whether /etc/sudoers reads /etc/sudoers.d as setupSudoer judges it, the permission bits
    of the product's drop-in or None when it is missing)."""
    sudoers = state["sudoers"]
    mode = sudoers["drop_in_mode"]
    return bool(sudoers["includes_drop_ins"]), int(mode, 8) if mode is not None else None


def web_ports(state):
    """The HTTP and HTTPS ports that the web server's bootstrap.properties names; only a value of
    digits is a port that the utility opens (it refuses a trailing CR, say)."""
    ports = state["web_server_ports"] or {}
    return [v for v in (ports.get("http"), ports.get("https")) if v and v.isdigit() and len(v) < 32]


# ---- the stanza grammar, for the task's own words -----------------------------------------------

# Words of the option lines that carry a node's ports.
PORT_KEYS = ("webports", "httpport", "tcpport")


def is_header(word):
    """Whether a line that starts with word would be a stanza header of vlx.sys: no comment, at
    least two bytes, s/S then e/E, no "ses" in any case."""
    return len(word) >= 2 and word[0] in "sS" and word[1] in "eE" and "ses" not in word.lower()



# ---- diff mode ----------------------------------------------------------------------------------

# Keys of an options file whose values may hold secrets.
_SECRET_KEY = re.compile(r"pass|secret|key|token|cred|auth|pin", re.I)


def masked(content):
    """An options file's text for a diff: the value of a key that may name a secret is masked."""
    if content is None:
        return None
    if isinstance(content, bytes):
        content = content.decode("utf-8", "replace")
    lines = []
    for line in content.splitlines():
        words = line.split(None, 1)
        if len(words) == 2 and _SECRET_KEY.search(words[0]):
            line = line[:line.index(words[0]) + len(words[0])] + " ********"
        lines.append(line)
    return "".join(line + "\n" for line in lines)


def diff_text(sections):
    """One text of (title, body) sections; a body of None is shown as (none)."""
    parts = []
    for title, body in sections:
        body = "(none)\n" if body is None else body if body.endswith("\n") or not body \
            else body + "\n"
        parts.append("[%s]\n%s" % (title, body))
    return "".join(parts)


# ---- firewalld -----------------------------------------------------------------------------------

FIREWALLD = "org.fedoraproject.FirewallD1"
FIREWALLD_PATH = "/org/fedoraproject/FirewallD1"


def _bus_ports():
    """(runtime, permanent) port entries of firewalld's default zone, read over D-Bus in this
    process; None when firewalld is not on the bus. Raises when the bus cannot be asked (no
    Python D-Bus module, no system bus)."""
    import dbus
    bus = dbus.SystemBus()
    try:
        main = bus.get_object(FIREWALLD, FIREWALLD_PATH)
        zone = main.getDefaultZone(dbus_interface=FIREWALLD)
        runtime = main.getPorts(zone, dbus_interface=FIREWALLD + ".zone")
        config = bus.get_object(FIREWALLD, FIREWALLD_PATH + "/config")
        path = config.getZoneByName(zone, dbus_interface=FIREWALLD + ".config")
        permanent = bus.get_object(FIREWALLD, path).getPorts(
            dbus_interface=FIREWALLD + ".config.zone")
    except dbus.exceptions.DBusException as e:
        if e.get_dbus_name() in ("org.freedesktop.DBus.Error.ServiceUnknown",
                                 "org.freedesktop.DBus.Error.NameHasNoOwner"):
            return None
        raise
    return ([tuple(str(f) for f in entry) for entry in runtime],
            [tuple(str(f) for f in entry) for entry in permanent])


def _tool_ports(module, tool):
    """The same with firewall-cmd, one process per scope."""
    lists = []
    for scope in ([], ["--permanent"]):
        rc, out, err = module.run_command([tool] + scope + ["--list-ports"],
                                          environ_update={"LC_ALL": "C"})
        if rc != 0:
            return None
        lists.append([tuple(word.split("/", 1)) for word in out.split() if "/" in word])
    return lists[0], lists[1]


def firewall(module):
    """One read of the host's firewalld: {"state": "running", "stopped" (installed, the daemon
    does not answer) or None (no firewalld), "runtime": [(port, protocol)], "permanent": [...]}.
    The port lists come over D-Bus where Python's D-Bus module is there, else from firewall-cmd."""
    state = {"state": None, "runtime": [], "permanent": []}
    tool = module.get_bin_path("firewall-cmd")
    if not tool:
        return state
    try:
        lists = _bus_ports()
    except Exception:  # no D-Bus module or no bus: firewall-cmd reads the same lists
        lists = _tool_ports(module, tool)
    if lists is None:
        state["state"] = "stopped"
    else:
        state.update(state="running", runtime=lists[0], permanent=lists[1])
    return state


def _covers(entries, port):
    for value, protocol in entries:
        low, dash, high = value.partition("-")
        if protocol == "tcp" and low.isdigit() and (high or low).isdigit() and \
                int(low) <= int(port) <= int(high or low):
            return True
    return False


def closed_ports(read, ports):
    """The ports of a firewall read that firewalld does not open for TCP, now or after a
    reload."""
    return [port for port in ports
            if not (_covers(read["runtime"], port) and _covers(read["permanent"], port))]
