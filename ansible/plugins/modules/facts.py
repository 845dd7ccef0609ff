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
  - Asks the installed utility (C(getBRVersion), C(getBRLocation), C(getDmNodeList),
    C(getHttpPort), C(serviceStatus)) and reads the node's TCP port and web ports from its stanza.
    Changes nothing.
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
          description: The client package's version (C(getBRVersion)), or null.
          type: str
          sample: 8.1.20
        client_dir:
          description: The client directory (C(getBRLocation)), or null.
          type: str
          sample: /opt/x/client/ba/bin
        logging:
          description: Whether the utility's diagnostic log is on (null without its
            configuration file).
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
              service: {running: true, enabled: true}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vlx.datamover.plugins.module_utils import vlxutil


def node_facts(module, directory, name):
    ports = vlxutil.stanza_ports(vlxutil.read_stanza(directory, name) or [])
    http = vlxutil.http_port(module, name) if vlxutil.is_word(name) else None
    ports["http_port"] = int(http) if http and http.isdigit() else http
    node = dict(name=name, **ports)
    # A name that fails the word check reaches no command: the utility would refuse it.
    node["service"] = vlxutil.service_state(module, name) if vlxutil.is_word(name) else None
    return node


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
                     nodes=[])
        module.exit_json(changed=False, ansible_facts=dict(vlx_datamover=facts))
    vlxutil.require_root_and_utility(module)
    directory = vlxutil.client_dir(module)
    facts = dict(utility=True, installed=directory is not None, version=vlxutil.version(module),
                 client_dir=directory, logging=None, nodes=[])
    if directory is not None:
        facts["logging"] = vlxutil.logging_on(directory)
        facts["nodes"] = [node_facts(module, directory, name)
                          for name in vlxutil.node_list(module)]
    module.exit_json(changed=False, ansible_facts=dict(vlx_datamover=facts))


if __name__ == "__main__":
    main()
