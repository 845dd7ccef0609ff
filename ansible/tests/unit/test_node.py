import os
import shutil

import pytest

from harness import run_module, vlxutil
from ansible_collections.vlx.datamover.plugins.modules import facts, node
from ansible_collections.vlx.datamover.plugins.modules import host as host_module

DM1 = dict(name="dm1", tcp_port=1500, http_port=1581, web_ports=[1582, 1583],
           options={"nodename": "dm1", "password": "p4ss-in-opt"})
CHANGING = {"createSysFile", "copyFile", "serviceSetup", "serviceEnable", "cadFirewallSetup",
            "cleanupDm", "removeNodeFromSysFile"}
STANZA = "\nSErvername dm1\n   tcpport 1500\n   httpport 1581\n   webports 1582 1583\n"


def ports_open(host, *ports):
    return all((str(p), scope) in host.open_ports
               for p in ports for scope in ("runtime", "permanent"))


def test_adds_a_node_once(host):
    result = run_module(host, node, DM1)
    assert not result["failed"], result
    assert result["changed"] and result["commands"] == ["createSysFile", "serviceSetup",
                                                        "cadFirewallSetup"]
    assert (host.client / "vlx.sys").read_text() == STANZA
    assert (host.client / "vlx.dm1.opt").read_text() == "nodename dm1\npassword p4ss-in-opt\n"
    assert host.services["dm1"] == {"enabled": True, "running": True}
    assert ports_open(host, 1581, 1582, 1583) and not ports_open(host, 1500)
    assert result["service"] == {"running": True, "enabled": True}
    # The staging directory is gone: nothing of the node is left outside the client directory.
    assert os.listdir(host.remote_tmp) == [] or all(
        not os.listdir(os.path.join(host.remote_tmp, d)) for d in os.listdir(host.remote_tmp))

    again = run_module(host, node, DM1)
    assert not again["failed"] and not again["changed"] and again["commands"] == []
    assert CHANGING.isdisjoint(host.utility_words())


def test_arguments_only_on_standard_input_and_option_values_never_in_the_result(host):
    result = run_module(host, node, DM1)
    for argv, data in host.calls:
        assert len(argv) <= 3 and "p4ss-in-opt" not in " ".join(argv) + (data or "")
    assert "p4ss-in-opt" not in repr(result)
    create = [(argv, data) for argv, data in host.calls if argv[1] == "createSysFile"]
    assert create[0][0][1:] == ["createSysFile", "3"]
    assert create[0][1].endswith("\n%s\ndm1\n" % host.client)


def test_check_mode_reports_without_changing(host):
    result = run_module(host, node, DM1, check_mode=True)
    assert result["changed"] and result["commands"] == ["createSysFile", "serviceSetup",
                                                        "cadFirewallSetup"]
    assert CHANGING.isdisjoint(host.utility_words())
    assert not (host.client / "vlx.sys").exists() and host.services == {}

    run_module(host, node, DM1)
    result = run_module(host, node, dict(DM1, state="absent"), check_mode=True)
    assert result["changed"] and result["commands"] == ["cleanupDm"]
    assert "cleanupDm" not in host.utility_words()


@pytest.mark.parametrize("drift, commands", [
    ("stopped", ["serviceSetup"]),
    ("disabled", ["serviceEnable"]),
    ("port closed", ["cadFirewallSetup"]),
    ("options edited", ["copyFile", "serviceSetup"]),
    ("options gone", ["copyFile", "serviceSetup"]),
])
def test_repairs_only_what_drifted(host, drift, commands):
    run_module(host, node, DM1)
    if drift == "stopped":
        host.services["dm1"]["running"] = False
    elif drift == "disabled":
        host.services["dm1"]["enabled"] = False
    elif drift == "port closed":
        host.open_ports.discard(("1582", "permanent"))
    elif drift == "options edited":
        (host.client / "vlx.dm1.opt").write_text("nodename other\n")
    else:
        (host.client / "vlx.dm1.opt").unlink()
    result = run_module(host, node, DM1)
    assert not result["failed"] and result["changed"] and result["commands"] == commands
    assert (host.client / "vlx.dm1.opt").read_text().startswith("nodename dm1\n")
    assert host.services["dm1"] == {"enabled": True, "running": True}
    assert ports_open(host, 1581, 1582, 1583)
    assert not run_module(host, node, DM1)["changed"]


