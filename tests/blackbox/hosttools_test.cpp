// The sandbox's fake service tools print what the real ones print in each state, and keep to the
// sandbox.
#include "sandbox_host.h"

#include "sandbox.h"

#include <algorithm>
#include <regex>

namespace {

constexpr char kUnitText[] = "[Unit]\nDescription=Data mover node %i\n\n[Service]\n"
                             "ExecStart=/opt/x/client/ba/bin/vlxcad -node %i\n\n"
                             "[Install]\nWantedBy=multi-user.target\n";

class FakeTools : public SandboxHost {
  protected:
    // Runs a fake tool's command line; its standard output and error and its exit status.
    RunResult tool(std::string const& sCommand) {
        // The redirections are appended to the text, so they bind only to the last command of a
        // list. For "a; b" the files hold what b printed, and the status is b's as well; output of
        // earlier commands is not in the result.
        RunResult r;
        r.iStatus = shellWithFakes(sCommand + " > /tmp/tool.out 2> /tmp/tool.err");
        r.sOut = readFile("/tmp/tool.out");
        r.sErr = readFile("/tmp/tool.err");
        return r;
    }
};

TEST_F(FakeTools, SystemctlStatusInEachStateAndFlavour) {
    writeFile("/etc/systemd/system/vlxcad@.service", kUnitText);
    // Matches the time stamp and one of four age forms, such as "40ms", "5s", "2min 3s" or "1h
    // 4min", since the age depends on how fast the test runs. The leading space lets it be
    // appended directly to the state.
    std::string const sSince = R"( since \w{3} \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC; )"
                               R"((\d+ms|\d+s|\d+min \d+s|\d+h \d+min) ago)";
    // An empty sFlavour means that no flavour file is written. The status is 0 for a running unit
    // and 3 for an inactive one, and head covers only the start of the output, so further lines
    // are accepted.
    struct Case {
        char const* sFlavour;
        std::string sPrepare;
        int iStatus;
        std::vector<std::string> head; // patterns of the first lines
    } const cases[] = {
        {"",
         "",
         3,
         {R"(○ vlxcad@dm1\.service - Data mover node dm1)",
          R"(     Loaded: loaded \(/etc/systemd/system/vlxcad@\.service; disabled; preset: enabled\))",
          R"(     Active: inactive \(dead\))"}},
        {"",
         "systemctl enable vlxcad@dm1.service; systemctl start vlxcad@dm1.service",
         0,
         {R"(● vlxcad@dm1\.service - Data mover node dm1)",
          R"(     Loaded: loaded \(/etc/systemd/system/vlxcad@\.service; enabled; preset: enabled\))",
          R"(     Active: active \(running\))" + sSince, R"(   Main PID: \d+ \(vlxcad\))",
          R"(     CGroup: /system\.slice/system-vlxcad\.slice/vlxcad@dm1\.service)",
          R"(             └─\d+ /opt/x/client/ba/bin/vlxcad -node dm1)", "",
          R"(\w{3} \d\d \d\d:\d\d:\d\d \S+ systemd\[1\]: Started vlxcad@dm1\.service - Data )"
          R"(mover node dm1\.)"}},
        {"",
         "systemctl start vlxcad@dm1.service; systemctl stop vlxcad@dm1.service",
         3,
         {R"(○ vlxcad@dm1\.service - Data mover node dm1)",
          R"(     Loaded: loaded \(/etc/systemd/system/vlxcad@\.service; disabled; preset: enabled\))",
          R"(     Active: inactive \(dead\))" + sSince,
          R"(    Process: \d+ ExecStart=/opt/x/client/ba/bin/vlxcad -node dm1 \(code=killed, )"
          R"(signal=TERM\))"}},
        {"rhel",
         "systemctl enable vlxcad@dm1.service; systemctl start vlxcad@dm1.service",
         0,
         {R"(● vlxcad@dm1\.service - Data mover node dm1)",
          R"(   Loaded: loaded \(/etc/systemd/system/vlxcad@\.service; enabled; vendor preset: )"
          R"(disabled\))",
          R"(   Active: active \(running\))" + sSince}},
        {"rhel",
         "",
         3,
         {R"(● vlxcad@dm1\.service - Data mover node dm1)",
          R"(   Loaded: loaded \(/etc/systemd/system/vlxcad@\.service; disabled; vendor preset: )"
          R"(disabled\))",
          R"(   Active: inactive \(dead\))"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.sPrepare + " " + c.sFlavour);
        // Each case starts from no recorded state and no enablement links; otherwise the "enabled"
        // of one case would show in the next, which expects "disabled".
        ASSERT_EQ(shell("rm -rf /run/vlxsandbox/fakes /etc/systemd/system/*.wants/vlxcad@*"), 0);
        // Has to follow the removal above, because the flavour file lies in the directory that is
        // removed.
        if (*c.sFlavour != '\0')
            writeFile("/run/vlxsandbox/fakes/systemd-flavour", std::string(c.sFlavour) + "\n");
        ASSERT_EQ(shellWithFakes(c.sPrepare), 0);
        RunResult r = tool("systemctl status vlxcad@dm1.service");
        EXPECT_EQ(r.iStatus, c.iStatus);
        std::vector<std::string> lines = splitLines(r.sOut);
        // Fatal on purpose: the loop below indexes lines by the pattern's position and would read
        // past the end of a shorter output.
        ASSERT_GE(lines.size(), c.head.size()) << r.sOut;
        for (std::size_t i = 0; i < c.head.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.head[i])))
                << lines[i] << "\n  !~ " << c.head[i];
    }
    // The first status still finds the unit file, the second runs after its removal. Only the
    // second one's error text and status are captured, so sErr is exactly one line.
    RunResult r = tool("systemctl status vlxcad@dm1.service; rm "
                       "/etc/systemd/system/vlxcad@.service; systemctl status vlxcad@dm1.service");
    EXPECT_EQ(r.iStatus, 4);
    EXPECT_EQ(r.sErr, "Unit vlxcad@dm1.service could not be found.\n");
}

