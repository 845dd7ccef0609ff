#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: node
short_description: Add or remove a data mover node with vlxutillnx
description:
  - Adds a data mover node to the backup client of the managed host, or takes it off, by calling
    the installed C(vlxutillnx) one command per process, as the product's own components do.
  - With I(state=present) the module writes the node's server stanza and, when asked, its options
    file into a private staging directory, then runs C(createSysFile), C(serviceSetup) and
    C(cadFirewallSetup) with the node's HTTP port and web ports.
  - With I(state=absent) it runs C(cleanupDm), which stops and disables the node's service,
    removes its files, closes its ports and takes its stanza out of C(vlx.sys).
  - Each step runs only when the host needs it, judged from the host's state as the utility reads
    it (C(getHostState), which changes nothing; the nodes, the node's stanza and service), the
    node's options file and, on a host whose firewalld runs, the open ports; a second run with
    the same parameters changes nothing.
  - The node's service file (the systemd template unit C(/etc/systemd/system/vlxcad@.service), or
    the init script C(/etc/init.d/vlxcad.<name>)) comes with the backup client's installation;
    the module fails before any change when it is missing.
version_added: "1.0.0"
author:
  - vlxutillnx developers
extends_documentation_fragment:
  - vlx.datamover.utility
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
    details:
      - Check mode runs only the read-only queries and reports the commands that would run.
  diff_mode:
    support: full
    details:
      - The diff shows the node before and after in its stanza, its options file (values of keys
        that may name a secret masked), its open ports, its service and whether the service
        restarts.
  platform:
    platforms: posix
    details:
      - Linux hosts with systemd or init scripts, as the utility supports them.
options:
  name:
    description:
      - The node name. Like every word the utility takes, 1 to 1023 ASCII letters, digits,
        C(.), C(_) or C(-). Nodes are told apart without regard to ASCII case; a node that the
        host already configures is acted on as the host spells it (its service and options file
        carry that spelling).
    type: str
    required: true
    aliases: [node]
  state:
    description:
      - Whether the node is configured and its service runs (C(present)) or the node is gone
        (C(absent)).
    type: str
    choices: [present, absent]
    default: present
  tcp_port:
    description:
      - The node's server TCP port (the stanza's C(tcpport)). Required with C(present).
      - The four ports (I(tcp_port), I(http_port), I(web_ports)) must differ from each other and
        from every port that another node's stanza names; the module fails before any change
        otherwise.
    type: int
  http_port:
    description:
      - The node's HTTP port (the stanza's C(httpport)), opened in the firewall. Required with
        C(present).
    type: int
  web_ports:
    description:
      - The node's two web ports (the stanza's C(webports)), opened in the firewall. Required
        with C(present).
    type: list
    elements: int
  server_options:
    description:
      - Further option lines of the node's server stanza, one C(<key> <value>) line per entry,
        in the order given. Keys are single words; values hold no line break. The ports have
        options of their own and are not set here. A key that vlx.sys would read as a server
        header (one beginning with C(se) in any case, unless it holds C(ses)) is refused.
      - When the stanza's other option lines differ, the module fails unless I(replace) is set;
        with it, the stanza is rewritten (C(removeNodeFromSysFile), C(createSysFile)) and the
        node's service restarted; its options file, service and ports stay.
    type: dict
    default: {}
  options:
    description:
      - The node's options file C(vlx.<name>.opt) in the client directory, one C(<key> <value>)
        line per entry. When it differs from the file on the host, the file is replaced (with
        C(copyFile)) and the node's service restarted (with C(serviceSetup)).
      - Values are never shown in the module's result.
      - Mutually exclusive with I(options_src). With neither, the options file is not managed.
    type: dict
  options_src:
    description:
      - A file on the managed host whose content is the node's options file; handled as
        I(options).
    type: path
  replace:
    description:
      - When the node is configured with other ports than the task gives, remove it
        (C(cleanupDm)) and add it again; when only its I(server_options) differ, rewrite its
        stanza. Without it the module fails and changes nothing.
    type: bool
    default: false
  firewall:
    description: Open the node's HTTP port and web ports with C(cadFirewallSetup).
    type: bool
    default: true