def test_a_host_with_init_scripts(host):
    shutil.rmtree(host.etc / "systemd")
    result = run_module(host, node, DM1)
    assert result["failed"] and "init.d/vlxcad.dm1 is missing" in result["msg"]
    (host.etc / "init.d").mkdir()
    (host.etc / "init.d" / "vlxcad.dm1").write_text("#!/bin/sh\n")
    result = run_module(host, node, DM1)
    assert not result["failed"] and result["service"] == {"running": True, "enabled": None}
    again = run_module(host, node, DM1)
    assert not again["changed"] and host.utility_words() == [] and host.state_queries() == 1


def test_other_ports_fail_unless_replace(host):
    run_module(host, node, DM1)
    moved = dict(DM1, web_ports=[1592, 1593])
    result = run_module(host, node, moved)
    assert result["failed"] and "other ports" in result["msg"]
    assert result["configured"]["web_ports"] == [1582, 1583]
    assert CHANGING.isdisjoint(host.utility_words())

    result = run_module(host, node, dict(moved, replace=True))
    assert not result["failed"] and result["commands"] == [
        "cleanupDm", "createSysFile", "serviceSetup", "cadFirewallSetup"]
    assert "webports 1592 1593" in (host.client / "vlx.sys").read_text()
    assert ports_open(host, 1592, 1593) and not ports_open(host, 1582)


@pytest.mark.parametrize("task_name, state, drift, commands", [
    ("DMA", "present", None, []),
    ("dma", "present", "stopped", ["serviceSetup"]),
    ("DMA", "present", "options edited", ["copyFile", "serviceSetup"]),
    ("DMA", "absent", None, ["cleanupDm"]),
])
def test_acts_on_the_name_as_the_host_spells_it(host, task_name, state, drift, commands):
    run_module(host, node, dict(DM1, name="dmA"))
    if drift == "stopped":
        host.services["dmA"]["running"] = False
    elif drift == "options edited":
        (host.client / "vlx.dmA.opt").write_text("nodename other\n")
    result = run_module(host, node, dict(DM1, name=task_name, state=state))
    assert not result["failed"], result
    assert result["commands"] == commands and result["node"] == "dmA"
    named = [data.splitlines()[-1] for argv, data in host.calls
             if argv[0] == vlxutil.UTILITY and argv[1] in CHANGING]
    assert all(n == "dmA" or "vlx.dmA.opt" in n for n in named), named
    # The node files: the options lock and the backups are none.
    files = sorted(name for name in os.listdir(host.client) if name.startswith("vlx.") and
                   name != "vlx.sys.lock" and not name.endswith(".backup"))
    if state == "present":
        assert host.services == {"dmA": {"enabled": True, "running": True}}
        assert files == ["vlx.dmA.opt", "vlx.sys"]
    else:
        assert host.services == {} and files == ["vlx.sys"]


def test_removes_a_node_named_in_another_case(host):
    run_module(host, node, DM1)
    run_module(host, node, dict(name="dm2", tcp_port=1600, http_port=1681, web_ports=[1682, 1683]))
    result = run_module(host, node, dict(name="DM1", state="absent"))
    assert not result["failed"] and result["changed"] and result["commands"] == ["cleanupDm"]
    assert host.listed_nodes() == ["dm2"] and not ports_open(host, 1581)
    again = run_module(host, node, dict(name="dm1", state="absent"))
    assert not again["changed"] and "cleanupDm" not in host.utility_words()


def test_a_failing_command_is_named_with_its_answer(host):
    host.answers["createSysFile"] = (0, "Failed\n")
    result = run_module(host, node, DM1)
    assert result["failed"] and result["msg"] == "vlxutillnx createSysFile failed"
    assert result["command"] == "createSysFile" and result["rc"] == 0
    assert result["stdout"] == "Failed\n" and result["arguments"][1:] == [str(host.client), "dm1"]
    assert "serviceSetup" not in host.utility_words()


def test_a_success_that_did_not_happen_is_a_failure(host):
    host.firewalld = True
    run_module(host, node, DM1)
    host.open_ports.clear()
    host.answers["cadFirewallSetup"] = (1, "Success\n")  # says so, opens nothing
    result = run_module(host, node, DM1)
    assert result["failed"] and "does not open port(s) 1581, 1582, 1583" in result["msg"]


