# -*- coding: utf-8 -*-
# Calling vlxutillnx as the product's components do, and reading what it leaves on the host.
#
# One command per process: `vlxutillnx <word>` for a plain call, `vlxutillnx <word> <count>` with
# <count> whitespace-free words on standard input for a counted one. Arguments never go on the
# command line, so nothing a task passes shows in the process list. The answer is standard output
# ("Success", "Success <value>" or "Failed" as its last line) and the exit status (1 for success,
# 0 for failure, 2 for a usage error).
#
# Works on the Python 3 that the managed hosts bring (3.6 and later); parses on Python 2, so that
# require_python3 can say so there.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re
import stat
import sys

UTILITY = "/usr/sbin/vlxutillnx"

SUDOERS = "/etc/sudoers"
SUDOERS_DROP_IN = "/etc/sudoers.d/tovrexsudo"
SYSTEMD_DIR = "/etc/systemd"
SYSTEMD_TEMPLATE = "/etc/systemd/system/vlxcad@.service"
INIT_SCRIPT = "/etc/init.d/vlxcad.%s"
SERVICE_USER = "tovrex"
WEB_PROFILE = "/tovrex/common/webserver/usr/servers/wsProfile"
CLIENT_SUFFIX = "/client/ba/bin"

# The utility's word check: the only bytes a node name may hold, and its longest word.
_WORD = re.compile(r"[A-Za-z0-9._-]+\Z")
MAX_WORD = 1023

# The include line that sudo reads: "@includedir" after optional blanks, or "#includedir" at the
# very start (sudo takes an indented "#includedir" for a comment).
_INCLUDEDIR = re.compile(r"(?:[ \t]*@|#)includedir[ \t]+/etc/sudoers\.d/?[ \t]*\r?\Z")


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


def require_client(module):
    """The backup client's directory; fails saying what to do when the client is missing."""
    directory = client_dir(module)
    if directory is None:
        module.fail_json(msg="the backup client is not installed (getBRLocation answers Failed): "
                         "install its package QUBnx-BA on the host first",
                         command="getBRLocation")
    return directory


def client_dir(module):
    """The backup client's directory, or None when the client is not installed."""
    rc, out, err = run(module, "getBRLocation")
    return answered(rc, out) or None


def install_root(directory):
    return directory[:-len(CLIENT_SUFFIX)] if directory.endswith(CLIENT_SUFFIX) else None


def version(module):
    rc, out, err = run(module, "getBRVersion")
    return answered(rc, out) or None


def node_list(module):
    """Node names as getDmNodeList lists them, in file order."""
    out = plain(module, "getDmNodeList")
    names = []
    for line in out.splitlines():
        number, tab, name = line.partition("\t")
        if tab and number.isdigit():
            names.append(name)
    return names


def find_node(names, node):
    """The listed spelling of node (names match without regard to ASCII case), or None."""
    for name in names:
        if name.lower() == node.lower():
            return name
    return None


def http_port(module, node):
    rc, out, err = run(module, "getHttpPort", node)
    return answered(rc, out)


def systemd_host():
    return os.path.isdir(SYSTEMD_DIR)


def service_state(module, node):
    """{"running": bool, "enabled": bool or None}; None where the host cannot tell."""
    def status(pattern):
        rc, out, err = run(module, "serviceStatus", node, pattern)
        return answered(rc, out) is not None

    running = status("running")
    # "enabled;" is the unit-file state of systemctl's Loaded line; the preset after it reads
    # "preset: enabled)" and does not match. An init-script host has no such state to ask for.
    enabled = status("enabled;") if systemd_host() else None
    return {"running": running, "enabled": enabled}


def unit_status(module, node):
    """The status lines of node's service as the host's service manager prints them, without
    journal lines (they may hold what the node logs)."""
    if systemd_host():
        tool = module.get_bin_path("systemctl")
        argv = [tool, "status", "--no-pager", "--lines=0", "vlxcad@%s.service" % node]
    else:
        tool = module.get_bin_path("service")
        argv = [tool, "vlxcad.%s" % node, "status"]
    if not tool:
        return []
    rc, out, err = module.run_command(argv, environ_update={"LC_ALL": "C"})
    return [line for line in (out + err).splitlines() if line.strip()]


def service_file_path(node):
    return SYSTEMD_TEMPLATE if systemd_host() else INIT_SCRIPT % node


