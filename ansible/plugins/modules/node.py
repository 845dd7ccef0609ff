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
  - Each step runs only when the host needs it, judged from C(getDmNodeList), C(getHttpPort),
    C(serviceStatus), the node's stanza and options file and, on a host whose firewalld runs,
    the open ports; a second run with the same parameters changes nothing.
  - The node's service file (the systemd template unit C(/etc/systemd/system/vlxcad@.service), or
    the init script C(/etc/init.d/vlxcad.<name>)) comes with the backup client's installation;
    the module fails before any change when it is missing.
version_added: "1.0.0"
author:
  - vlxutillnx developers
extends_documentation_fragment:
  - vlx.datamover.utility
options:
  name:
    description:
      - The node name. Like every word the utility takes, 1 to 1023 ASCII letters, digits,
        C(.), C(_) or C(-). Nodes are told apart without regard to ASCII case.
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
    description: The node's server TCP port (the stanza's C(tcpport)). Required with C(present).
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
        in the order given. Keys are single words; values hold no line break.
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
        (C(cleanupDm)) and add it again. Without it the module fails and changes nothing.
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
  description: The node name as given.
  returned: always
  type: str
  sample: dm1
client_dir:
  description: The backup client's directory, as C(getBRLocation) answers.
  returned: always
  type: str
  sample: /opt/x/client/ba/bin
commands:
  description: The utility's commands that changed the host, in order (in check mode, those that
    would have run).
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
  description: The node's service after the task, as C(serviceStatus) tells it; C(enabled) is
    null on a host with init scripts.
  returned: when state is present and not in check mode
  type: dict
  sample: {running: true, enabled: true}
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
    for what, entries in (("server_options", p["server_options"]), ("options", p["options"])):
        for key, value in (entries or {}).items():
            if not key or any(c.isspace() for c in key):
                module.fail_json(msg="%s: key %r is not a single word" % (what, key))
            if "\n" in str(value) or "\r" in str(value):
                module.fail_json(msg="%s: the value of %s holds a line break" % (what, key))


def option_lines(entries):
    return "".join("   %s %s\n" % (key, value) for key, value in entries.items())


def stanza_text(p):
    return "SErvername %s\n   tcpport %d\n   httpport %d\n   webports %d %d\n%s" % (
        p["name"], p["tcp_port"], p["http_port"], p["web_ports"][0], p["web_ports"][1],
        option_lines(p["server_options"]))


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


def configured_ports(module, directory, name):
    ports = vlxutil.stanza_ports(vlxutil.read_stanza(directory, name) or [])
    http = vlxutil.http_port(module, name)
    ports["http_port"] = int(http) if http and http.isdigit() else http
    return ports


def add_node(module, result, directory, content):
    name = module.params["name"]
    files = {"vlx.%s.sys" % name: stanza_text(module.params).encode()}
    if content is not None:
        files["vlx.%s.opt" % name] = content
    run_staged(module, result, files, "createSysFile", lambda staging: (staging, directory, name))
    if not module.check_mode and vlxutil.find_node(vlxutil.node_list(module), name) is None:
        module.fail_json(msg="createSysFile answered Success, but getDmNodeList does not list %s"
                         % name, command="createSysFile")


def update_options(module, result, directory, content):
    """Replaces the node's options file when it differs; True when it did (or would)."""
    name = "vlx.%s.opt" % module.params["name"]
    target = os.path.join(directory, name)
    if read_bytes(target) == content:
        return False
    run_staged(module, result, {name: content}, "copyFile",
               lambda staging: (os.path.join(staging, name), target))
    return True


def keep_or_replace(module, result, directory, listed):
    """The listed node when its ports are the task's; None when it is not (or no longer) there."""
    p = module.params
    actual = configured_ports(module, directory, p["name"])
    if actual == result["ports"]:
        return listed
    if not p["replace"]:
        module.fail_json(msg="node %s is configured with other ports (%s); set replace: true or "
                         "remove it first" % (listed, actual), configured=actual)
    vlxutil.change(module, result, "cleanupDm", p["name"])
    return None


def set_up_service(module, result, added, options_changed):
    name = module.params["name"]
    state = {"running": False, "enabled": False} if module.check_mode and added else \
        vlxutil.service_state(module, name)
    if added or options_changed or not state["running"]:
        # serviceSetup registers the service and (re)starts it.
        vlxutil.change(module, result, "serviceSetup", name)
    elif state["enabled"] is False:
        vlxutil.change(module, result, "serviceEnable", name)


def open_ports(module, result, added):
    p = module.params
    ports = [str(p["http_port"])] + [str(port) for port in p["web_ports"]]
    firewalld = vlxutil.firewalld_running(module)
    if not (added or (firewalld and vlxutil.closed_ports(module, ports))):
        return
    vlxutil.change(module, result, "cadFirewallSetup", *ports)
    closed = firewalld and not module.check_mode and vlxutil.closed_ports(module, ports)
    if closed:
        module.fail_json(msg="cadFirewallSetup answered Success, but firewalld does not open "
                         "port(s) %s" % ", ".join(closed), command="cadFirewallSetup")


def present(module, result, directory, listed):
    p = module.params
    name = p["name"]
    result["ports"] = {"tcp_port": p["tcp_port"], "http_port": p["http_port"],
                       "web_ports": p["web_ports"]}
    service_file = vlxutil.service_file_path(name)
    if not os.path.exists(service_file):
        module.fail_json(msg="%s is missing: the node's service file comes with the backup "
                         "client's installation" % service_file)
    content = options_content(module)
    if listed is not None:
        listed = keep_or_replace(module, result, directory, listed)
    added = listed is None
    if added:
        add_node(module, result, directory, content)
    # A node options file that was already in the client directory stays there on an add.
    options_changed = content is not None and not (added and module.check_mode) and \
        update_options(module, result, directory, content)
    set_up_service(module, result, added, options_changed)
    if p["firewall"]:
        open_ports(module, result, added)
    if not module.check_mode:
        result["service"] = vlxutil.service_state(module, name)
        if not result["service"]["running"]:
            module.fail_json(msg="the service of node %s does not run" % name, **result)


def absent(module, result, listed):
    name = module.params["name"]
    if listed is None:
        return
    vlxutil.change(module, result, "cleanupDm", name)
    if not module.check_mode and vlxutil.find_node(vlxutil.node_list(module), name) is not None:
        module.fail_json(msg="cleanupDm answered Success, but getDmNodeList still lists %s" % name,
                         command="cleanupDm")


ARGUMENT_SPEC = dict(
    name=dict(type="str", required=True, aliases=["node"]),
    state=dict(type="str", default="present", choices=["present", "absent"]),
    tcp_port=dict(type="int"),
    http_port=dict(type="int"),
    web_ports=dict(type="list", elements="int"),
    server_options=dict(type="dict", default={}),
    options=dict(type="dict"),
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
    validate(module)
    directory = vlxutil.client_dir(module)
    if directory is None:
        module.fail_json(msg="the backup client is not installed: getBRLocation answers Failed",
                         command="getBRLocation")
    result = dict(changed=False, node=module.params["name"], client_dir=directory, commands=[])
    listed = vlxutil.find_node(vlxutil.node_list(module), module.params["name"])
    if module.params["state"] == "present":
        present(module, result, directory, listed)
    else:
        absent(module, result, listed)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