notes:
  - Check mode runs only the utility's read-only queries and reports what would change.
  - The firewall's ports are read back only where firewalld runs; on other firewall families
    they are opened when the node is added.
seealso:
  - module: vlx.datamover.host
  - module: vlx.datamover.facts
"""

EXAMPLES = r"""
- name: Add data mover node dm1
  vlx.datamover.node:
    name: dm1
    tcp_port: 1500
    http_port: 1581
    web_ports: [1582, 1583]
    options:
      nodename: dm1
      passwordaccess: generate

- name: Take node dm1 off the host
  vlx.datamover.node:
    name: dm1
    state: absent
"""

RETURN = r"""
node:
  description: The node name as the host spells it (as given when the host has no such node).
  returned: always
  type: str
  sample: dm1
client_dir:
  description: The backup client's directory, as C(getHostState) answers.
  returned: always
  type: str
  sample: /opt/x/client/ba/bin
commands:
  description: The utility's commands that changed the host, in order (in check mode, those that
    would have run). A failed task lists those that ran, the failed one last, and reports
    C(changed) when there are any.
  returned: always
  type: list
  elements: str
  sample: [createSysFile, serviceSetup, cadFirewallSetup]
ports:
  description: The node's ports as the task gives them (with C(present)).
  returned: when state is present
  type: dict
  sample: {tcp_port: 1500, http_port: 1581, web_ports: [1582, 1583]}
service:
  description: The node's service after the task, as C(getHostState) tells it; C(enabled) is
    null on a host with init scripts.
  returned: when state is present and not in check mode
  type: dict
  sample: {running: true, enabled: true}
unit_status:
  description: On a failure after the node's service was set up or changed, the status lines
    of its unit as the service manager prints them (no journal lines).
  returned: failure
  type: list
  elements: str
  sample: ["Active: failed (Result: exit-code) since Thu 2026-12-17 08:00:00 UTC; 1s ago"]
command:
  description: On failure, the utility command that failed.
  returned: failure
  type: str
  sample: createSysFile
arguments:
  description: On failure, the words passed to that command.
  returned: failure
  type: list
  elements: str
rc:
  description: On failure, the command's exit status.
  returned: failure
  type: int
stdout:
  description: On failure, the command's standard output.
  returned: failure
  type: str
stderr:
  description: On failure, the command's standard error.
  returned: failure
  type: str
"""

import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vlx.datamover.plugins.module_utils import vlxutil


def validate(module):
    p = module.params
    vlxutil.check_word(module, "node name", p["name"])
    if p["state"] != "present":
        return
    vlxutil.check_port(module, "tcp_port", p["tcp_port"])
    vlxutil.check_port(module, "http_port", p["http_port"])
    if len(p["web_ports"]) != 2:
        module.fail_json(msg="web_ports must name two ports, not %d" % len(p["web_ports"]))
    for port in p["web_ports"]:
        vlxutil.check_port(module, "web_ports", port)
    ports = [p["tcp_port"], p["http_port"]] + p["web_ports"]
    if len(set(ports)) != len(ports):
        module.fail_json(msg="tcp_port, http_port and the two web_ports must be four different "
                         "ports, not %s" % ", ".join(str(port) for port in ports))
    for what, entries in (("server_options", p["server_options"]), ("options", p["options"])):
        for key, value in (entries or {}).items():
            if not key or any(c.isspace() for c in key):
                module.fail_json(msg="%s: key %r is not a single word" % (what, key))
            if "\n" in str(value) or "\r" in str(value):
                module.fail_json(msg="%s: the value of %s holds a line break" % (what, key))
    for key in p["server_options"]:
        if any(port_key in key.lower() for port_key in vlxutil.PORT_KEYS):
            module.fail_json(msg="server_options: %s is set by tcp_port, http_port and web_ports"
                             % key)
        if vlxutil.is_header(str(key)):
            module.fail_json(msg="server_options: %s would read as the header of another node in "
                             "vlx.sys" % key)


def option_lines(entries):
    return "".join("   %s %s\n" % (key, value) for key, value in entries.items())


def stanza_text(p, name):
    return "SErvername %s\n   tcpport %d\n   httpport %d\n   webports %d %d\n%s" % (
        name, p["tcp_port"], p["http_port"], p["web_ports"][0], p["web_ports"][1],
        option_lines(p["server_options"]))


def wanted_server_options(p):
    return [(str(key), " ".join(str(value).split())) for key, value in p["server_options"].items()]


def options_content(module):
    p = module.params
    if p["options"] is not None:
        return "".join("%s %s\n" % (k, v) for k, v in p["options"].items()).encode()
    if p["options_src"] is not None:
        try:
            with open(p["options_src"], "rb") as handle:
                return handle.read()
        except (IOError, OSError) as e:
            module.fail_json(msg="cannot read options_src %s: %s" % (p["options_src"], e))
    return None


def read_bytes(path):
    try:
        with open(path, "rb") as handle:
            return handle.read()
    except (IOError, OSError):
        return None


def write_file(path, content):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as handle:
        handle.write(content)


def run_staged(module, result, files, word, arguments):
    """Writes files (name: bytes) into a fresh directory of root's that no one else can enter and
    runs word with arguments(that directory); the utility moves files out of it."""
    if module.check_mode:
        vlxutil.change(module, result, word)
        return
    staging = tempfile.mkdtemp(prefix="vlx-node-", dir=module.tmpdir)
    try:
        for name, content in files.items():
            write_file(os.path.join(staging, name), content)
        vlxutil.change(module, result, word, *arguments(staging))
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def configured(state, name):
    """The node's ports and further stanza options as the host has them."""
    node = vlxutil.node_state(state, name)
    return vlxutil.node_ports(node), vlxutil.stanza_options(node)


