#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: host
short_description: Prepare a data mover host once with vlxutillnx
description:
  - Runs the utility's once-per-host steps on the managed host, each only when the host needs it,
    judged from the host's state as the utility reads it (C(getHostState), which changes
    nothing) and, where firewalld runs, its open ports.
  - I(sudoers) runs C(setupSudoer) unless C(/etc/sudoers) already has the include line that sudo
    reads for C(/etc/sudoers.d) and the drop-in C(/etc/sudoers.d/tovrexsudo) has mode 0440.
  - I(firewall) runs C(setupFirewall) (the web server's HTTP and HTTPS ports from its
    C(bootstrap.properties), then the File Restore logging configuration) unless C(FRLog.config)
    exists and, on a host whose firewalld runs, both ports are open. On a host with firewalld
    installed but stopped, no port can be opened; once C(FRLog.config) exists the step is done
    and a warning names the ports. Where the firewall cannot be read back (no firewalld), it runs
    every time and reports a change.
  - I(db_paths) runs C(createDbPath) for each path that does not exist yet; an existing directory
    must belong to the service account C(tovrex).
  - I(log) switches the utility's diagnostic log with C(setLogOn) or C(setLogOff) when its
    configuration file says otherwise.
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
      - Check mode reads the host and reports the commands that would run.
  diff_mode:
    support: full
    details:
      - The diff shows each requested step before and after, the sudoers include and the drop-in's
        mode, FRLog.config and the web server's ports, the database paths, the log switch.
  platform:
    platforms: posix
    details:
      - Linux hosts with systemd or init scripts, as the utility supports them.
options:
  sudoers:
    description: Make sudo read C(/etc/sudoers.d) and give the product's drop-in mode 0440.
    type: bool
    default: false
  firewall:
    description: Open the web server's ports and write the File Restore logging configuration.
    type: bool
    default: false
  db_paths:
    description:
      - Directories to create for the service account C(tovrex). The parent must exist.
    type: list
    elements: path
    default: []
  log:
    description:
      - Switch the utility's diagnostic log on (C(true)) or off (C(false)); leave it as it is
        when unset.
    type: bool
notes:
  - Check mode reads the host's state and reports what would change.
  - A missing drop-in file is reported as a warning; C(setupSudoer) does not write it.
seealso:
  - module: vlx.datamover.node
  - module: vlx.datamover.facts
"""

EXAMPLES = r"""
- name: Prepare the data mover host
  vlx.datamover.host:
    sudoers: true
    firewall: true
    db_paths: [/var/lib/vlxdb]
    log: true
"""

RETURN = r"""
commands:
  description: The utility's commands that changed the host, in order (in check mode, those that
    would have run).
  returned: always
  type: list
  elements: str
  sample: [setupSudoer, createDbPath]
logging:
  description: Whether the utility's diagnostic log is on after the task.
  returned: when I(log) is set
  type: bool
command:
  description: On failure, the utility command that failed.
  returned: failure
  type: str
rc:
  description: On failure, the command's exit status.
  returned: failure
  type: int
stdout:
  description: On failure, the command's standard output.
  returned: failure
  type: str
