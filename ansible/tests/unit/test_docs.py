# What ansible-doc shows is what the modules take: every option with its type, default, choices
# and aliases, examples that use only documented options, and a collection that builds.

import json
import os
import subprocess
import tarfile

import pytest
import yaml

import harness
from ansible_collections.vlx.datamover.plugins.modules import facts, host, node

MODULES = {"node": node, "host": host, "facts": facts}


def ansible_env(tmp_path):
    return dict(os.environ, ANSIBLE_COLLECTIONS_PATH=harness._ROOT, ANSIBLE_HOME=str(tmp_path),
                ANSIBLE_LOCAL_TEMP=str(tmp_path / "tmp"), ANSIBLE_NOCOLOR="1", LC_ALL="C.UTF-8")


@pytest.fixture(scope="module")
def shown(tmp_path_factory):
    """What ansible-doc shows of each module (its own documentation with the shared fragment)."""
    tmp_path = tmp_path_factory.mktemp("ansible-doc")
    out = subprocess.run(["ansible-doc", "-j"] + ["vlx.datamover." + name for name in MODULES],
                         env=ansible_env(tmp_path), capture_output=True, text=True, check=True)
    return {key.split(".")[-1]: value for key, value in json.loads(out.stdout).items()}


@pytest.mark.parametrize("name", sorted(MODULES))
def test_documentation_matches_the_argument_spec(shown, name):
    module = MODULES[name]
    doc = shown[name]["doc"]
    assert doc["module"] == name
    options = doc["options"]
    assert sorted(options) == sorted(module.ARGUMENT_SPEC)
    for option, spec in module.ARGUMENT_SPEC.items():
        shown_option = options[option]
        assert shown_option["description"], option
        for key, absent in (("type", "str"), ("default", None), ("choices", None),
                            ("elements", None), ("aliases", None), ("required", False)):
            assert shown_option.get(key, absent) == spec.get(key, absent), (option, key)

    names = set(options) | {a for spec in module.ARGUMENT_SPEC.values()
                            for a in spec.get("aliases", [])}
    tasks = yaml.safe_load(shown[name]["examples"])
    assert any("vlx.datamover." + name in task for task in tasks)
    for task in tasks:
        assert set(task.get("vlx.datamover." + name) or {}) <= names, task
    assert shown[name]["return"]


def test_ansible_doc_lists_and_shows_every_module(tmp_path):
    env = ansible_env(tmp_path)
    listing = subprocess.run(["ansible-doc", "-t", "module", "-l", "vlx.datamover"], env=env,
                             capture_output=True, text=True, check=True)
    assert sorted(line.split()[0] for line in listing.stdout.splitlines()) == [
        "vlx.datamover." + name for name in sorted(MODULES)]
    for name in MODULES:
        shown = subprocess.run(["ansible-doc", "vlx.datamover." + name], env=env,
                               capture_output=True, text=True)
        assert shown.returncode == 0 and "ERROR" not in shown.stderr, shown.stderr
        assert "EXAMPLES:" in shown.stdout and "RETURN VALUES:" in shown.stdout


def test_the_collection_builds_without_its_tests(tmp_path):
    source = os.path.join(harness._ROOT, "ansible_collections", "vlx", "datamover")
    subprocess.run(["ansible-galaxy", "collection", "build", source, "--output-path",
                    str(tmp_path)], env=ansible_env(tmp_path), capture_output=True, check=True)
    with open(os.path.join(source, "galaxy.yml")) as galaxy:
        version = yaml.safe_load(galaxy)["version"]
    with tarfile.open(tmp_path / ("vlx-datamover-%s.tar.gz" % version)) as archive:
        members = set(archive.getnames())
    assert {"MANIFEST.json", "meta/runtime.yml", "plugins/modules/node.py",
            "plugins/modules/host.py", "plugins/modules/facts.py",
            "plugins/module_utils/vlxutil.py", "plugins/doc_fragments/utility.py", "LICENSE",
            "changelogs/changelog.yaml", "roles/datamover/defaults/main.yml",
            "roles/datamover/tasks/main.yml", "playbooks/nodes.yml"} <= members
    assert not any(m.startswith("tests") or "__pycache__" in m for m in members)


def test_the_readme_shows_the_playbook_that_the_end_to_end_tier_runs():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "playbooks", "nodes.yml")) as playbook:
        text = playbook.read()
    with open(os.path.join(here, "..", "..", "..", "README.md")) as readme:
        assert "```yaml\n" + text + "```\n" in readme.read()
    assert yaml.safe_load(text)[0]["hosts"] == "datamovers"


def collection_yaml(*path):
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", *path)) as handle:
        return yaml.safe_load(handle)


def test_the_release_in_galaxy_yml_is_the_changelog_s_last():
    releases = collection_yaml("changelogs", "changelog.yaml")["releases"]
    version = collection_yaml("galaxy.yml")["version"]
    assert version in releases and version == max(releases, key=lambda v: tuple(
        int(n) for n in v.split(".")))


def test_the_action_group_holds_every_module():
    here = os.path.dirname(os.path.abspath(__file__))
    modules = sorted(name[:-3] for name in os.listdir(os.path.join(here, "..", "..", "plugins",
                                                                   "modules"))
                     if name.endswith(".py"))
    assert sorted(collection_yaml("meta", "runtime.yml")["action_groups"]["datamover"]) == modules


def test_the_role_documents_every_default():
    defaults = collection_yaml("roles", "datamover", "defaults", "main.yml")
    spec = collection_yaml("roles", "datamover", "meta", "argument_specs.yml")
    options = spec["argument_specs"]["main"]["options"]
    assert sorted(options) == sorted(defaults)
    assert all(options[name]["default"] == value for name, value in defaults.items())