def refuse_taken_ports(module, state, name):
    """Fails before any change when another node's stanza uses one of the task's ports: adding
    it would give two nodes one port, and removing either would close the other's."""
    p = module.params
    wanted = set([p["tcp_port"], p["http_port"]] + p["web_ports"])
    for node in state["nodes"]:
        other = node["name"]
        if other == name:
            continue
        ports = vlxutil.node_ports(node)
        used = set([ports["tcp_port"], ports["http_port"]] + ports["web_ports"])
        taken = sorted(wanted & used)
        if taken:
            module.fail_json(msg="port(s) %s of node %s are node %s's: give the node ports that "
                             "no other node uses" % (", ".join(str(t) for t in taken), name,
                                                     other), node=name)


def add_node(module, result, directory, content, name):
    files = {"vlx.%s.sys" % name: stanza_text(module.params, name).encode()}
    if content is not None:
        files["vlx.%s.opt" % name] = content
    run_staged(module, result, files, "createSysFile", lambda staging: (staging, directory, name))
    if not module.check_mode and vlxutil.find_node(
            vlxutil.node_names(vlxutil.host_state(module)), name) is None:
        vlxutil.fail(module, result, "createSysFile answered Success, but getHostState does "
                     "not list %s" % name, command="createSysFile")


def rewrite_stanza(module, result, directory, name):
    """Replaces the node's stanza by the task's (its ports unchanged): removeNodeFromSysFile
    takes the stanza out, createSysFile appends the new one and keeps the options file."""
    result["commands"].append("removeNodeFromSysFile")
    result["changed"] = True
    if not module.check_mode:
        rc, out, err = vlxutil.run(module, "removeNodeFromSysFile", name)
        if rc != 1:
            vlxutil.fail_call(module, "removeNodeFromSysFile", [name], rc, out, err,
                              result=result)
    add_node(module, result, directory, None, name)


def update_options(module, result, directory, content, name):
    """Replaces the node's options file when it differs; True when it did (or would)."""
    file_name = "vlx.%s.opt" % name
    target = os.path.join(directory, file_name)
    if read_bytes(target) == content:
        return False
    run_staged(module, result, {file_name: content}, "copyFile",
               lambda staging: (os.path.join(staging, file_name), target))
    return True


