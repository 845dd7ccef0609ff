#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: facts
short_description: Read a data mover host's backup client and nodes with vlxutillnx
description:
  - Gathers the backup client's version and directory and the data mover nodes that its
    C(vlx.sys) configures, with their ports and the state of their services, into the fact
    C(vlx_datamover).
  - Asks the installed utility once (C(getHostState)), which reads the host as its other commands
    do (C(getBRVersion), C(getDmNodeList), C(getHttpPort), the node's stanza, its service's
    status) and changes nothing. A host without the utility is reported as such (I(utility) is
    false), not failed.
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
      - Reads only.
  diff_mode:
    support: none
    details:
      - Changes nothing, so shows no diff.
  platform:
    platforms: posix
    details:
      - Linux hosts with systemd or init scripts, as the utility supports them.
notes:
  - Supports check mode; it never changes the host.
seealso:
  - module: vlx.datamover.node
  - module: vlx.datamover.host
"""

EXAMPLES = r"""
- name: Read the data mover host
  vlx.datamover.facts:

- name: Show its nodes
  ansible.builtin.debug:
    msg: "{{ item.name }}: HTTP port {{ item.http_port }}, running {{ item.service.running }}"
  loop: "{{ vlx_datamover.nodes }}"
"""

RETURN = r"""
ansible_facts:
  description: Facts about the backup client of the host.
  returned: always
  type: dict
  contains:
    vlx_datamover:
      description: The backup client and its data mover nodes.
      returned: always
      type: dict
      contains:
        utility:
          description: Whether the utility is installed where I(utility) says; without it, the
            other facts are empty.
          type: bool
          sample: true
        installed:
          description: Whether the backup client's package is installed.
          type: bool
          sample: true
        version:
          description: The client package's version (as C(getBRVersion) answers), or null.
          type: str
          sample: 8.1.20
        client_dir:
          description: The client directory, or null.
          type: str
          sample: /opt/x/client/ba/bin
        logging:
          description: Whether the utility's diagnostic log is on (null without its
            configuration file).
          type: bool
        log_file:
          description: Where the diagnostic log goes while it is on, else null.
          type: str
          sample: /tmp/vlxutillnx.txt
        systemd:
          description: Whether the host runs its nodes as systemd units (else init scripts);
            null without the utility.
          type: bool
        firewall:
          description: The firewall family the utility works with (C(firewalld), C(iptables),
            C(SuSEfirewall2)), or null where it supports none.
          type: str
          sample: firewalld
        sudoers_include:
          description: Whether C(/etc/sudoers) reads C(/etc/sudoers.d) as C(setupSudoer) judges
            it (null without the utility).
          type: bool
        frlog_config:
          description: Whether the web profile's C(frGUI/FRLog.config) is there (null without
            the client).
          type: bool
        nodes:
          description: The nodes in the order of C(getDmNodeList).
          type: list
          elements: dict
          sample:
            - name: dm1
              tcp_port: 1500
              http_port: 1581
              web_ports: [1582, 1583]
              options_file: true
              service: {running: true, enabled: true}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vlx.datamover.plugins.module_utils import vlxutil


def node_facts(node):
    facts = dict(name=node["name"], **vlxutil.node_ports(node))
    facts["options_file"] = node["options_file"]
    # A name that fails the word check reaches no command: the utility does not ask its service.
    facts["service"] = vlxutil.service_state(node) if node["service"] is not None else None
    return facts


ARGUMENT_SPEC = dict(utility=dict(type="path", default=vlxutil.UTILITY))


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        supports_check_mode=True,
    )
    vlxutil.require_python3(module)
    if not vlxutil.utility_present(module):
        # A host without the utility is a fact to report, not a failure of the host.
        facts = dict(utility=False, installed=False, version=None, client_dir=None, logging=None,
                     log_file=None, systemd=None, firewall=None, sudoers_include=None,
                     frlog_config=None, nodes=[])
        module.exit_json(changed=False, ansible_facts=dict(vlx_datamover=facts))
    vlxutil.require_root_and_utility(module)
    state = vlxutil.host_state(module)
    log = state["log"] or {}
    facts = dict(utility=True, installed=state["client_dir"] is not None,
                 version=state["version"], client_dir=state["client_dir"],
                 logging=vlxutil.logging_on(state), log_file=log.get("file"),
                 systemd=state["systemd"], firewall=state["firewall"],
                 sudoers_include=vlxutil.sudoers_state(state)[0],
                 frlog_config=state["frlog_config"],
                 nodes=[node_facts(node) for node in state["nodes"]])
    module.exit_json(changed=False, ansible_facts=dict(vlx_datamover=facts))


if __name__ == "__main__":
    main()
