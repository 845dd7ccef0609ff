// The sandbox host itself: what a case writes stays in it, nothing runs outside it, and no
// process outside it can be seen or signalled from inside.
#include "sandbox_host.h"

#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest-spi.h>
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Sandbox : public SandboxHost {};

// A sandbox host with the machine beside it: a process started before the sandbox was entered,
// and the machine's PID namespace.
class SandboxWall : public SandboxHost {
  protected:
    void SetUp() override {
        m_fdHostPidNs = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_fdHostPidNs, 0) << strerror(errno);
        m_iOutside = fork();
        if (m_iOutside == 0) {
            execl("/bin/sleep", "vlxsandbox-outside", "120", nullptr);
            _exit(127);
        }
        ASSERT_GT(m_iOutside, 0) << strerror(errno);
        SandboxHost::SetUp();
    }
    void TearDown() override {
        SandboxHost::TearDown();
        if (m_iOutside > 0) {
            (void)kill(m_iOutside, SIGKILL);
            (void)waitpid(m_iOutside, nullptr, 0);
        }
        if (m_fdHostPidNs >= 0)
            (void)close(m_fdHostPidNs);
    }
    bool outsideRuns() { return waitpid(m_iOutside, nullptr, WNOHANG) == 0; }

    pid_t m_iOutside = -1;
    int m_fdHostPidNs = -1;
};

// The pids of the processes that /proc shows in the PID namespace with the given inode.
std::vector<std::string> pidNamespaceMembers(ino_t iNamespace) {
    std::vector<std::string> pids;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        struct stat st;
        if (stat((entry.path() / "ns/pid").c_str(), &st) == 0 && st.st_ino == iNamespace)
            pids.push_back(entry.path().filename());
    }
    return pids;
}

TEST_F(Sandbox, WritesStayInsideAndTheRootIsReadOnly) {
    std::string const sMarker = "/etc/vlxsandbox-marker-" + std::to_string(getpid());
    writeFile(sMarker, "inside");
    writeFile("/tmp/marker", "inside");
    EXPECT_EQ(shell("rm -rf /etc/systemd /usr/share/doc && touch /var/x /root/x /srv/x /home/x"),
              0);
    EXPECT_NE(shell("touch /vlxsandbox-root-marker"), 0) << "the root must be read-only";
    EXPECT_NE(shell("touch /run/vlxsandbox/build/marker"), 0) << "the build must be read-only";
    EXPECT_TRUE(fileExists("/run/vlxsandbox/build/vlxutillnx"));
    std::string sError;
    ASSERT_TRUE(leaveSandbox(&sError)) << sError;
    EXPECT_FALSE(fileExists(sMarker));
    EXPECT_FALSE(fileExists("/var/x"));
    EXPECT_TRUE(fileExists("/usr/share/doc"));
}

TEST_F(Sandbox, OnlyTheLoopbackInterfaceIsThere) {
    struct if_nameindex* pNames = if_nameindex();
    ASSERT_NE(pNames, nullptr);
    std::vector<std::string> names;
    for (struct if_nameindex* p = pNames; p->if_name != nullptr; ++p)
        names.push_back(p->if_name);
    if_freenameindex(pNames);
    EXPECT_EQ(names, std::vector<std::string>{"lo"});
}

TEST_F(Sandbox, NothingRunsOrIsWrittenOutsideIt) {
    std::string sError;
    ASSERT_TRUE(leaveSandbox(&sError)) << sError;
    EXPECT_FALSE(insideSandbox(&sError));
    RunResult r;
    EXPECT_NONFATAL_FAILURE(r = run({"help"}), "refusing to run outside the sandbox host");
    EXPECT_EQ(r.iStatus, -1);
    EXPECT_FATAL_FAILURE(writeFile("/tmp/vlxsandbox-outside", "x"), "refusing to write");
}

