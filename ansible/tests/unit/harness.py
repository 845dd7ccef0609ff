# Runs the collection's modules in this process, as Ansible would run them on a host: the
# collection is importable under its name, main() reads its arguments, and exit_json/fail_json
# end the run with the result.

import atexit
import json
import os
import shutil
import sys
import tempfile

import pytest

_ROOT = tempfile.mkdtemp(prefix="vlx-collection-")
atexit.register(shutil.rmtree, _ROOT, True)
os.makedirs(os.path.join(_ROOT, "ansible_collections", "vlx"))
os.symlink(os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")),
           os.path.join(_ROOT, "ansible_collections", "vlx", "datamover"))
sys.path.insert(0, _ROOT)

from ansible.module_utils import basic  # noqa: E402
from ansible.module_utils.common import warnings  # noqa: E402
from ansible.module_utils.common.text.converters import to_bytes  # noqa: E402
from ansible_collections.vlx.datamover.plugins.module_utils import vlxutil  # noqa: E402,F401


class ModuleExit(Exception):
    pass


def finish(result):
    if warnings.get_warning_messages():
        result["warnings"] = list(warnings.get_warning_messages())
    raise ModuleExit(result)


def exit_json(self, **result):
    result.setdefault("failed", False)
    finish(result)


def fail_json(self, msg, **result):
    result.update(failed=True, msg=msg)
    finish(result)


def run_module(host, module, args, check_mode=False, diff=False):
    """Runs module's main() with args; gives its result (with "failed")."""
    args = dict(args, _ansible_check_mode=check_mode, _ansible_diff=diff,
                _ansible_remote_tmp=str(host.remote_tmp),
                _ansible_keep_remote_files=False)
    basic._ANSIBLE_ARGS = to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": args}))
    host.calls = []
    del warnings._global_warnings[:]
    with pytest.raises(ModuleExit) as raised:
        module.main()
    return raised.value.args[0]
