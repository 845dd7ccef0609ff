# -*- coding: utf-8 -*-
# What every module of the collection shares: the utility it calls and how it must run.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  utility:
    description: Path of the utility on the managed host.
    type: path
    default: /usr/sbin/vlxutillnx
notes:
  - Runs as root on the managed host (use C(become)).
  - The utility's arguments reach it on its standard input, never on a command line.
"""