# ---- the options file, read as the utility reads it -------------------------------------------

def _leading_token(line):
    stripped = line.lstrip(" \t")
    match = re.match(r"[^ \t]+", stripped)
    return match.group(0) if match else None


def is_comment(line):
    token = _leading_token(line)
    return token is not None and token.startswith("*")


def is_header(line):
    token = _leading_token(line)
    if is_comment(line) or token is None or len(token) < 2 or "ses" in token.lower():
        return False
    return token[0] in "sS" and token[1] in "eE"


def fields(line):
    return re.findall(r"[^ \t\n]+", line)


def read_stanza(directory, node, with_header=False):
    """The option lines of node's first stanza in <directory>/vlx.sys (after its header line,
    when asked), or None."""
    try:
        with open(os.path.join(directory, "vlx.sys"), "rb") as handle:
            text = handle.read().decode("utf-8", "surrogateescape")
    except (IOError, OSError):
        return None
    stanza = None
    for line in text.splitlines(True):
        if stanza is None:
            if is_header(line) and any(f.lower() == node.lower() for f in fields(line)):
                stanza = [line] if with_header else []
        elif is_header(line):
            break
        else:
            stanza.append(line)
    return stanza


PORT_KEYS = ("webports", "httpport", "tcpport")


def stanza_options(lines):
    """The stanza's other option lines as (key, value) pairs in file order; the value's blanks
    are collapsed to one space."""
    entries = []
    for line in lines:
        words = fields(line)
        if not words or is_comment(line) or any(key in line.lower() for key in PORT_KEYS):
            continue
        entries.append((words[0], " ".join(words[1:])))
    return entries


def stanza_ports(lines):
    """{"tcp_port", "http_port", "web_ports"} as the stanza's first option lines give them."""
    ports = {"tcp_port": None, "http_port": None, "web_ports": []}

    def number(text):
        return int(text) if text.isdigit() else text

    for line in lines:
        if is_comment(line):
            continue
        lower = line.lower()
        values = fields(line)[1:3]
        if "webports" in lower:
            if not ports["web_ports"]:
                ports["web_ports"] = [number(v) for v in values]
        elif "httpport" in lower:
            if ports["http_port"] is None and values:
                ports["http_port"] = number(values[0])
        elif "tcpport" in lower:
            if ports["tcp_port"] is None and values:
                ports["tcp_port"] = number(values[0])
    return ports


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


# ---- other host state ----------------------------------------------------------------------------

def logging_on(directory):
    """Whether the utility's configuration file switches the log on (None: no such file)."""
    try:
        with open(os.path.join(directory, "vlxutillnx.conf"), "rb") as handle:
            lines = handle.read().decode("latin-1").splitlines()
    except (IOError, OSError):
        return None
    on = False
    for line in lines:
        if "logging" in line or "LOGGING" in line:
            on = "true" in line or "TRUE" in line
    return on


def sudoers_includes_drop_ins(path=None):
    try:
        with open(path or SUDOERS, "rb") as handle:
            lines = handle.read().decode("latin-1").split("\n")
    except (IOError, OSError):
        return False
    return any(_INCLUDEDIR.match(line) for line in lines)


def file_mode(path):
    """The permission bits of path (not following a link), or None when there is no such file."""
    try:
        return stat.S_IMODE(os.lstat(path).st_mode)
    except OSError:
        return None


def web_ports(install):
    """The HTTP and HTTPS ports that the web server's bootstrap.properties names."""
    values = {"wsProfile.http.port": None, "wsProfile.https.port": None}
    try:
        with open(install + WEB_PROFILE + "/bootstrap.properties", "rb") as handle:
            lines = handle.read().decode("latin-1").split("\n")
    except (IOError, OSError):
        return None
    for line in lines:
        key = "wsProfile.http.port" if "wsProfile.http.port" in line else (
            "wsProfile.https.port" if "wsProfile.https.port" in line else None)
        if key and "=" in line:
            values[key] = line.rsplit("=", 1)[1]
    # Only a value of digits is a port that the utility opens (it refuses a trailing CR, say).
    return [v for v in (values["wsProfile.http.port"], values["wsProfile.https.port"])
            if v and v.isdigit() and len(v) < 32]


def frlog_config(install):
    return install + WEB_PROFILE + "/frGUI/FRLog.config"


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