def test_fails_before_any_change(host):
    host.template.unlink()
    result = run_module(host, node, DM1)
    assert result["failed"] and "vlxcad@.service is missing" in result["msg"]
    assert CHANGING.isdisjoint(host.utility_words())

    host.installed = False
    result = run_module(host, node, DM1)
    assert result["failed"] and "not installed" in result["msg"]


@pytest.mark.parametrize("args, message", [
    (dict(name="dm 1"), "is not a word"),
    (dict(name="dm1;reboot"), "is not a word"),
    (dict(name="../dm1"), "is not a word"),
    (dict(name=""), "is not a word"),
    (dict(name="d" * 1024), "is not a word"),
    (dict(name="dm\u00e9"), "is not a word"),
    (dict(http_port=0), "not a TCP port"),
    (dict(tcp_port=65536), "not a TCP port"),
    (dict(web_ports=[1582]), "two ports"),
    (dict(web_ports=[1582, 1582]), "four different ports"),
    (dict(web_ports=[1581, 1583]), "four different ports"),
    (dict(tcp_port=1581), "four different ports"),
    (dict(server_options={"HttpPort": "1"}), "is set by"),
    (dict(server_options={"sendbuffer": "64"}), "header of another node"),
    (dict(server_options={"SErvername": "dm2"}), "header of another node"),
    (dict(web_ports=[1582, 70000]), "not a TCP port"),
    (dict(options={"node name": "x"}), "not a single word"),
    (dict(server_options={"key": "a\nSErvername evil"}), "line break"),
])
def test_refuses_bad_parameters_without_calling_the_utility(host, args, message):
    result = run_module(host, node, dict(DM1, **args))
    assert result["failed"] and message in result["msg"]
    assert host.calls == []


def test_present_needs_the_ports(host):
    result = run_module(host, node, dict(name="dm1"))
    assert result["failed"] and "tcp_port" in result["msg"] and host.calls == []


def test_options_from_a_file_and_server_options(host, tmp_path):
    source = tmp_path / "dm1.opt"
    source.write_bytes(b"nodename dm1\r\nschedmode prompted\n")
    args = dict(DM1, options_src=str(source), server_options={"compression": "yes"})
    del args["options"]
    result = run_module(host, node, args)
    assert not result["failed"], result
    assert (host.client / "vlx.dm1.opt").read_bytes() == source.read_bytes()
    assert (host.client / "vlx.sys").read_text() == STANZA + "   compression yes\n"
    assert not run_module(host, node, args)["changed"]


@pytest.mark.parametrize("configured, wanted", [
    ({}, {"resourceutilization": "8"}),
    ({"resourceutilization": "8"}, {"resourceutilization": "16"}),
    ({"resourceutilization": "8"}, {}),
    ({"a": "1", "b": "2"}, {"b": "2", "a": "1"}),
])
def test_server_options_drift_needs_replace_and_is_then_applied(host, configured, wanted):
    run_module(host, node, dict(DM1, server_options=configured))
    task = dict(DM1, server_options=wanted)
    refused = run_module(host, node, task)
    assert refused["failed"] and "replace: true" in refused["msg"] and not refused.get("changed")
    assert CHANGING.isdisjoint(host.utility_words())

    result = run_module(host, node, dict(task, replace=True))
    assert not result["failed"], result
    assert result["commands"] == ["removeNodeFromSysFile", "createSysFile", "serviceSetup"]
    # The removal leaves the blank line before the old stanza; the new one follows it.
    assert (host.client / "vlx.sys").read_text() == "\n" + STANZA + "".join(
        "   %s %s\n" % entry for entry in wanted.items())
    assert (host.client / "vlx.dm1.opt").read_text().startswith("nodename dm1\n")
    assert ports_open(host, 1581, 1582, 1583)
    assert not run_module(host, node, task)["changed"]


def test_the_same_server_options_are_no_drift(host):
    args = dict(DM1, server_options={"resourceutilization": 8, "note": "two  words"})
    run_module(host, node, args)
    assert not run_module(host, node, args)["changed"]