def reconcile(module, result, state, directory, name):
    """Brings a configured node to the task's stanza. Gives "kept", "rewritten" (the stanza was
    replaced; the service must restart) or "removed" (cleanupDm ran; the node is to be added)."""
    p = module.params
    ports, options = configured(state, name)
    if ports != result["ports"]:
        if not p["replace"]:
            module.fail_json(msg="node %s is configured with other ports (%s); set replace: "
                             "true or remove it first" % (name, ports), configured=ports,
                             node=name)
        vlxutil.change(module, result, "cleanupDm", name)
        return "removed"
    if options == wanted_server_options(p):
        return "kept"
    if not p["replace"]:
        module.fail_json(msg="the server_options of node %s differ from its stanza; set "
                         "replace: true to rewrite the stanza and restart the node" % name,
                         node=name, configured_server_options=[key for key, value in options])
    rewrite_stanza(module, result, directory, name)
    return "rewritten"


def set_up_service(module, result, host, name, restart):
    service = {"running": False, "enabled": False} if restart else \
        vlxutil.service_state(vlxutil.node_state(host, name))
    if restart or not service["running"]:
        # serviceSetup registers the service and (re)starts it.
        vlxutil.change(module, result, "serviceSetup", name)
    elif service["enabled"] is False:
        vlxutil.change(module, result, "serviceEnable", name)


def open_ports(module, result, added):
    p = module.params
    ports = [str(p["http_port"])] + [str(port) for port in p["web_ports"]]
    read = vlxutil.firewall(module)
    firewalld = read["state"] == "running"
    if not (added or (firewalld and vlxutil.closed_ports(read, ports))):
        return
    vlxutil.change(module, result, "cadFirewallSetup", *ports)
    closed = firewalld and not module.check_mode and \
        vlxutil.closed_ports(vlxutil.firewall(module), ports)
    if closed:
        vlxutil.fail(module, result, "cadFirewallSetup answered Success, but firewalld does not "
                     "open port(s) %s" % ", ".join(closed), command="cadFirewallSetup")


def present(module, result, state, listed):
    p = module.params
    name = result["node"]
    directory = state["client_dir"]
    result["ports"] = {"tcp_port": p["tcp_port"], "http_port": p["http_port"],
                       "web_ports": p["web_ports"]}
    service_file = vlxutil.service_file_path(state, name)
    if not os.path.exists(service_file):
        module.fail_json(msg="%s is missing: the node's service file comes with the backup "
                         "client's installation" % service_file)
    refuse_taken_ports(module, state, listed or name)
    content = options_content(module)
    outcome = reconcile(module, result, state, directory, name) if listed is not None else \
        "removed"
    added = outcome == "removed"
    if added:
        add_node(module, result, directory, content, name)
    # A node options file that was already in the client directory stays there on an add.
    options_changed = content is not None and not (added and module.check_mode) and \
        update_options(module, result, directory, content, name)
    set_up_service(module, result, state, name,
                   added or outcome == "rewritten" or options_changed)
    if p["firewall"]:
        open_ports(module, result, added)
    if not module.check_mode:
        # Read again only when a command ran: otherwise the host is as it was read.
        now = vlxutil.host_state(module) if result["commands"] else state
        result["service"] = vlxutil.service_state(vlxutil.node_state(now, name))
        if not result["service"]["running"]:
            vlxutil.fail(module, result, "the service of node %s does not run" % name, unit=name)


def absent(module, result, listed):
    if listed is None:
        return
    vlxutil.change(module, result, "cleanupDm", listed)
    if not module.check_mode and vlxutil.find_node(
            vlxutil.node_names(vlxutil.host_state(module)), listed) is not None:
        vlxutil.fail(module, result, "cleanupDm answered Success, but getHostState still lists "
                     "%s" % listed, command="cleanupDm", unit=listed)


def yes(value):
    return "unknown" if value is None else "yes" if value else "no"


def port_lines(ports, read):
    if read["state"] != "running":
        return None
    closed = vlxutil.closed_ports(read, ports)
    return "".join("%s/tcp %s\n" % (port, "closed" if port in closed else "open")
                   for port in ports)


