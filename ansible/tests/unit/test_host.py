import os
import stat

import pytest

from fakehost import SERVICE_ID
from harness import run_module
from ansible_collections.vlx.datamover.plugins.modules import host as host_module
from ansible_collections.vlx.datamover.plugins.modules import node


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def test_sudoers_once(host):
    result = run_module(host, host_module, dict(sudoers=True))
    assert not result["failed"] and result["commands"] == ["setupSudoer"]
    assert (host.etc / "sudoers").read_text().endswith("\n#includedir /etc/sudoers.d\n")
    assert mode(host.etc / "sudoers.d" / "tovrexsudo") == 0o440
    again = run_module(host, host_module, dict(sudoers=True))
    assert not again["changed"] and host.utility_words() == []


@pytest.mark.parametrize("sudoers, drop_in_mode, runs", [
    ("@includedir /etc/sudoers.d\n", 0o440, False),
    ("  @includedir /etc/sudoers.d/\n", 0o440, False),
    ("#includedir /etc/sudoers.d\r\n", 0o440, False),
    ("@includedir /etc/sudoers.d\n", 0o644, True),           # the drop-in's mode is due
    ("  #includedir /etc/sudoers.d\n", 0o440, True),         # sudo reads that as a comment
    ("#includedir /etc/sudoers.d # mine\n", 0o440, True),
    ("# see #includedir /etc/sudoers.d\n", 0o440, True),     # a mention is no include
    ("#includedir /etc/sudoers.dx\n", 0o440, True),
])
def test_sudoers_reads_the_include_as_sudo_does(host, sudoers, drop_in_mode, runs):
    (host.etc / "sudoers").write_text(sudoers)
    os.chmod(host.etc / "sudoers.d" / "tovrexsudo", drop_in_mode)
    result = run_module(host, host_module, dict(sudoers=True))
    assert result["changed"] is runs and (host.utility_words() == ["setupSudoer"]) is runs


def test_sudoers_that_the_utility_could_not_change_fails(host):
    host.answers["setupSudoer"] = (1, "")   # e.g. visudo refused the include: nothing appended
    result = run_module(host, host_module, dict(sudoers=True))
    assert result["failed"] and "did not make" in result["msg"]


def test_sudoers_warns_about_a_missing_drop_in(host):
    (host.etc / "sudoers.d" / "tovrexsudo").unlink()
    result = run_module(host, host_module, dict(sudoers=True))
    assert not result["failed"] and "tovrexsudo is missing" in " ".join(result["warnings"])


def test_firewall_once_and_again_after_drift(host):
    result = run_module(host, host_module, dict(firewall=True))
    assert not result["failed"] and result["commands"] == ["setupFirewall"]
    assert not run_module(host, host_module, dict(firewall=True))["changed"]
    host.open_ports.discard(("9081", "runtime"))
    assert run_module(host, host_module, dict(firewall=True))["commands"] == ["setupFirewall"]
    (host.profile / "frGUI" / "FRLog.config").unlink()
    assert run_module(host, host_module, dict(firewall=True))["commands"] == ["setupFirewall"]


@pytest.mark.parametrize("installed, changes, warning", [
    (True, [True, False, False], "firewalld does not run: the web server's ports 9080, 9081"),
    (False, [True, True, True], None),
])
def test_firewall_where_firewalld_does_not_run(host, installed, changes, warning):
    host.firewalld = False
    host.has_firewall_cmd = installed
    for changed in changes:
        result = run_module(host, host_module, dict(firewall=True))
        assert not result["failed"] and result["changed"] is changed
        assert (warning in " ".join(result.get("warnings", []))) if warning else \
            "warnings" not in result
    assert (host.profile / "frGUI" / "FRLog.config").exists() and not host.open_ports


def test_firewall_ports_as_the_properties_give_them(host):
    (host.profile / "bootstrap.properties").write_text(
        "wsProfile.http.port=9080\n#wsProfile.http.port=7080\nwsProfile.https.port=9443\r\n")
    host.open_ports |= {("7080", s) for s in ("runtime", "permanent")}
    (host.profile / "frGUI" / "FRLog.config").write_text("x")
    # The last line of a key wins (a comment too); a value ending in CR is no port to check.
    assert not run_module(host, host_module, dict(firewall=True))["changed"]


def test_db_paths(host, tmp_path):
    existing = tmp_path / "db-old"
    existing.mkdir()
    os.chown(existing, SERVICE_ID, SERVICE_ID)
    wanted = [str(tmp_path / "db-new"), str(existing)]
    result = run_module(host, host_module, dict(db_paths=wanted))
    assert not result["failed"] and result["commands"] == ["createDbPath"]
    assert os.path.isdir(wanted[0])
    assert not run_module(host, host_module, dict(db_paths=wanted))["changed"]