TEST_F(FakeTools, ServiceStatusOfAnInitScript) {
    // The script has no commands and prints nothing, so the "stopped" and "running" texts have to
    // come from the fake service tool.
    writeFile("/etc/init.d/vlxcad.dm1", "#!/bin/sh\n", 0755);
    RunResult r = tool("service vlxcad.dm1 status");
    EXPECT_EQ(r.sOut, "vlxcad.dm1 is stopped\n");
    EXPECT_EQ(r.iStatus, 3);
    // The && runs the status query only after a successful start, and sOut holds only the query's
    // line.
    r = tool("service vlxcad.dm1 start && service vlxcad.dm1 status");
    EXPECT_EQ(r.sOut, "vlxcad.dm1 is running\n");
    EXPECT_EQ(r.iStatus, 0);
    r = tool("service vlxcad.dm2 status");
    EXPECT_EQ(r.sErr, "vlxcad.dm2: unrecognized service\n");
    EXPECT_EQ(r.iStatus, 1);
}

// The ps spy's listing is the real one of the sandbox: its init as pid 1, then what the sandbox
// runs under the pids it has there (that nothing outside is listed: sandbox_test.cpp).
TEST_F(FakeTools, PsListsTheSandboxesProcessesUnderTheirPidsThere) {
    pid_t iPid = startProcess("vlxcad -node dm1");
    RunResult r = tool("ps -ef");
    std::vector<std::string> lines = splitLines(r.sOut);
    ASSERT_GE(lines.size(), 2u) << r.sOut;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(UID +PID +PPID +C STIME TTY +TIME CMD)")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(root +1 +0 .*)"))) << r.sOut;
    // The listing shows pids as the sandbox numbers them, so the pid from startProcess is
    // translated before it goes into the pattern.
    std::regex const sleeper("root +" + std::to_string(sandboxPid(iPid)) +
                             " .* vlxcad -node dm1 120");
    // Only the header and pid 1 have fixed places in the listing; the started process may be on
    // any line.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](std::string const& s) {
        return std::regex_match(s, sleeper);
    })) << r.sOut;
}

TEST_F(FakeTools, SystemctlByItsPathIsTheFakeInsideTheSandboxOnly) {
    // Read before the fake is installed, as the reference for the comparison after leaving the
    // sandbox.
    std::string const sReal = readFile("/usr/bin/systemctl");
    installFakeSystemctl();
    writeFile("/etc/systemd/system/vlxcad@.service", kUnitText);
    // Uses plain shell() rather than shellWithFakes(), so the fake has to be found under the
    // absolute path itself. Status 3 is the inactive unit's.
    EXPECT_EQ(shell("/bin/systemctl status vlxcad@dm1.service"), 3);
    EXPECT_EQ(hostCalls(), std::vector<std::string>{"/bin/systemctl status vlxcad@dm1.service"});
    std::string sError;
    // Fatal, because the comparison below means something only once the sandbox has been left.
    ASSERT_TRUE(leaveSandbox(&sError)) << sError;
    EXPECT_EQ(readFile("/usr/bin/systemctl"), sReal);
}

} // namespace