@pytest.mark.parametrize("ports", [
    dict(tcp_port=1500),
    dict(http_port=1581),
    dict(web_ports=[1599, 1582]),
    dict(tcp_port=1583),
    dict(http_port=1500),
])
def test_refuses_ports_that_another_node_uses(host, ports):
    run_module(host, node, DM1)
    other = dict(dict(name="dm2", tcp_port=1600, http_port=1681, web_ports=[1682, 1683]), **ports)
    for replace in (False, True):
        result = run_module(host, node, dict(other, replace=replace))
        assert result["failed"] and "node dm1's" in result["msg"], result
        assert CHANGING.isdisjoint(host.utility_words()) and host.listed_nodes() == ["dm1"]


def test_a_failure_after_a_change_reports_the_change_and_the_unit(host):
    host.unit_program = False
    result = run_module(host, node, DM1)
    assert result["failed"] and result["changed"] is True
    assert result["msg"] == "vlxutillnx serviceSetup failed"
    assert result["commands"] == ["createSysFile", "serviceSetup"]
    assert "     Active: failed (Result: exit-code) since Thu 2026-12-17 08:00:00 UTC; 1s ago" in \
        result["unit_status"]
    assert "p4ss-in-opt" not in repr(result)


def test_a_failing_change_counts_as_one_without_unit_lines(host):
    host.answers["createSysFile"] = (0, "Failed\n")
    result = run_module(host, node, DM1)
    assert result["failed"] and result["changed"] is True and "unit_status" not in result


DM1_ABSENT = dict(name="dm1", state="absent")


@pytest.mark.parametrize("module, args, fault, message", [
    (node, DM1, "uid", "must run as root on the managed host: set become: true (the task runs as "
     "uid 1000)"),
    (host_module, dict(sudoers=True), "uid", "set become: true"),
    (facts, {}, "uid", "set become: true"),
    (node, DM1_ABSENT, "utility", "vlxutillnx is not installed at /usr/sbin/vlxutillnx: install "
     "the vlxutillnx package on the host, or set utility to where it is"),
    (host_module, dict(log=True), "utility", "vlxutillnx is not installed"),
    (node, DM1, "client", "the backup client is not installed (getHostState finds no client "
     "directory): "
     "install its package QUBnx-BA on the host first"),
    (host_module, dict(firewall=True), "client", "install its package QUBnx-BA"),
])
def test_errors_say_what_to_do(host, module, args, fault, message):
    if fault == "uid":
        host.uid = 1000
    elif fault == "utility":
        host.utility_installed = False
    else:
        host.installed = False
    result = run_module(host, module, args)
    assert result["failed"] and message in result["msg"], result["msg"]
    assert not result.get("changed") and CHANGING.isdisjoint(host.utility_words())


ADDED = """[stanza in vlx.sys]
SErvername dm1
   tcpport 1500
   httpport 1581
   webports 1582 1583
[options file]
nodename dm1
password ********
[open ports]
1581/tcp open
1582/tcp open
1583/tcp open
[service]
running: yes
enabled: yes
"""
NOTHING = """[stanza in vlx.sys]
(none)
[options file]
(none)
[open ports]
1581/tcp closed
1582/tcp closed
1583/tcp closed
[service]
running: no
enabled: no
"""


@pytest.mark.parametrize("check_mode", [False, True])
@pytest.mark.parametrize("step, before, after", [
    ("add", NOTHING, ADDED + "restarts: yes\n"),
    ("again", ADDED, ADDED + "restarts: no\n"),
    ("new password", ADDED, ADDED + "restarts: yes\n"),
    ("stopped", ADDED.replace("running: yes", "running: no"), ADDED + "restarts: yes\n"),
    ("remove", ADDED, NOTHING),
])
def test_diff_shows_what_changes_and_masks_secrets(host, check_mode, step, before, after):
    if step != "add":
        run_module(host, node, DM1)
    args = DM1
    if step == "new password":
        args = dict(DM1, options=dict(DM1["options"], password="n3w-p4ss"))
    elif step == "stopped":
        host.services["dm1"]["running"] = False
    elif step == "remove":
        args = dict(name="dm1", state="absent")
    result = run_module(host, node, args, check_mode=check_mode, diff=True)
    assert not result["failed"], result
    assert result["diff"]["before"] == before and result["diff"]["after"] == after
    assert "p4ss" not in repr(result)
    assert not run_module(host, node, args, diff=False).get("diff")