"""

import os
import pwd

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vlx.datamover.plugins.module_utils import vlxutil


def sudoers_state(includes, mode):
    return "%s reads /etc/sudoers.d: %s\n%s mode: %s\n" % (
        vlxutil.SUDOERS, "yes" if includes else "no", vlxutil.SUDOERS_DROP_IN,
        "missing" if mode is None else "%04o" % mode)


def sudoers(module, result, state, steps):
    includes, drop_in_mode = vlxutil.sudoers_state(state)
    steps.append(("sudoers", sudoers_state(includes, drop_in_mode),
                  sudoers_state(True, None if drop_in_mode is None else 0o440)))
    if drop_in_mode is None:
        module.warn("%s is missing: sudo reads %s, but the product's rules are not there"
                    % (vlxutil.SUDOERS_DROP_IN, os.path.dirname(vlxutil.SUDOERS_DROP_IN)))
    if includes and drop_in_mode in (None, 0o440):
        return
    vlxutil.change_quietly(module, result, "setupSudoer")
    if not module.check_mode and not vlxutil.sudoers_state(vlxutil.host_state(module))[0]:
        module.fail_json(msg="setupSudoer did not make %s read /etc/sudoers.d (visudo may have "
                         "refused it: see the utility's log)" % vlxutil.SUDOERS,
                         command="setupSudoer")


def firewall_state(frlog, ports, read):
    lines = "FRLog.config: %s\n" % ("yes" if frlog else "no")
    if read["state"] == "running":
        closed = vlxutil.closed_ports(read, ports)
        lines += "".join("%s/tcp %s\n" % (port, "closed" if port in closed else "open")
                         for port in ports)
    return lines


def firewall(module, result, state, steps):
    ports = vlxutil.web_ports(state)
    read = vlxutil.firewall(module)
    firewalld = read["state"]
    if firewalld == "stopped":
        # setupFirewall cannot open a port in a firewalld that does not run; running it again
        # would only rewrite FRLog.config. The ports are opened once firewalld runs.
        module.warn("firewalld does not run: the web server's ports %s are not opened"
                    % ", ".join(ports))
    frlog = bool(state["frlog_config"])
    entries = [(port, "tcp") for port in ports]
    opened = dict(read, runtime=read["runtime"] + entries, permanent=read["permanent"] + entries)
    steps.append(("firewall", firewall_state(frlog, ports, read),
                  firewall_state(True, ports, opened)))
    done = frlog and (
        firewalld == "stopped" or (firewalld == "running" and not vlxutil.closed_ports(read, ports)))
    if done:
        return
    vlxutil.change_quietly(module, result, "setupFirewall")
    if not module.check_mode and firewalld == "running":
        closed = vlxutil.closed_ports(vlxutil.firewall(module), ports)
        if closed:
            module.fail_json(msg="setupFirewall did not open port(s) %s" % ", ".join(closed),
                             command="setupFirewall")


def db_path(module, result, path, steps):
    present = "%s: directory of %s\n" % (path, vlxutil.SERVICE_USER)
    if not os.path.lexists(path):
        steps.append(("database path", "%s: missing\n" % path, present))
        vlxutil.change(module, result, "createDbPath", path)
        return
    info = os.lstat(path)
    try:
        owner = pwd.getpwuid(info.st_uid).pw_name
    except KeyError:
        owner = str(info.st_uid)
    if not os.path.isdir(path) or os.path.islink(path) or owner != vlxutil.SERVICE_USER:
        module.fail_json(msg="%s exists, but is not a directory of %s's (createDbPath would fail)"
                         % (path, vlxutil.SERVICE_USER))
    steps.append(("database path", present, present))


def log_state(on):
    return "no configuration file\n" if on is None else "on\n" if on else "off\n"


def logging(module, result, state, on, steps):
    before = vlxutil.logging_on(state)
    steps.append(("log", log_state(before), log_state(on)))
    if before != on:
        word = "setLogOn" if on else "setLogOff"
        vlxutil.change_quietly(module, result, word)
    result["logging"] = on if module.check_mode or before == on else \
        vlxutil.logging_on(vlxutil.host_state(module))
    if result["logging"] != on:
        module.fail_json(msg="the utility's log is still %s" % ("off" if on else "on"), **result)


ARGUMENT_SPEC = dict(
    sudoers=dict(type="bool", default=False),
    firewall=dict(type="bool", default=False),
    db_paths=dict(type="list", elements="path", default=[]),
    log=dict(type="bool"),
    utility=dict(type="path", default=vlxutil.UTILITY),
)


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        supports_check_mode=True,
    )
    vlxutil.require_python3(module)
    vlxutil.require_root_and_utility(module)
    p = module.params
    for path in p["db_paths"]:
        if not path or "\n" in path or len(path.encode()) > vlxutil.MAX_WORD or \
                any(c.isspace() for c in path):
            module.fail_json(msg="db_paths: %r cannot be passed to the utility as one word" % path)
    result = dict(changed=False, commands=[])
    state = vlxutil.host_state(module)
    if p["firewall"] or p["log"] is not None:
        vlxutil.require_client(module, state)
    steps = []  # (title, before, after) of each step, for a diff
    if p["sudoers"]:
        sudoers(module, result, state, steps)
    if p["firewall"]:
        firewall(module, result, state, steps)
    for path in p["db_paths"]:
        db_path(module, result, path, steps)
    if p["log"] is not None:
        logging(module, result, state, p["log"], steps)
    if module._diff:
        result["diff"] = dict(before=vlxutil.diff_text([(t, b) for t, b, a in steps]),
                              after=vlxutil.diff_text([(t, a) for t, b, a in steps]))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