def snapshot(module, state, name, listed):
    """The node as the host has it, for a diff: stanza, options file, ports, service."""
    p = module.params
    node = vlxutil.node_state(state, listed) if listed else None
    stanza = node["stanza"] if node else None
    configured = vlxutil.node_ports(node)
    if p["state"] == "present":
        ports = [str(p["http_port"])] + [str(port) for port in p["web_ports"]]
    else:
        ports = [str(port) for port in [configured["http_port"]] + configured["web_ports"]
                 if port is not None]
    service = vlxutil.service_state(node) if listed else {"running": False, "enabled": False}
    return dict(stanza=stanza,
                options=read_bytes(os.path.join(state["client_dir"], "vlx.%s.opt" % name)),
                ports=ports, firewall=vlxutil.firewall(module), service=service)


def sections(state, restarts=None):
    parts = [("stanza in vlx.sys", state["stanza"]),
             ("options file", vlxutil.masked(state["options"])),
             ("open ports", port_lines(state["ports"], state["firewall"])),
             ("service", "running: %s\nenabled: %s\n" % (yes(state["service"]["running"]),
                                                          yes(state["service"]["enabled"])) +
              ("restarts: %s\n" % yes(restarts) if restarts is not None else ""))]
    return vlxutil.diff_text(parts)


def node_diff(module, result, state, before):
    """The diff of the task: the host's node before, and after the commands that ran (or, in
    check mode, would run)."""
    p = module.params
    commands = result["commands"]
    removed = "cleanupDm" in commands
    after = dict(before, service=dict(before["service"]))
    if p["state"] == "absent":
        if removed:
            after.update(stanza=None, options=None, service={"running": False, "enabled": False})
            after["firewall"] = dict(before["firewall"], runtime=[], permanent=[])
    else:
        name = result["node"]
        if "createSysFile" in commands:
            after["stanza"] = stanza_text(p, name).lstrip("\n")
        content = options_content(module)
        after["options"] = content if content is not None else (None if removed else
                                                                before["options"])
        if p["firewall"]:
            entries = [(port, "tcp") for port in after["ports"]]
            after["firewall"] = dict(before["firewall"], runtime=entries, permanent=entries)
        after["service"] = {"running": True, "enabled": True if state["systemd"] else None}
    header = "node %s" % result["node"]
    return dict(before_header=header + " (host)", after_header=header + " (task)",
                before=sections(before),
                after=sections(after, restarts="serviceSetup" in commands
                               if p["state"] == "present" else None))


ARGUMENT_SPEC = dict(
    name=dict(type="str", required=True, aliases=["node"]),
    state=dict(type="str", default="present", choices=["present", "absent"]),
    tcp_port=dict(type="int"),
    http_port=dict(type="int"),
    web_ports=dict(type="list", elements="int"),
    server_options=dict(type="dict", default={}),
    options=dict(type="dict", no_log=True),
    options_src=dict(type="path"),
    replace=dict(type="bool", default=False),
    firewall=dict(type="bool", default=True),
    utility=dict(type="path", default=vlxutil.UTILITY),
)


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        required_if=[("state", "present", ("tcp_port", "http_port", "web_ports"))],
        mutually_exclusive=[("options", "options_src")],
        supports_check_mode=True,
    )
    vlxutil.require_python3(module)
    # The node name is in the result anyway, in any case; an option value that equals it
    # (nodename, say) would otherwise mask the name wherever it appears.
    module.no_log_values -= set(value for value in module.no_log_values
                                if value.lower() == module.params["name"].lower())
    validate(module)
    vlxutil.require_root_and_utility(module)
    state = vlxutil.host_state(module)
    directory = vlxutil.require_client(module, state)
    names = vlxutil.node_names(state)
    # Names match without regard to ASCII case; every call uses the host's own spelling, which
    # names the node's service and options file.
    listed = vlxutil.find_node(names, module.params["name"])
    result = dict(changed=False, node=listed or module.params["name"], client_dir=directory,
                  commands=[])
    before = snapshot(module, state, result["node"], listed) if module._diff else None
    if module.params["state"] == "present":
        present(module, result, state, listed)
    else:
        absent(module, result, listed)
    if before is not None:
        result["diff"] = node_diff(module, result, state, before)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
