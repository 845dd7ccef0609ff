// Hostile words in every argument that reaches a shell command line or a file path: a clear
// failure, never a command the utility did not mean to run or a file it did not mean to touch.
#include "sandbox_host.h"

#include <regex>

namespace {

std::string const kClient = kClientDir;
// What enabling and disabling a node's unit, and setting it up, may change.
char const kUnitChanges[] =
    "^/etc/systemd/system/(vlxcad@\\.service|multi-user\\.target\\.wants(/vlxcad@.*)?)$";

// Touches the marker that changedFiles() compares with, then waits until a file touched now gets
// a later time than the marker: file times advance in clock ticks, so a change made in the
// marker's own tick would not count as newer. Fails when the time never passes the marker.
std::string const kMarkTime =
    "cd /run/vlxsandbox && touch marker && n=0 &&\n"
    "until [ -n \"$(find probe -newer marker 2>/dev/null)\" ]; do\n"
    "  [ $n -lt 10000 ] || { echo 'file times never pass the marker' >&2; exit 3; }\n"
    "  touch probe; n=$((n + 1))\n"
    "done\n";

// One argument position of a command that a payload is put into; the other arguments are
// ordinary values.
struct Target {
    std::vector<std::string> args; // "@" marks where the payload goes
    char const* sAllowedChanges;   // files below /etc, /opt, /var, /root, /home, /srv the command
                                   // may change for any node name (a regular expression)
};

struct Command {
    char const* sWord;
    std::vector<Target> targets;
};

bool passesWordCheck(std::string const& sWord) {
    return !sWord.empty() && std::regex_match(sWord, std::regex("[A-Za-z0-9._-]+"));
}

// Shell syntax of every kind, path climbing, option-like and non-ASCII words, a word of the
// greatest length, and a missing argument.
std::vector<std::string> const kPayloads = {
    ";touch${IFS}/tmp/pwned",
    "$(touch /tmp/pwned)",
    "`touch /tmp/pwned`",
    "dm1|touch /tmp/pwned&",
    "dm1>/tmp/pwned",
    "../../etc",
    "..",
    "-rf",
    "d\xc3\xa9m1",
    std::string(1023, 'a'),
    "", // a missing argument
};

class Injection : public ClientHost {
  protected:
    void SetUp() override {
        ClientHost::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A Red Hat systemd host with firewalld running, one node configured.
        writeFile("/etc/redhat-release", "Red Hat Enterprise Linux release 8.6 (Ootpa)\n");
        installFakeSystemctl();
        writeFile("/etc/systemd/system/vlxcad@.service",
                  "[Unit]\nDescription=Data mover node %i\n[Service]\nExecStart=/bin/sleep %i\n");
        writeFile("/etc/systemd/system/firewalld.service",
                  "[Unit]\nDescription=firewalld - dynamic firewall daemon\n[Service]\n"
                  "ExecStart=/usr/sbin/firewalld --nofork --nopid\n");
        ASSERT_EQ(shellWithFakes("systemctl start firewalld.service"), 0);
        writeFile(kClient + "/vlx.sys", "servername dm1\n   httpport 1581\n");
        writeFile("/root/keep", "keep\n");
    }
    // Runs every payload in every target of the commands and checks what it ran and changed.
    void expectHarmless(std::vector<Command> const& commands) {
        for (Command const& command : commands) {
            for (Target const& target : command.targets) {
                for (std::string const& sPayload : kPayloads)
                    expectHarmless(command.sWord, target, sPayload);
            }
        }
    }
    void expectHarmless(char const* sWord, Target const& target, std::string const& sPayload);
    // Files changed since the marker, below the overlaid host directories.
    std::vector<std::string> changedFiles() {
        EXPECT_EQ(shell("find /etc /opt /home /srv /var/tmp -newer /run/vlxsandbox/marker "
                        "> /run/vlxsandbox/changed 2>/dev/null; true"),
                  0);
        return splitLines(readFile("/run/vlxsandbox/changed"));
    }
};

void Injection::expectHarmless(char const* sWord, Target const& target,
                               std::string const& sPayload) {
    std::string sInput;
    bool bPortTarget =
        std::string(sWord) == "cadFirewallSetup" || std::string(sWord) == "checkPort";
    for (std::string const& sArg : target.args)
        sInput += (sArg == "@" ? sPayload : sArg) + "\n";
    std::string const sWhat = std::string(sWord) + " with [" + sPayload.substr(0, 40) + "]";
    ASSERT_EQ(shell("rm -f /run/vlxsandbox/calls.log; " + kMarkTime), 0)
        << readFile("/run/vlxsandbox/shell.err");
    RunResult r = run({sWord, std::to_string(target.args.size())}, sInput);
    EXPECT_FALSE(fileExists("/tmp/pwned")) << sWhat;
    EXPECT_TRUE(r.iStatus == 0 || r.iStatus == 1) << sWhat << ": " << r.iStatus;
    // A word that fails the check never reaches a host command.
    bool bPasses =
        bPortTarget ? std::regex_match(sPayload, std::regex("[0-9]+")) : passesWordCheck(sPayload);
    if (!bPasses && !sPayload.empty()) {
        for (std::string const& sCall : hostCalls())
            EXPECT_EQ(sCall.find(sPayload), std::string::npos) << sWhat << " ran: " << sCall;
    }
    std::regex const allowed(target.sAllowedChanges[0] ? target.sAllowedChanges : "^$");
    for (std::string const& sPath : changedFiles()) {
        // Directories change when an entry in them does.
        bool bDir = sPath == "/etc" || sPath == "/opt" || sPath == "/var" || sPath == kClient;
        EXPECT_TRUE(bDir || std::regex_match(sPath, allowed)) << sWhat << " changed " << sPath;
    }
    EXPECT_EQ(readFile("/root/keep"), "keep\n");
}

TEST_F(Injection, ServiceCommands) {
    expectHarmless({
        {"serviceSetup", {{{"@"}, kUnitChanges}}},
        {"serviceCommand", {{{"@", "start"}, ""}, {{"dm1", "@"}, ""}}},
        {"serviceStart", {{{"@"}, ""}}},
        {"serviceStop", {{{"@"}, ""}}},
        {"serviceEnable", {{{"@"}, kUnitChanges}}},
        {"serviceDisable", {{{"@"}, kUnitChanges}}},
        {"serviceRemove", {{{"@"}, kUnitChanges}}},
        {"serviceStatus", {{{"@", "running"}, ""}, {{"dm1", "@"}, ""}}},
    });
}

TEST_F(Injection, CleanupCommands) {
    expectHarmless({
        {"cleanupDmFiles", {{{"@"}, ""}}},
        {"cleanupDm", {{{"@"}, ""}}},
    });
}

TEST_F(Injection, PortsAndOptionsFileCommands) {
    expectHarmless({
        {"cadFirewallSetup",
         {{{"@", "9081", "9082"}, "^/run/vlxsandbox/fakes/.*"},
          {{"9080", "@", "9082"}, "^/run/vlxsandbox/fakes/.*"}}},
        {"checkPort", {{{"@"}, ""}}},
        {"getHttpPort", {{{"@"}, ""}}},
        {"removeNodeFromSysFile", {{{"@"}, "^/opt/x/client/ba/bin/vlx\\.sys.*"}}},
    });
}

} // namespace
