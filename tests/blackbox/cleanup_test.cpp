// Taking nodes off the host: services, node files, firewall rules and stanzas.
#include "sandbox_host.h"

#include <ctime>
#include <dirent.h>
#include <regex>
#include <sys/stat.h>

namespace {

// Runs the utility's node cleanup commands on a prepared host and checks what is left: files,
// firewall rules, host calls, the options file and the log. Most cases build a complete host with
// prepareHost, pass the command its input lines through run, and compare the result with literal
// expectations. Preparation and test share the fakes' state and the call log, so prepareHost ends
// by deleting that log, and a test that runs twice clears what it will read again. The later cases
// turn to the lock file beside the options file, held by real background processes while the
// utility or a small driver tries to take it.
std::string const kClient = kClientDir;
std::string const kFrapi =
    "/opt/x/tovrex/common/webserver/usr/servers/wsProfile/resources/frapifiles";
std::string const kSys = kClient + "/vlx.sys";
// The lock is a file of its own because cleanupDmAll renames vlx.sys: a lock on that file would
// move away with it, while this one stays under the same name for the next caller.
std::string const kLock = kClient + "/vlx.sys.lock";
std::string const kUnit = "/etc/systemd/system/vlxcad@.service";
// Tests write straight into this directory to give the fakes a starting state, and read it back to
// see what the commands changed.
std::string const kFakeState = "/run/vlxsandbox/fakes";

// The mixed spellings require keywords to be matched without regard to case. A leading asterisk
// makes a line a comment even inside a stanza, so dm1 owns 9101, 9102 and 9103 but not 9998 or
// 9999, and dm2 owns 9201 and 9203.
std::string const kOptions = "* data mover nodes\n"
                             "SErvername dm1\n"
                             "   webports 9101 9102\n"
                             "*  webports 9998 9999\n"
                             "   HTTPPORT 9103\n"
                             "servername dm2\n"
                             "   webports 9201\n"
                             "   httpport 9203\n";

// In the tests that prepare both kinds kSystemd comes first, and preparing kInitScript then
// deletes the systemd directory.
enum class Host { kSystemd, kInitScript };

// The helpers return rules, calls and log lines as vectors of strings in their recorded order, so
// one comparison checks content, order and count together.
class Cleanup : public ClientHost {
  protected:
    // Both nodes with all their files, the services running, the firewall up with their rules:
    // firewalld on the systemd host, the iptables service on the init-script host.
    void prepareHost(Host eHost) {
        writeFile("/etc/redhat-release", "Red Hat Enterprise Linux release 7.9 (Maipo)\n");
        // nodeFiles covers both host kinds, so each host also receives files that only the other
        // kind would use. That lets a test see that a cleanup leaves those alone.
        for (std::string const sNode : {"dm1", "dm2"}) {
            for (std::string const& sPath : nodeFiles(sNode))
                writeFile(sPath, sNode + "\n");
        }
        // This template is shared by the nodes and is therefore not in nodeFiles. Cleaning dm1
        // removes it on the systemd host and leaves it on the init-script host.
        writeFile(kFrapi + "/vlxcad@.service", "template\n");
        writeFile(kSys, kOptions);
        std::string sFakes;
        if (eHost == Host::kSystemd) {
            // Has to come before the commands in sFakes, which on this host call systemctl.
            installFakeSystemctl();
            writeFile(kUnit, "[Unit]\nDescription=Data mover node %i\n[Service]\n"
                             "ExecStart=/opt/x/client/ba/bin/vlxcad -node=%i\n");
            writeFile("/etc/systemd/system/firewalld.service",
                      "[Unit]\nDescription=firewalld - dynamic firewall daemon\n[Service]\n"
                      "ExecStart=/usr/sbin/firewalld --nofork --nopid\n");
            writeFile("/etc/init.d/vlxcad.dm1", "#!/bin/sh\n", 0755); // not this host's kind
            // These are exactly the five live ports of kOptions, so taking every node off must
            // leave this file empty.
            writeFile(kFakeState + "/firewalld/ports",
                      "9101/tcp\n9102/tcp\n9103/tcp\n9201/tcp\n9203/tcp\n");
            sFakes = "systemctl start firewalld.service && for n in dm1 dm2; do "
                     "systemctl enable vlxcad@$n.service && systemctl start vlxcad@$n.service; "
                     "done";
        } else {
            // Turns the sandbox into the init-script kind, and also takes away kUnit when the same
            // test prepared the systemd host before. A failed ASSERT here only leaves prepareHost;
            // the calling test goes on.
            ASSERT_EQ(shell("rm -rf /etc/systemd"), 0);
            writeFile("/etc/init.d/vlxcad.dm1", "#!/bin/sh\n", 0755);
            writeFile("/etc/init.d/vlxcad.dm2", "#!/bin/sh\n", 0755);
            writeFile(kFakeState + "/iptables.running", "");
            // 9999 is opened although only a comment line names it, so a cleanup that read
            // comments as settings would close it. Rules are appended, so acceptedPorts returns
            // them in this order, and preparing this host twice in one test would double them.
            for (char const* sPort : {"9101", "9102", "9103", "9201", "9203", "9999"})
                ASSERT_EQ(shell(std::string("/usr/sbin/iptables -A INPUT -p tcp --dport ") + sPort +
                                " -j ACCEPT"),
                          0);
            sFakes = "for n in dm1 dm2; do chkconfig --add vlxcad.$n && service vlxcad.$n start; "
                     "done";
        }
        ASSERT_EQ(shellWithFakes(sFakes), 0);
        // Drops the calls made by the preparation itself. Without this, a test that expects a
        // single recorded call would also find the starts and enables above.
        ASSERT_EQ(shell("rm -f /run/vlxsandbox/calls.log"), 0);
    }
    // Every file of a node on either host kind.
    std::vector<std::string> nodeFiles(std::string const& sNode) {
        // An init-script cleanup removes all seven of these. A systemd cleanup removes the five
        // that are not named vlxcad, plus the shared template in kFrapi.
        return {"/etc/init.d/vlxcad." + sNode,          kFrapi + "/vlxcad." + sNode,
                kFrapi + "/vlx." + sNode + ".sys",      kFrapi + "/vlx." + sNode + ".opt",
                kClient + "/vlx." + sNode + ".opt",     kClient + "/vlxerror." + sNode + ".log",
                kClient + "/vlxsched." + sNode + ".log"};
    }
    // Reads the rules actually in force, not the calls that were made. The listing shows "-m tcp"
    // even for rules added without it, which is why the pattern has it. A line must match in full,
    // so the chain's policy line and rules with further conditions are left out. EXPECT is used
    // because ASSERT cannot return from a function with a result.
    std::vector<std::string> acceptedPorts() {
        EXPECT_EQ(shell("/usr/sbin/iptables -S INPUT > /run/vlxsandbox/rules"), 0);
        std::vector<std::string> ports;
        std::regex const rule(R"(-A INPUT -p tcp -m tcp --dport ([0-9]+) -j ACCEPT)");
        for (std::string const& sLine : splitLines(readFile("/run/vlxsandbox/rules"))) {
            std::smatch m;
            if (std::regex_match(sLine, m, rule))
                ports.push_back(m[1]);
        }
        return ports;
    }
    // Searches anywhere in the call, so a pattern that means the start of a command needs its own
    // "^". Repeated calls are kept, which lets a test require the same status query twice.
    std::vector<std::string> callsMatching(std::string const& sPattern) {
        std::vector<std::string> calls;
        std::regex const pattern(sPattern);
        for (std::string const& sCall : hostCalls()) {
            if (std::regex_search(sCall, pattern))
                calls.push_back(sCall);
        }
        return calls;
    }
    // The smaller of the two counts keeps the start iterator inside the log: asking for 7 lines of
    // a log of 3 returns those 3.
    std::vector<std::string> logTail(std::size_t iCount) {
        std::vector<std::string> log = logMessages();
        return std::vector<std::string>(log.end() - std::min(iCount, log.size()), log.end());
    }
};

// Cleans dm1 twice on each host kind. The first run shows which files go; the second finds them
// missing, and its log lines then reveal the order of the removals and the level given to each
// missing file.
TEST_F(Cleanup, NodeFilesOfTheHostKindGoAndEverythingElseStays) {
    struct Case {
        Host eHost;
        // The exact set, not a minimum: a dm1 file that is not listed must still exist. On the
        // systemd host that holds for /etc/init.d/vlxcad.dm1, which belongs to the other kind.
        std::vector<std::string> gone;
        // Compared as a whole, so order and level both count. A missing vlx.dm1.sys is only an
        // Info, and so is kFrapi's vlxcad.dm1 on the init-script host; the other missing files are
        // Errors.
        std::vector<std::string> missingLog; // the second cleanup finds nothing to remove
    } const cases[] = {
        {Host::kSystemd,
         {kFrapi + "/vlxcad@.service", kFrapi + "/vlx.dm1.sys", kFrapi + "/vlx.dm1.opt",
          kClient + "/vlx.dm1.opt", kClient + "/vlxerror.dm1.log", kClient + "/vlxsched.dm1.log"},
         {"Error: Could not remove " + kFrapi + "/vlxcad@.service - No such file or directory",
          "Info: Could not remove " + kFrapi + "/vlx.dm1.sys - No such file or directory",
          "Error: Could not remove " + kFrapi + "/vlx.dm1.opt - No such file or directory",
          "Error: Could not remove " + kClient + "/vlx.dm1.opt - No such file or directory",
          "Error: Could not remove " + kClient + "/vlxerror.dm1.log - No such file or directory",
          "Error: Could not remove " + kClient + "/vlxsched.dm1.log - No such file or directory"}},
        {Host::kInitScript,
         {"/etc/init.d/vlxcad.dm1", kFrapi + "/vlxcad.dm1", kFrapi + "/vlx.dm1.sys",
          kFrapi + "/vlx.dm1.opt", kClient + "/vlx.dm1.opt", kClient + "/vlxerror.dm1.log",
          kClient + "/vlxsched.dm1.log"},
         {"Error: Could not remove /etc/init.d/vlxcad.dm1 - No such file or directory",
          "Info: Could not remove " + kFrapi + "/vlxcad.dm1 - No such file or directory",
          "Info: Could not remove " + kFrapi + "/vlx.dm1.sys - No such file or directory",
          "Error: Could not remove " + kFrapi + "/vlx.dm1.opt - No such file or directory",
          "Error: Could not remove " + kClient + "/vlx.dm1.opt - No such file or directory",
          "Error: Could not remove " + kClient + "/vlxerror.dm1.log - No such file or directory",
          "Error: Could not remove " + kClient + "/vlxsched.dm1.log - No such file or directory"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.eHost == Host::kSystemd ? "systemd host" : "init-script host");
        prepareHost(c.eHost);
        RunResult r = run({"cleanupDmFiles", "1"}, "dm1\n");
        EXPECT_EQ(r.sOut, "Success\n");
        // The utility's status runs against shell custom: 1 goes with Success and 0 with Failed.
        EXPECT_EQ(r.iStatus, 1);
        std::vector<std::string> expectedFiles = nodeFiles("dm1");
        // Added by hand because nodeFiles lists only files with a node in their name. The loop
        // below then requires it to be gone or present, depending on the host.
        expectedFiles.push_back(kFrapi + "/vlxcad@.service");
        for (std::string const sNode : {"dm2"}) {
            for (std::string const& sPath : nodeFiles(sNode))
                EXPECT_TRUE(fileExists(sPath)) << sPath;
        }
        for (std::string const& sPath : expectedFiles) {
            // Each path is checked in both directions: listed in gone means it must be absent, not
            // listed means it must be present.
            bool bGone = std::find(c.gone.begin(), c.gone.end(), sPath) != c.gone.end();
            EXPECT_EQ(fileExists(sPath), !bGone) << sPath;
        }
        if (c.eHost == Host::kSystemd) {
            EXPECT_TRUE(fileExists(kUnit)) << "the template unit serves every node";
            // Holds every recorded call that names dm1's unit, so a missing, extra or swapped call
            // fails. Stop comes before disable, and each is followed by a status query.
            EXPECT_EQ(callsMatching("vlxcad@dm1"),
                      (std::vector<std::string>{"systemctl stop vlxcad@dm1.service",
                                                "systemctl status vlxcad@dm1.service",
                                                "systemctl disable vlxcad@dm1.service",
                                                "systemctl status vlxcad@dm1.service"}));
        }
        // This command leaves the node's stanza in place; cleanupDm is the one that takes it out.
        EXPECT_EQ(readFile(kSys), kOptions);

        ASSERT_EQ(shell("rm -f /tmp/vlxutillnx.txt"), 0);
        r = run({"cleanupDmFiles", "1"}, "dm1\n");
        // Files that are already gone do not turn the result into a failure, so the command can be
        // repeated.
        EXPECT_EQ(r.sOut, "Success\n");
        // The removals are the last thing logged before the result line, so one line more than
        // expected is fetched and the final one dropped. On the systemd host that is 7 lines, cut
        // to 6; anything logged earlier stays out of the comparison.
        std::vector<std::string> tail = logTail(c.missingLog.size() + 1);
        tail.pop_back(); // the result line's own log line
        EXPECT_EQ(tail, c.missingLog);
    }
}

TEST_F(Cleanup, UnsafeNodeNameRemovesNothing) {
    prepareHost(Host::kInitScript);
    // The names try path steps, a second shell command and a wildcard.
    for (std::string const sNode : {"../../etc/passwd", "dm1;id", "dm1/..", "*"}) {
        // The call log must be emptied in each round, since the check below allows exactly one
        // entry and the second name would otherwise find two.
        ASSERT_EQ(shell("rm -f /tmp/vlxutillnx.txt /run/vlxsandbox/calls.log"), 0);
        RunResult r = run({"cleanupDmFiles", "1"}, sNode + "\n");
        EXPECT_EQ(r.sOut, "Success\n") << sNode;
        // The package query is the only program run, so the name reached neither service nor
        // chkconfig. The stop and disable errors below are logged without any such call.
        EXPECT_EQ(hostCalls(), std::vector<std::string>{"rpm -ql QUBnx-BA"}) << sNode;
        EXPECT_TRUE(logged("Error: Could not stop vlxcad " + sNode)) << sNode;
        EXPECT_TRUE(logged("Error: Could not disable vlxcad " + sNode)) << sNode;
        // "Invalid argument" tells a refused name from a file that was looked for and not found,
        // which logs "No such file or directory".
        EXPECT_TRUE(
            logged("Error: Could not remove /etc/init.d/vlxcad." + sNode + " - Invalid argument"))
            << sNode;
    }
    for (std::string const& sPath : nodeFiles("dm1"))
        EXPECT_TRUE(fileExists(sPath)) << sPath;
    EXPECT_TRUE(fileExists("/etc/passwd"));
}

// A name that passes the word check but makes a file name longer than its buffer: a cut name
// would be another file, which must stay.
TEST_F(Cleanup, ANodeNameTooLongForItsFileNamesRemovesNothing) {
    prepareHost(Host::kInitScript);
    std::string const sNode(300, 'a');
    // Each last path component is exactly 255 bytes, the longest file name Linux file systems
    // commonly take: 7 + 248 for "vlxcad.", 4 + 251 for "vlx." and 9 + 246 for "vlxerror.". These
    // are the names that cutting the 300-letter node name would produce.
    std::vector<std::string> const cut = {"/etc/init.d/vlxcad." + std::string(248, 'a'),
                                          kClient + "/vlx." + std::string(251, 'a'),
                                          kClient + "/vlxerror." + std::string(246, 'a')};
    for (std::string const& sPath : cut)
        writeFile(sPath, "another file\n");
    RunResult r = run({"cleanupDmFiles", "1"}, sNode + "\n");
    EXPECT_EQ(r.sOut, "Success\n");
    for (std::string const& sPath : cut)
        EXPECT_TRUE(fileExists(sPath)) << sPath;
    // The message has the bare file name without its directory, unlike the one for a name that
    // fails the word check.
    EXPECT_TRUE(logged("Error: Could not remove vlxcad." + sNode + " - Invalid argument"));
}

// One command does the whole removal of a node: firewall rules, services and files, then its
// stanza.
TEST_F(Cleanup, CleanupDmClosesOnlyTheNodesPortsAndRemovesItsStanza) {
    prepareHost(Host::kInitScript);
    RunResult r = run({"cleanupDm", "1"}, "dm1\n");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(acceptedPorts(), (std::vector<std::string>{"9201", "9203", "9999"}))
        << "dm2's rules and the commented-out port stay";
    // Port 9103 comes from the HTTPPORT line, so both port keywords are honoured. The deletions
    // follow the order of the options file.
    EXPECT_EQ(callsMatching("^iptables -D"),
              (std::vector<std::string>{"iptables -D INPUT -p tcp --dport 9101 -j ACCEPT",
                                        "iptables -D INPUT -p tcp --dport 9102 -j ACCEPT",
                                        "iptables -D INPUT -p tcp --dport 9103 -j ACCEPT"}));
    // Two calls in total for three deleted rules, so saving and restarting are not repeated for
    // each port. The count does not tell the two kinds apart.
    EXPECT_EQ(callsMatching("^service iptables (save|restart)").size(), 2u);
    // A stanza runs from its header to the next one. The commented webports line inside dm1's
    // stanza therefore goes with it, while the comment above dm1's header stays.
    EXPECT_EQ(readFile(kSys), "* data mover nodes\nservername dm2\n   webports 9201\n"
                              "   httpport 9203\n");
    EXPECT_FALSE(fileExists(kClient + "/vlx.dm1.opt"));
    EXPECT_TRUE(fileExists(kClient + "/vlx.dm2.opt"));
    EXPECT_TRUE(logged("Info: Remove node dm1."));
    EXPECT_TRUE(logged("cleanup datamover - Success"));
}

// The node is looked up before anything is touched, so an unknown name fails with files, rules and
// options file unchanged.
TEST_F(Cleanup, CleanupDmOfAMissingNodeChangesNothing) {
    prepareHost(Host::kInitScript);
    std::vector<std::string> const portsBefore = acceptedPorts();
    RunResult r = run({"cleanupDm", "1"}, "dm9\n");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    // No service or firewall call may follow a failed lookup. The listing made by acceptedPorts
    // above must not count either; it runs iptables by its full path and without the fakes.
    EXPECT_EQ(hostCalls(), std::vector<std::string>{"rpm -ql QUBnx-BA"});
    EXPECT_EQ(acceptedPorts(), portsBefore);
    EXPECT_EQ(readFile(kSys), kOptions);
    for (std::string const sNode : {"dm1", "dm2"}) {
        for (std::string const& sPath : nodeFiles(sNode))
            EXPECT_TRUE(fileExists(sPath)) << sPath;
    }
    EXPECT_TRUE(logged("cleanupDm: Could not find dm9 in vlx.sys file."));
    EXPECT_TRUE(logged("cleanup datamover - Failed"));
}

TEST_F(Cleanup, CleanupDmAllTakesEveryNodeOffAndMovesTheOptionsFileAside) {
    prepareHost(Host::kSystemd);
    // Adds two headers with no ports and no files: dm3 stands after a tab, and dm4 is followed by
    // a blank.
    writeFile(kSys, kOptions + "servername\tdm3\nservername dm4 \n");
    RunResult r = run({"cleanupDmAll"});
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(r.iStatus, 1);
    // The ports of all nodes are removed in file order and the firewall is reloaded once at the
    // end. Permanent changes only reach the running firewall through that reload.
    EXPECT_EQ(callsMatching("^firewall-cmd"),
              (std::vector<std::string>{"firewall-cmd --permanent --remove-port=9101/tcp",
                                        "firewall-cmd --permanent --remove-port=9102/tcp",
                                        "firewall-cmd --permanent --remove-port=9103/tcp",
                                        "firewall-cmd --permanent --remove-port=9201/tcp",
                                        "firewall-cmd --permanent --remove-port=9203/tcp",
                                        "firewall-cmd --reload"}));
    EXPECT_EQ(readFile(kFakeState + "/firewalld/ports"), "");
    EXPECT_EQ(callsMatching("^systemctl stop"),
              (std::vector<std::string>{"systemctl stop vlxcad@dm1.service",
                                        "systemctl stop vlxcad@dm2.service",
                                        "systemctl stop vlxcad@dm3.service"}))
        << "the name after a tab counts; a header ending in a blank gives no name to stop";
    // The message ends right after the blank because the name is empty. This is the trace of the
    // dm4 header, which was met but gave nothing to stop.
    EXPECT_TRUE(logged("Error: Could not stop vlxcad "));
    for (std::string const sNode : {"dm1", "dm2"}) {
        EXPECT_FALSE(fileExists(kClient + "/vlx." + sNode + ".opt")) << sNode;
        EXPECT_TRUE(fileExists("/etc/init.d/vlxcad." + sNode) || sNode == "dm2");
    }
    EXPECT_FALSE(fileExists(kSys));
    // The template unit survives the cleanup of a single node but goes here, because no node is
    // left to use it.
    EXPECT_FALSE(fileExists(kUnit));
    std::vector<std::string> backups;
    if (DIR* pDir = opendir(kClient.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            if (std::regex_match(pEntry->d_name, std::regex(R"(vlx\.sys\.[0-9]+\.backup)")))
                backups.push_back(pEntry->d_name);
        }
        closedir(pDir);
    }
    // ASSERT, not EXPECT, because the next line indexes the first element.
    ASSERT_EQ(backups.size(), 1u);
    // The backup holds the options file as it was before the call, so the stanzas are not taken
    // out one by one first.
    EXPECT_EQ(readFile(kClient + "/" + backups[0]),
              kOptions + "servername\tdm3\nservername dm4 \n");
}

// Combines a line longer than 255 bytes, backup names that are already taken, and an options file
// with an unusual owner and mode.
TEST_F(Cleanup, CleanupDmAllReadsWholeLinesAndMovesTheFileToAFreeBackupName) {
    prepareHost(Host::kSystemd);
    // After byte 255 the comment reads like a header of dm9; the backup names of the next ten
    // minutes are taken already, so the call finds its second's first name taken however slowly
    // a loaded machine runs it.
    std::string const sOptions = kOptions + "*" + std::string(254, 'x') + "SErvername dm9\n";
    // Neither this mode nor the owner set below is what a file newly made by root would normally
    // have, so the checks at the end show whether both came along with the move.
    writeFile(kSys, sOptions, 0600);
    ASSERT_EQ(shell("chown 12:34 " + kSys), 0);
    // Taken before the files are written, so the names cover this second and the 599 after it,
    // including the time spent writing them.
    time_t iNow = time(nullptr);
    constexpr int kTakenSeconds = 600;
    for (int i = 0; i < kTakenSeconds; ++i)
        writeFile(kClient + "/vlx.sys." + std::to_string(iNow + i) + ".backup", "earlier\n");
    RunResult r = run({"cleanupDmAll"});
    EXPECT_EQ(r.sOut, "Success\n");
    // No stop for dm9: the tail of the long comment was not read as a line of its own.
    EXPECT_EQ(callsMatching("^systemctl stop"),
              (std::vector<std::string>{"systemctl stop vlxcad@dm1.service",
                                        "systemctl stop vlxcad@dm2.service"}));
    EXPECT_FALSE(fileExists(kSys));
    std::vector<std::string> moved;
    int iEarlier = 0;
    if (DIR* pDir = opendir(kClient.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            std::string const sPath = kClient + "/" + pEntry->d_name;
            // Looser than the pattern in the test before, so that a backup name with a suffix is
            // found as well.
            if (!std::regex_match(pEntry->d_name, std::regex(R"(vlx\.sys\..*backup)")))
                continue;
            // The files planted above are told apart by content. Counting them afterwards proves
            // that none of the 600 was overwritten by the move.
            if (readFile(sPath) == "earlier\n") {
                ++iEarlier;
                continue;
            }
            moved.push_back(pEntry->d_name);
            EXPECT_EQ(readFile(sPath), sOptions);
            EXPECT_EQ(fileMode(sPath), 0600u);
            struct stat st;
            ASSERT_EQ(stat(sPath.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 12u);
            EXPECT_EQ(st.st_gid, 34u);
        }
        closedir(pDir);
    }
    EXPECT_EQ(iEarlier, kTakenSeconds);
    ASSERT_EQ(moved.size(), 1u);
    // When the plain name is taken, a counter follows the seconds: with 1700000000 in use, the
    // file becomes vlx.sys.1700000000_000001.backup.
    EXPECT_TRUE(std::regex_match(moved[0], std::regex(R"(vlx\.sys\.[0-9]+_000001\.backup)")))
        << moved[0];
}

TEST_F(Cleanup, CleanupDmAllWithoutOptionsFileStillReportsSuccess) {
    prepareHost(Host::kSystemd);
    ASSERT_EQ(shell("rm " + kSys), 0);
    RunResult r = run({"cleanupDmAll"});
    EXPECT_EQ(r.sOut, "Success\n");
    // Node names and ports come from the options file alone, so without it there is nothing to
    // stop and no port to close. The template unit is still removed, and the nodes' own files
    // stay.
    EXPECT_EQ(callsMatching("vlxcad@|firewall-cmd"), std::vector<std::string>{});
    EXPECT_FALSE(fileExists(kUnit));
    EXPECT_TRUE(logged("ERROR: Failed to open " + kSys + " - No such file or directory"));
    for (std::string const& sPath : nodeFiles("dm1"))
        EXPECT_TRUE(fileExists(sPath)) << sPath;
}

TEST_F(Cleanup, CleanupDmAllWaitsForTheOptionsFileLock) {
    // Every edit of the options file (createSysFile, removeNodeFromSysFile) holds an exclusive
    // lock on the directory's lock file; the cleanup of all nodes must wait for it before it reads
    // the file, so that a node added meanwhile is neither lost nor half moved.
    prepareHost(Host::kInitScript);
    // The holder (root, as another call of the utility) keeps the lock until told; the files are
    // checked once the utility is seen waiting for that lock in /proc/locks (a blocked flock on
    // the lock file's inode).
    std::string const sScript =
        "(umask 077; exec flock " + kLock +
        " sh -c 'touch /tmp/locked; while [ ! -e /tmp/release ]; do sleep 0.05; done') &\n"
        "while [ ! -e /tmp/locked ]; do sleep 0.05; done\n"
        "waiting=\"-> FLOCK .*:$(stat -c %i " +
        kLock +
        ") \"\n"
        "/run/vlxsandbox/build/vlxutillnx cleanupDmAll >/dev/null & utility=$!\n"
        "n=0\n"
        "while kill -0 $utility 2>/dev/null && ! grep -q -- \"$waiting\" /proc/locks &&\n"
        "      [ $n -lt 200 ]; do\n"
        "  sleep 0.05; n=$((n + 1))\n"
        "done\n"
        "grep -q -- \"$waiting\" /proc/locks && test -e " +
        kSys + " && test -e " + kClient +
        "/vlx.dm1.opt && echo waited > /tmp/waited\n"
        "touch /tmp/release\n"
        "wait\n";
    // The script ends in a plain wait, which returns 0, so this status does not show whether the
    // utility waited. That is told by /tmp/waited, written only if the blocked lock was seen while
    // both files still existed. The polling gives up after 200 rounds of 0.05 seconds, and the
    // holder is released either way.
    ASSERT_EQ(shell(sScript), 0);
    EXPECT_EQ(readFile("/tmp/waited"), "waited\n");
    EXPECT_FALSE(fileExists(kSys)) << "moved aside once the lock was free";
    EXPECT_FALSE(fileExists(kClient + "/vlx.dm1.opt"));
}

// Polls until sPath exists (a premise of the case): the shell's status is 1 when it never does.
std::string waitForFile(std::string const& sPath) {
    // Only builds shell text; nothing runs until the caller passes it to shell. The limit is 400
    // rounds of 0.05 seconds, about 20 seconds, and the closing test sets the status. The path is
    // not quoted, so it must contain no blanks.
    return "n=0; while [ ! -e " + sPath +
           " ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n + 1)); "
           "done; test -e " +
           sPath;
}

// Before, any user could open the client directory and hold a lock on it, and every edit of the
// options file waited for ever. Now the lock is root's lock file, which no one else can open.
TEST_F(Cleanup, AnotherUsersLockNoLongerStopsNodeManagement) {
    // Done once ahead of the loop, since groupadd fails for a group that exists.
    ASSERT_EQ(shell("groupadd -g 2345 visitor && useradd -M -u 2345 -g visitor visitor"), 0);
    std::string const sVisitor = "setpriv --reuid=2345 --regid=2345 --clear-groups ";
    for (Host eHost : {Host::kSystemd, Host::kInitScript}) {
        std::string const sHost = eHost == Host::kSystemd ? "systemd host" : "init-script host";
        prepareHost(eHost);
        // The visitor's shared lock on the directory lasts 120 seconds, meant to outlive the calls
        // of this round. The old lock file is deleted, so the utility has to create a new one,
        // whose owner and mode are checked at the end.
        ASSERT_EQ(shell("rm -f /tmp/held " + kLock + " && " + sVisitor + "flock -s " + kClient +
                        " sh -c 'touch /tmp/held; exec sleep 120' >/dev/null 2>&1 &\n" +
                        waitForFile("/tmp/held")),
                  0)
            << sHost;
        writeFile("/tmp/stage/vlx.dm3.sys", "servername dm3\n   httpport 9303\n");
        // The three input lines are the staging directory, the client directory and the node. This
        // call and the three after it all change the options file, so each has to get past the
        // lock.
        EXPECT_EQ(run({"createSysFile", "3"}, "/tmp/stage\n" + kClient + "\ndm3\n").sOut,
                  "Success\n")
            << sHost;
        EXPECT_EQ(run({"removeNodeFromSysFile", "1"}, "dm3\n").iStatus, 1) << sHost;
        RunResult r = run({"cleanupDm", "1"}, "dm1\n");
        EXPECT_EQ(r.sOut, "Success\n") << sHost;
        EXPECT_EQ(r.iStatus, 1) << sHost;
        r = run({"cleanupDmAll"});
        EXPECT_EQ(r.sOut, "Success\n") << sHost;
        EXPECT_FALSE(fileExists(kSys)) << sHost;
        // The lock file is root's alone: the user cannot even open it to take the lock.
        struct stat st;
        // lstat looks at the name itself, so a link in its place would not pass as the regular
        // file it points to.
        ASSERT_EQ(lstat(kLock.c_str(), &st), 0) << sHost;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << sHost;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << sHost;
        EXPECT_EQ(st.st_uid, 0u) << sHost;
        // With -n flock gives up at once, so a refusal shows as a non-zero status and not as a
        // hang.
        EXPECT_NE(shell(sVisitor + "flock -n -s " + kLock + " true"), 0) << sHost;
    }
}

// A lock file that someone else could open or that leads elsewhere is not used: the edit fails
// and changes nothing.
TEST_F(Cleanup, ALockFileNotOfRootsAloneIsRefused) {
    ASSERT_EQ(shell("groupadd -g 2345 visitor && useradd -M -u 2345 -g visitor visitor"), 0);
    struct Case {
        char const* sWhat;
        // A shell command, run as root, that puts something unusual where the lock file belongs.
        std::string sPlant;
        std::string sLog;
    } const cases[] = {
        {"a link to another file", "ln -s /etc/passwd " + kLock,
         "Error: Failed to open " + kLock + " - a symbolic link, not followed"},
        {"a FIFO", "mkfifo -m 0600 " + kLock,
         "Error: " + kLock + " is not a file of root's alone (mode 600, uid 0) - refused"},
        {"a file others can read", "touch " + kLock + " && chmod 0644 " + kLock,
         "Error: " + kLock + " is not a file of root's alone (mode 644, uid 0) - refused"},
        {"another user's file",
         "touch " + kLock + " && chmod 0600 " + kLock + " && chown 2345 " + kLock,
         "Error: " + kLock + " is not a file of root's alone (mode 600, uid 2345) - refused"},
    };
    for (Case const& c : cases) {
        writeFile(kSys, kOptions);
        ASSERT_EQ(shell("rm -f " + kLock + " && " + c.sPlant), 0) << c.sWhat;
        // dm1 is in the file, so the edit would succeed with a usable lock file; the planted one
        // is the only reason to fail.
        RunResult r = run({"removeNodeFromSysFile", "1"}, "dm1\n");
        EXPECT_EQ(r.iStatus, 0) << c.sWhat;
        EXPECT_EQ(readFile(kSys), kOptions) << c.sWhat;
        EXPECT_TRUE(logged(c.sLog)) << c.sWhat;
        // In the link case, anything written through the lock file would land here.
        EXPECT_EQ(readFile("/etc/passwd").find("vlx"), std::string::npos) << c.sWhat;
    }
}

// The wait has an end: past it the edit fails and the log names the process that holds the lock.
// The commands wait minutes; the driver takes the same lock with a short bound.
TEST_F(Cleanup, AWaitForTheLockEndsAndNamesTheHolder) {
    // The exec turns the background subshell into flock itself, so the number stored in
    // /tmp/holder is that of the process holding the lock. The mask makes flock create the lock
    // file with mode 0600; one that others could read would be refused before any wait.
    ASSERT_EQ(shell("(umask 077; exec flock " + kLock +
                    " sh -c 'touch /tmp/held; while [ ! -e /tmp/release ]; do sleep 0.05; done') "
                    ">/dev/null 2>&1 & echo $! > /tmp/holder\n" +
                    waitForFile("/tmp/held")),
              0);
    std::string const sHolder = splitLines(readFile("/tmp/holder")).at(0);
    // The second argument is the longest wait in milliseconds. Unlike the utility, the driver
    // exits with 0 when it got the lock and 1 when it did not.
    RunResult r = runBuildProgram("lockdriver", {kClient, "300"});
    EXPECT_EQ(r.sOut, "failed\n");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_TRUE(logged("Error: Failed to lock " + kLock + " - held by process " + sHolder +
                       " (flock) for more than 300 ms"))
        << readFile("/tmp/vlxutillnx.txt");

    // Once the holder lets go, the lock is free at once.
    ASSERT_EQ(shell("touch /tmp/release; n=0; while ! flock -n " + kLock +
                    " true && [ $n -lt 400 ]; do sleep 0.05; n=$((n + 1)); done; flock -n " +
                    kLock + " true"),
              0);
    // The same call now succeeds, so the attempt that timed out left nothing behind that blocks a
    // later one.
    r = runBuildProgram("lockdriver", {kClient, "300"});
    EXPECT_EQ(r.sOut, "locked\n");
    EXPECT_EQ(r.iStatus, 0);
}

} // namespace
