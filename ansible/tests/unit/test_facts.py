import harness
from harness import run_module
from ansible_collections.vlx.datamover.plugins.modules import facts, node


def test_facts_of_a_host_with_nodes(host):
    run_module(host, node, dict(name="dm1", tcp_port=1500, http_port=1581, web_ports=[1582, 1583]))
    with open(host.client / "vlx.sys", "a") as sysfile:
        sysfile.write("* a comment naming httpport 1\nSErvername dm2\n   httpport 1681\n")
    result = run_module(host, facts, {}, check_mode=True)
    assert not result["failed"] and not result["changed"]
    assert result["ansible_facts"]["vlx_datamover"] == dict(
        utility=True, installed=True, version="8.1.20", client_dir=str(host.client), logging=False,
        log_file=None, systemd=True, firewall="firewalld", sudoers_include=False, frlog_config=False,
        nodes=[
            dict(name="dm1", tcp_port=1500, http_port=1581, web_ports=[1582, 1583],
                 options_file=False, service=dict(running=True, enabled=True)),
            dict(name="dm2", tcp_port=None, http_port=1681, web_ports=[], options_file=False,
                 service=dict(running=False, enabled=False)),
        ])
    assert host.utility_words() == [] and host.state_queries() == 1


def test_facts_of_the_log_and_sudoers(host):
    (host.client / "vlxutillnx.conf").write_text("LOGGING true\nLOGFILE /var/log/vlx.txt\n")
    (host.etc / "sudoers").write_text("@includedir /etc/sudoers.d\n")
    (host.profile / "frGUI" / "FRLog.config").write_text("# settings\n")
    state = run_module(host, facts, {})["ansible_facts"]["vlx_datamover"]
    assert (state["logging"], state["log_file"]) == (True, "/var/log/vlx.txt")
    assert state["sudoers_include"] is True and state["frlog_config"] is True
    (host.client / "vlxutillnx.conf").unlink()
    assert run_module(host, facts, {})["ansible_facts"]["vlx_datamover"]["logging"] is None


def test_facts_never_pass_a_bad_name_to_the_utility(host):
    (host.client / "vlx.sys").write_text("SErvername dm;x\n   httpport 1\n")
    nodes = run_module(host, facts, {})["ansible_facts"]["vlx_datamover"]["nodes"]
    # The utility reads the stanza as any other, but asks no service for a name it refuses.
    assert nodes == [dict(name="dm;x", tcp_port=None, http_port=1, web_ports=[],
                          options_file=None, service=None)]
    assert host.utility_words() == []


def test_facts_without_the_client(host):
    host.installed = False
    result = run_module(host, facts, {})
    assert result["ansible_facts"]["vlx_datamover"] == dict(
        utility=True, installed=False, version=None, client_dir=None, logging=None,
        log_file=None, systemd=True, firewall="firewalld", sudoers_include=False, frlog_config=None,
        nodes=[])


def test_facts_of_a_host_without_the_utility(host):
    host.utility_installed = False
    result = run_module(host, facts, {})
    assert not result["failed"] and host.calls == []
    assert result["ansible_facts"]["vlx_datamover"] == dict(
        utility=False, installed=False, version=None, client_dir=None, logging=None,
        log_file=None, systemd=None, firewall=None, sudoers_include=None, frlog_config=None,
        nodes=[])


def test_an_old_python_on_the_host_is_named(host, monkeypatch):
    monkeypatch.setattr(harness.vlxutil.sys, "version_info", (2, 7, 18, "final", 0))
    result = run_module(host, facts, {})
    assert result["failed"] and "need Python 3.6 or later" in result["msg"]
    assert "not 2.7" in result["msg"]
    assert host.calls == []