TEST_F(SandboxWall, ProcessesOutsideItCannotBeSeenOrSignalled) {
    // Other processes of the machine have pids far above the few that the sandbox uses.
    for (pid_t iPid : {m_iOutside, getpid(), getppid()}) {
        SCOPED_TRACE("pid " + std::to_string(iPid));
        EXPECT_NE(shell("kill -0 " + std::to_string(iPid)), 0);
        EXPECT_NE(readFile("/run/vlxsandbox/shell.err").find(strerror(ESRCH)), std::string::npos)
            << readFile("/run/vlxsandbox/shell.err");
    }
    EXPECT_TRUE(outsideRuns());
    // ps lists the init, which the test process forked (so its command line), and what the
    // sandbox runs: here a sleeper, and the listing's own shell and ps.
    pid_t iInside = startProcess("vlxsandbox-inside");
    ASSERT_EQ(shell("ps -e -o pid=,args= > /tmp/ps.out"), 0);
    std::string sInit = readFile("/proc/1/cmdline");
    std::replace(sInit.begin(), sInit.end(), '\0', ' ');
    sInit.erase(sInit.find_last_not_of(' ') + 1);
    std::vector<std::string> listed;
    for (std::string sLine : splitLines(readFile("/tmp/ps.out"))) {
        sLine.erase(0, sLine.find_first_not_of(' '));
        if (sLine.find("ps -e -o pid=,args=") == std::string::npos)
            listed.push_back(sLine);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"1 " + sInit, std::to_string(sandboxPid(iInside)) +
                                                                  " vlxsandbox-inside 120"}));
}

// The utility, handed a ps -ef line that names the node with the pid of a process outside, cannot
// end that process: its kill() finds no such process.
TEST_F(SandboxWall, TheUtilityCannotSignalAProcessOutsideIt) {
    writeFile("/run/vlxsandbox/fakes/ps.extra",
              "root " + std::to_string(m_iOutside) + " 1 0 12:00 ? 00:00:00 vlxcad dm1\n");
    run({"serviceStop", "1"}, "dm1\n");
    std::vector<std::string> calls = hostCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ps -ef"), calls.end());
    EXPECT_TRUE(outsideRuns());
}

TEST_F(SandboxWall, NothingRunsWhereNewProcessesWouldStartInTheMachinesPidNamespace) {
    ASSERT_EQ(setns(m_fdHostPidNs, CLONE_NEWPID), 0) << strerror(errno);
    std::string sError;
    EXPECT_FALSE(insideSandbox(&sError));
    EXPECT_NE(sError.find("PID namespace"), std::string::npos) << sError;
    RunResult r;
    EXPECT_NONFATAL_FAILURE(r = run({"help"}), "refusing to run outside the sandbox host");
    EXPECT_EQ(r.iStatus, -1);
}

// The end of the case ends the sandbox's PID namespace with every process in it: those the test
// started, and orphans that the init took over.
TEST_F(Sandbox, ItsProcessesEndWithTheCase) {
    pid_t iSleeper = startProcess("vlxsandbox-inside");
    ASSERT_EQ(shell("sleep 120 > /dev/null 2>&1 &"), 0);
    struct stat stNamespace;
    ASSERT_EQ(stat("/proc/1/ns/pid", &stNamespace), 0) << strerror(errno);
    // Held open, the namespace keeps its inode number while it is looked for.
    int fdNamespace = open("/proc/1/ns/pid", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fdNamespace, 0) << strerror(errno);
    EXPECT_EQ(pidNamespaceMembers(stNamespace.st_ino).size(), 3u) << "init, sleeper and orphan";
    std::string sError;
    ASSERT_TRUE(leaveSandbox(&sError)) << sError;
    EXPECT_EQ(pidNamespaceMembers(stNamespace.st_ino), std::vector<std::string>{});
    EXPECT_EQ(waitpid(iSleeper, nullptr, WNOHANG), -1) << "the sleeper was collected";
    (void)close(fdNamespace);
}

// The init holds every signal that a process of the sandbox sends it, and the end of each case
// fails when it got one: no case signals pid 1 unnoticed.
TEST_F(Sandbox, SignalsToItsInitAreNoticed) {
    EXPECT_EQ(sandboxInitSignals(), 0u);
    EXPECT_EQ(shell("kill -TERM 1 && kill -HUP 1"), 0);
    EXPECT_EQ(sandboxInitSignals(), (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1)));
    EXPECT_EQ(shell("kill -0 1"), 0) << "the init goes on";
    EXPECT_NONFATAL_FAILURE(SandboxHost::TearDown(), "signalled its pid 1");
}

} // namespace
