# The stand-in data mover host of every test: every process the modules would start goes to
# FakeHost, and every path they read lies below the test's own directory. The utility's commands
# are the build's utility's, run over FakeHost's files in a sandbox host (fakehost.py).

import sys

import pytest
from ansible.module_utils import basic

import harness
from fakehost import FakeHost
from harness import vlxutil


@pytest.fixture
def host(tmp_path, monkeypatch):
    fake = FakeHost(tmp_path)
    monkeypatch.setattr(vlxutil, "SUDOERS", str(fake.etc / "sudoers"))
    monkeypatch.setattr(vlxutil, "SUDOERS_DROP_IN", str(fake.etc / "sudoers.d" / "tovrexsudo"))
    monkeypatch.setattr(vlxutil, "SYSTEMD_DIR", str(fake.etc / "systemd"))
    monkeypatch.setattr(vlxutil, "SYSTEMD_TEMPLATE", str(fake.template))
    monkeypatch.setattr(vlxutil, "INIT_SCRIPT", str(fake.etc / "init.d" / "vlxcad.%s"))
    monkeypatch.setattr(vlxutil, "SERVICE_USER", fake.service_user)
    monkeypatch.setattr(vlxutil, "utility_present",
                        lambda module: fake.utility_installed and
                        module.params["utility"] == vlxutil.UTILITY)
    monkeypatch.setattr(vlxutil.os, "geteuid", lambda: fake.uid)
    # No D-Bus here: the modules read firewalld's lists with firewall-cmd, which FakeHost answers.
    monkeypatch.setitem(sys.modules, "dbus", None)
    monkeypatch.setattr(basic.AnsibleModule, "run_command", fake.run_command)
    monkeypatch.setattr(basic.AnsibleModule, "get_bin_path", fake.get_bin_path)
    monkeypatch.setattr(basic.AnsibleModule, "exit_json", harness.exit_json)
    monkeypatch.setattr(basic.AnsibleModule, "fail_json", harness.fail_json)
    monkeypatch.setattr(basic.AnsibleModule, "_log_invocation", lambda self: None)
    return fake