@pytest.mark.parametrize("plant", ["file", "link", "foreign"])
def test_db_path_taken_by_something_else_fails(host, tmp_path, plant):
    path = tmp_path / "db"
    if plant == "file":
        path.write_text("")
    elif plant == "link":
        (tmp_path / "elsewhere").mkdir()
        path.symlink_to(tmp_path / "elsewhere")
    else:
        path.mkdir()
        os.chown(path, 4321, 4321)  # another account than the service's
    result = run_module(host, host_module, dict(db_paths=[str(path)]))
    assert result["failed"] and "is not a directory of" in result["msg"]
    assert "createDbPath" not in host.utility_words()


def test_db_path_that_cannot_be_one_word(host, tmp_path):
    result = run_module(host, host_module, dict(db_paths=[str(tmp_path / "my db")]))
    assert result["failed"] and host.calls == []


def test_log_on_and_off(host):
    result = run_module(host, host_module, dict(log=True))
    assert not result["failed"] and result["commands"] == ["setLogOn"] and result["logging"]
    assert not run_module(host, host_module, dict(log="on"))["changed"]
    result = run_module(host, host_module, dict(log=False), check_mode=True)
    assert result["commands"] == ["setLogOff"] and "setLogOff" not in host.utility_words()
    assert run_module(host, host_module, dict(log=False))["commands"] == ["setLogOff"]
    assert (host.client / "vlxutillnx.conf").read_text().startswith("LOGGING false")


def test_check_mode_changes_nothing(host, tmp_path):
    args = dict(sudoers=True, firewall=True, db_paths=[str(tmp_path / "db")], log=True)
    result = run_module(host, host_module, args, check_mode=True)
    assert result["commands"] == ["setupSudoer", "setupFirewall", "createDbPath", "setLogOn"]
    assert host.utility_words() == [] and host.state_queries() == 1
    assert not (tmp_path / "db").exists()


@pytest.mark.parametrize("listed, changed", [
    (["9080/udp", "9081/udp"], True),
    (["9000-9100/tcp"], False),
    (["9081-9090/tcp"], True),
    (["9080/tcp", "9081/tcp"], False),
])
def test_firewall_reads_port_ranges_and_protocols(host, listed, changed):
    (host.profile / "frGUI" / "FRLog.config").write_text("x")
    host.extra_ports = listed
    result = run_module(host, host_module, dict(firewall=True))
    assert result["changed"] is changed


def test_one_firewall_read_per_task(host):
    run_module(host, host_module, dict(firewall=True))
    node_args = dict(name="dm1", tcp_port=1500, http_port=1581, web_ports=[1582, 1583])
    run_module(host, node, node_args)
    for module, args in ((host_module, dict(firewall=True)), (node, node_args)):
        result = run_module(host, module, args)
        assert not result["changed"]
        reads = [argv[1:] for argv, data in host.calls if argv[0].endswith("firewall-cmd")]
        assert reads == [["--list-ports"], ["--permanent", "--list-ports"]]


@pytest.mark.parametrize("check_mode", [False, True])
def test_diff_of_every_step(host, tmp_path, check_mode):
    db = str(tmp_path / "db")
    args = dict(sudoers=True, firewall=True, db_paths=[db], log=True)
    result = run_module(host, host_module, args, check_mode=check_mode, diff=True)
    sudoers = "%s reads /etc/sudoers.d: %s\n%s mode: %s\n"
    etc = (str(host.etc / "sudoers"), str(host.etc / "sudoers.d" / "tovrexsudo"))
    assert result["diff"]["before"] == (
        "[sudoers]\n" + sudoers % (etc[0], "no", etc[1], "0644") +
        "[firewall]\nFRLog.config: no\n9080/tcp closed\n9081/tcp closed\n"
        "[database path]\n%s: missing\n[log]\noff\n" % db)
    assert result["diff"]["after"] == (
        "[sudoers]\n" + sudoers % (etc[0], "yes", etc[1], "0440") +
        "[firewall]\nFRLog.config: yes\n9080/tcp open\n9081/tcp open\n"
        "[database path]\n%s: directory of %s\n[log]\non\n" % (db, host.service_user))
    if not check_mode:
        again = run_module(host, host_module, args, diff=True)
        assert again["diff"]["before"] == again["diff"]["after"] == result["diff"]["after"]
