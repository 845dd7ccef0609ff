// Firewall port rules and the setup commands, with the real iptables of the sandbox host's own
// network namespace and fakes of the family tools.
#include "sandbox_host.h"

#include "sandbox.h"

namespace {

std::string const kProfile = "/opt/x/tovrex/common/webserver/usr/servers/wsProfile";

// Fixture whose host starts without a release file. A test picks its kind of host with one of the
// make...Host helpers, runs the utility, and then compares the logged tool calls and, where it
// matters, the rules in the packet filter.
class Firewall : public ClientHost {
  protected:
    void SetUp() override {
        ClientHost::SetUp();
        // A skip or a failed assertion in the base SetUp returns from that function alone, so it
        // has to be checked here before the sandbox is changed.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Removing both release files gives each test the same starting point. The host kind then
        // depends on the helper that the test calls.
        ASSERT_EQ(shell("mkdir -p " + kProfile + " && rm -f /etc/redhat-release /etc/SuSE-release"),
                  0);
    }
    // The marker file makes the firewall count as running. Passing false just leaves it unwritten:
    // a marker from an earlier call in the same test stays until the test deletes it.
    void makeSuseHost(bool bRunning) {
        writeFile("/etc/SuSE-release", "SUSE Linux Enterprise Server 12 (x86_64)\n");
        if (bRunning)
            writeFile("/run/vlxsandbox/fakes/susefirewall2.running", "");
    }
    void makeRedHatHost() {
        writeFile("/etc/redhat-release", "Red Hat Enterprise Linux release 8.6 (Ootpa)\n");
    }
    // Red Hat host with a firewalld unit file, which is what sets it apart from the host of
    // makeIptablesServiceHost. The fake systemctl has to be installed before the service can be
    // started through it.
    void makeFirewalldHost(bool bRunning) {
        makeRedHatHost();
        installFakeSystemctl(); // the status query names /bin/systemctl
        writeFile("/etc/systemd/system/firewalld.service",
                  "[Unit]\nDescription=firewalld - dynamic firewall daemon\n\n[Service]\n"
                  "ExecStart=/usr/sbin/firewalld --nofork --nopid\n");
        if (bRunning) {
            ASSERT_EQ(shellWithFakes("systemctl start firewalld.service"), 0);
        }
    }
    void makeIptablesServiceHost(bool bRunning) {
        makeRedHatHost();
        // This also takes away the unit file that makeFirewalldHost wrote, so a test can go from a
        // firewalld host to this one in the same sandbox.
        ASSERT_EQ(shell("rm -rf /etc/systemd"), 0);
        if (bRunning)
            writeFile("/run/vlxsandbox/fakes/iptables.running", "");
    }
    // The INPUT rules of the sandbox's real packet filter, as iptables -S prints them.
    std::vector<std::string> inputRules() {
        // A call by full path does not show up in the call log, so the exact call lists in the
        // tests hold just what the utility ran. EXPECT is used because ASSERT cannot return from a
        // function that has a result.
        EXPECT_EQ(shell("/usr/sbin/iptables -S INPUT > /run/vlxsandbox/rules"), 0);
        return splitLines(readFile("/run/vlxsandbox/rules"));
    }
    // Opens a port ahead of the run, so that the utility finds it already listed. Like the listing
    // above, this call stays out of the call log.
    void acceptPort(std::string const& sPort) {
        ASSERT_EQ(shell("/usr/sbin/iptables -I INPUT -p tcp --dport " + sPort + " -j ACCEPT"), 0);
    }
    RunResult cadSetup(std::string const& a, std::string const& b, std::string const& c) {
        return run({"cadFirewallSetup", "3"}, a + "\n" + b + "\n" + c + "\n");
    }
    // The calls of the firewall tools (installation lookups left out).
    std::vector<std::string> firewallCalls() {
        std::vector<std::string> calls;
        for (std::string const& sCall : hostCalls()) {
            // With a start position of 0, rfind can match at the beginning of the string alone,
            // which makes this a prefix test.
            if (sCall.rfind("rpm ", 0) != 0)
                calls.push_back(sCall);
        }
        return calls;
    }
    std::vector<std::string> callsOf(std::string const& sTool) {
        std::vector<std::string> calls;
        for (std::string const& sCall : hostCalls()) {
            // The blank after the name is part of the prefix, so a tool whose name merely begins
            // with sTool is not counted.
            if (sCall.rfind(sTool + " ", 0) == 0)
                calls.push_back(sCall);
        }
        return calls;
    }
};

// What the restart prints passes through to the utility's standard output, ahead of its own result
// line.
std::string const kSuseRestartOutput =
    "Starting Firewall Initialization (phase 2 of 2) SuSEfirewall2 done\n";

TEST_F(Firewall, SuseHostOpensEachUnlistedPortAndRestartsOnce) {
    makeSuseHost(true);
    acceptPort("8080"); // port 80 is not 8080: it must still be opened
    acceptPort("9082");
    RunResult r = cadSetup("9080", "80", "9082");
    EXPECT_EQ(r.sOut, kSuseRestartOutput + "Success\n");
    EXPECT_EQ(r.iStatus, 1);
    std::vector<std::string> const expectedYast = {
        "yast firewall services add zone=EXT tcpport=9080",
        "yast firewall services add zone=EXT tcpport=80",
    };
    EXPECT_EQ(callsOf("yast"), expectedYast);
    // One status query comes before the ports are handled and a second before the restart. Two
    // ports were added, yet there is a single restart.
    EXPECT_EQ(callsOf("rcSuSEfirewall2"),
              (std::vector<std::string>{"rcSuSEfirewall2 status", "rcSuSEfirewall2 status",
                                        "rcSuSEfirewall2 restart"}));
    std::vector<std::string> rules = inputRules();
    for (char const* sPort : {"9080", "80", "8080", "9082"}) {
        // iptables -S prints the match as "-m tcp" even where the rule was inserted without it, so
        // the expected text differs from the command in acceptPort. A count of exactly 1 also
        // shows that 9082, open before the run, did not get a second rule.
        std::string sRule = std::string("-A INPUT -p tcp -m tcp --dport ") + sPort + " -j ACCEPT";
        EXPECT_EQ(std::count(rules.begin(), rules.end(), sRule), 1) << sPort;
    }
    EXPECT_TRUE(logged("cadFirewallSetup: Adding ports 9080, 80 and 9082 to firewall."));
    EXPECT_TRUE(logged("Sles firewall setup"));
    EXPECT_TRUE(logged("cadFirewallSetup - Success"));
}

// Neither case is an error to the caller: the command prints Success and ends with 1. What tells
// them apart is the status query, made just on the host with a known firewall, and the log line
// about the unsupported system.
TEST_F(Firewall, StoppedFirewallOrUnsupportedHostOpensNothingButReportsSuccess) {
    struct Case {
        char const* sWhat;
        bool bSuse;
        std::vector<std::string> calls;
        bool bUnsupportedLine;
    } const cases[] = {
        {"SuSEfirewall2 stopped", true, {"rcSuSEfirewall2 status"}, false},
        {"no release file", false, {}, true},
    };
    for (Case const& c : cases) {
        // The log and the call list must go before each case, since the checks below look for
        // lines that are absent. The release file goes too, so that the second case really has
        // none.
        ASSERT_EQ(shell("rm -f /run/vlxsandbox/calls.log /tmp/vlxutillnx.txt /etc/SuSE-release"),
                  0);
        if (c.bSuse)
            makeSuseHost(false);
        RunResult r = cadSetup("9080", "9081", "9082");
        EXPECT_EQ(r.sOut, "Success\n") << c.sWhat;
        EXPECT_EQ(r.iStatus, 1) << c.sWhat;
        EXPECT_EQ(firewallCalls(), c.calls) << c.sWhat;
        EXPECT_EQ(logged("firewall setup: Unsupported OS"), c.bUnsupportedLine) << c.sWhat;
        EXPECT_FALSE(logged("cadFirewallSetup: Adding ports 9080, 9081 and 9082 to firewall."));
    }
}

TEST_F(Firewall, PortsThatAreNoNumbersRunNothing) {
    makeSuseHost(true);
    RunResult r = run({"cadFirewallSetup", "3"}, "9080\n80;id\n9082\n");
    EXPECT_EQ(r.sOut, kSuseRestartOutput + "Success\n");
    // The refused port does not stop the others: 9080 and 9082 are still added and the firewall is
    // still restarted.
    EXPECT_EQ(callsOf("yast").size(), 2u);
    EXPECT_TRUE(logged("Could not add port = 80;id tcp to the firewall"));

    // Blanks separate arguments on standard input, so a value with a blank arrives in pieces. The
    // first payload uses ${IFS} instead, which stays one argument and would turn into a blank if a
    // shell expanded it.
    std::string const payloads[] = {"80;touch${IFS}/tmp/pwned",
                                    "$(touch /tmp/pwned)",
                                    "",
                                    "80 81",
                                    "`touch /tmp/pwned`",
                                    "-1",
                                    "80|id"};
    for (std::string const& sPort : payloads) {
        ASSERT_EQ(shell("rm -f /run/vlxsandbox/calls.log"), 0);
        r = run({"cadFirewallSetup", "3"}, "9080\n" + sPort + "\n9082\n");
        EXPECT_EQ(r.iStatus, 1) << sPort;
        EXPECT_FALSE(fileExists("/tmp/pwned")) << sPort;
        // The marker file shows whether the text was executed. This check also covers the case
        // where it was merely handed to a tool as an argument.
        for (std::string const& sCall : hostCalls())
            EXPECT_EQ(sCall.find("pwned"), std::string::npos) << sCall;
    }
}

TEST_F(Firewall, FirewalldHostAddsPermanentPortsAndReloads) {
    makeFirewalldHost(true);
    // Port 9081 is open in firewalld's own list before the run, but not in the packet filter.
    writeFile("/run/vlxsandbox/fakes/firewalld/ports", "9081/tcp\n");
    RunResult r = cadSetup("9080", "9081", "9082");
    // firewalld's rules do not show in the iptables listing, so 9081 is added again and the
    // tool's warning reaches standard output ahead of the result line.
    EXPECT_EQ(r.sOut, "Warning: ALREADY_ENABLED: 9081:tcp\nSuccess\n");
    EXPECT_EQ(r.iStatus, 1);
    // Each port takes two listings before it is added, because none of the three is found. The
    // status is asked again after the last port, and one reload then puts the permanent changes
    // into effect.
    std::vector<std::string> const expected = {
        "/bin/systemctl status firewalld.service",
        "iptables -L -n",
        "iptables -L -n",
        "firewall-cmd --permanent --add-port=9080/tcp",
        "iptables -L -n",
        "iptables -L -n",
        "firewall-cmd --permanent --add-port=9081/tcp",
        "iptables -L -n",
        "iptables -L -n",
        "firewall-cmd --permanent --add-port=9082/tcp",
        "/bin/systemctl status firewalld.service",
        "firewall-cmd --reload",
    };
    EXPECT_EQ(firewallCalls(), expected);
    // The seeded 9081 stays first and appears once, so adding it again left no duplicate. The
    // other two follow in the order of the arguments.
    EXPECT_EQ(readFile("/run/vlxsandbox/fakes/firewalld/ports"), "9081/tcp\n9080/tcp\n9082/tcp\n");
    EXPECT_TRUE(logged("Redhat firewall setup"));
}

// A port whose command line does not fit its buffer is never run cut short (a cut line would lose
// its redirection, or name another port): it fails as a port that is no number does.
TEST_F(Firewall, APortTooLongForItsCommandLineRunsNothing) {
    makeFirewalldHost(true);
    // All characters are digits, so the length alone is the reason for the refusal. The call list
    // below has neither a listing nor an add command for this port.
    std::string const sLong(240, '9');
    RunResult r = cadSetup("9080", sLong, "9082");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(r.iStatus, 1);
    std::vector<std::string> const expected = {
        "/bin/systemctl status firewalld.service",
        "iptables -L -n",
        "iptables -L -n",
        "firewall-cmd --permanent --add-port=9080/tcp",
        "iptables -L -n",
        "iptables -L -n",
        "firewall-cmd --permanent --add-port=9082/tcp",
        "/bin/systemctl status firewalld.service",
        "firewall-cmd --reload",
    };
    EXPECT_EQ(firewallCalls(), expected);
    EXPECT_TRUE(logged("Could not add port = " + sLong + " tcp to the firewall"));
}

TEST_F(Firewall, IptablesServiceHostInsertsRulesSavesAndRestarts) {
    makeIptablesServiceHost(true);
    writeFile("/etc/SuSE-release", "a Red Hat release file wins\n");
    acceptPort("9081");
    RunResult r = cadSetup("9080", "9081", "9082");
    EXPECT_EQ(r.sOut, "Success\n");
    // A listed port costs one listing and an unlisted one two, as 9081 and its neighbours show.
    // The rules are saved before the restart; otherwise the restart would load the saved set
    // without the new ones.
    std::vector<std::string> const expected = {
        "service iptables status",
        "iptables -L -n",
        "iptables -L -n",
        "iptables -I INPUT -p tcp --dport 9080 -j ACCEPT",
        "iptables -L -n", // 9081 is listed: no rule command
        "iptables -L -n",
        "iptables -L -n",
        "iptables -I INPUT -p tcp --dport 9082 -j ACCEPT",
        "service iptables status",
        "service iptables save",
        "service iptables restart",
    };
    EXPECT_EQ(firewallCalls(), expected);
    std::vector<std::string> rules = inputRules();
    for (char const* sPort : {"9080", "9081", "9082"}) {
        std::string sRule = std::string("-A INPUT -p tcp -m tcp --dport ") + sPort + " -j ACCEPT";
        EXPECT_EQ(std::count(rules.begin(), rules.end(), sRule), 1) << sPort;
    }
    // The log quotes the row of the listing that matched. The 6 in it is the protocol number of
    // TCP, printed as a number because of the -n option.
    EXPECT_TRUE(logged("setupFirewall - Port 9081 is in the firewall list - ACCEPT     6    --  "
                       "0.0.0.0/0            0.0.0.0/0            tcp dpt:9081"));
}

TEST_F(Firewall, StoppedRedHatFirewallsOpenNothing) {
    for (bool bFirewalld : {true, false}) {
        // The second pass expects a single call, so the call of the first pass has to be removed.
        ASSERT_EQ(shell("rm -f /run/vlxsandbox/calls.log"), 0);
        if (bFirewalld)
            makeFirewalldHost(false);
        else
            makeIptablesServiceHost(false);
        RunResult r = cadSetup("9080", "9081", "9082");
        EXPECT_EQ(r.sOut, "Success\n");
        // The status query is the whole list: with the firewall stopped there is no listing, no
        // added port and no restart or reload.
        EXPECT_EQ(firewallCalls(),
                  std::vector<std::string>{bFirewalld ? "/bin/systemctl status firewalld.service"
                                                      : "service iptables status"});
    }
}

// One content of bootstrap.properties with the ports that must be read from it, as the log shows
// them, and the yast calls that follow, http before https.
struct PropertiesCase {
    char const* sWhat;
    std::string sProperties;
    std::string sLogged; // the "Adding ports" line
    std::vector<std::string> yast;
};

TEST_F(Firewall, SetupFirewallReadsTheWebPortsThenWritesTheLoggingConfiguration) {
    makeSuseHost(true);
    auto yast = [](char const* sPort) {
        return std::string("yast firewall services add zone=EXT tcpport=") + sPort;
    };
    // In the second case http is set to 2 and then 3, and https to 1 and then 4, so 3 and 4 are
    // opened. The ports to be opened differ from case to case because an opened port stays in the
    // packet filter and would be skipped the next time.
    PropertiesCase const cases[] = {
        {"both keys",
         "wsProfile.http.port=9080\nwsProfile.https.port = 9443\n",
         "http:9080 https: 9443",
         {yast("9080")}},
        {"https line sets only https, the last line wins, comments count",
         "wsProfile.https.port=1\n#wsProfile.http.port=2\nwsProfile.http.port=3\n"
         "# wsProfile.https.port=4\n",
         "http:3 https:4",
         {yast("3"), yast("4")}},
        {"a carriage return stays in the value (the log shows it escaped)",
         "wsProfile.http.port=9080\r\n",
         "http:9080\\r https:",
         {}},
        {"values are cut at 31 bytes",
         "wsProfile.http.port=" + std::string(40, '7') + "\n",
         "http:" + std::string(31, '7') + " https:",
         {yast(std::string(31, '7').c_str())}},
        {"a key without '=' sets nothing",
         "wsProfile.http.port=81\nwsProfile.http.port\n",
         "http:81 https:",
         {yast("81")}},
        {"no key at all", "other=1\n", "http: https:", {}},
    };
    for (PropertiesCase const& c : cases) {
        // The frGUI directory is removed as well, so the file found at the end of a case was
        // written by that case.
        ASSERT_EQ(
            shell("rm -rf /run/vlxsandbox/calls.log /tmp/vlxutillnx.txt " + kProfile + "/frGUI"),
            0);
        writeFile(kProfile + "/bootstrap.properties", c.sProperties);
        RunResult r = run({"setupFirewall"});
        EXPECT_EQ(r.iStatus, 1) << c.sWhat;
        EXPECT_TRUE(logged("SetupFirewall: Adding ports " + c.sLogged + " to firewall."))
            << c.sWhat;
        EXPECT_EQ(callsOf("yast"), c.yast) << c.sWhat;
        // The restart comes last even in the cases that open no port at all.
        EXPECT_EQ(callsOf("rcSuSEfirewall2").back(), "rcSuSEfirewall2 restart") << c.sWhat;
        EXPECT_TRUE(fileExists(kProfile + "/frGUI/FRLog.config")) << c.sWhat;
    }
}

TEST_F(Firewall, SetupFirewallWithoutPropertiesOrFirewallStillWritesTheConfiguration) {
    makeSuseHost(true);
    RunResult r = run({"setupFirewall"});
    // Without the properties file the running firewall is still asked for its status, but it is
    // not restarted. The command prints no result line of its own.
    EXPECT_EQ(r.sOut, "");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(firewallCalls(), std::vector<std::string>{"rcSuSEfirewall2 status"});
    EXPECT_TRUE(fileExists(kProfile + "/frGUI/FRLog.config"));

    // The marker has to be deleted by hand, as makeSuseHost does not clear it. The second half
    // then has the properties file but a stopped firewall, the reverse of the first half.
    ASSERT_EQ(
        shell("rm -rf /run/vlxsandbox/calls.log /run/vlxsandbox/fakes/susefirewall2.running " +
              kProfile + "/frGUI"),
        0);
    writeFile(kProfile + "/bootstrap.properties", "wsProfile.http.port=9080\n");
    r = run({"setupFirewall"});
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(firewallCalls(), std::vector<std::string>{"rcSuSEfirewall2 status"});
    EXPECT_TRUE(fileExists(kProfile + "/frGUI/FRLog.config"));
}

} // namespace
