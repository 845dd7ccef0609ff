// Port probing and the free-port search, in the sandbox host's own network namespace.
#include "sandbox_host.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class PortProbe : public ClientHost {
  protected:
    // The sockets are closed here, so they are released even when a case stops at a failed
    // assertion. The base method must still be called, because it leaves the sandbox.
    void TearDown() override {
        for (int fd : listeners)
            close(fd);
        SandboxHost::TearDown();
    }
    // Holds the port with a listening socket of the test, as another process would.
    void holdPort(int iPort) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // The zeroed address is INADDR_ANY, so the port is held on every local address.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The cast keeps the low 16 bits, so iPort has to lie within 0 to 65535.
        addr.sin_port = htons(static_cast<uint16_t>(iPort));
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(fd, 1), 0);
        listeners.push_back(fd);
    }
    bool canBind(int iPort) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(iPort));
        // The socket is bound but never listens, and closing it frees the port again.
        bool bOk = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return bOk;
    }
    // The probe lines of the log: those about ports.
    std::vector<std::string> probeLines() {
        std::vector<std::string> lines;
        for (std::string const& sLine : logMessages()) {
            for (char const* sPrefix :
                 {"Success: Port ", "The port ", "Error: Port ", "Could not bind"}) {
                // Searching backwards from position 0 can match only at the start of the line. No
                // prefix begins with another one, so a line is taken at most once.
                if (sLine.rfind(sPrefix, 0) == 0)
                    lines.push_back(sLine);
            }
        }
        return lines;
    }
    std::vector<int> listeners;
};

// The port is read as a leading number: "22x" gives 22 and "http" gives 0. Binding port 0 succeeds
// because the system then picks a free port. 85537 is 65536 + 20001 and 4294987297 is 2^32 +
// 20001, so a value cut to 16 bits would name the held port. The status would be 0 either way, and
// only the log line tells the two apart.
TEST_F(PortProbe, CheckPortAnswersWithTheExitStatusAlone) {
    holdPort(20001);
    struct Case {
        char const* sPort;
        int iStatus;
        std::string sLog;
    } const cases[] = {
        {"20000", 1, "Success: Port 20000 is available"},
        {"20001", 0, "The port 20001 is not available. Already bound to another process."},
        {" +20002", 1, "Success: Port 20002 is available"},
        {"0", 1, "Success: Port 0 is available"},
        {"http", 1, "Success: Port 0 is available"},
        {"22x", 1, "Success: Port 22 is available"},
        {"65536", 0, "Error: Port 65536 is outside 0 to 65535 - not probed - Invalid argument"},
        {"85537", 0, "Error: Port 85537 is outside 0 to 65535 - not probed - Invalid argument"},
        {"-1", 0, "Error: Port -1 is outside 0 to 65535 - not probed - Invalid argument"},
        {"4294987297", 0,
         "Error: Port 4294987297 is outside 0 to 65535 - not probed - Invalid argument"},
    };
    for (Case const& c : cases) {
        ASSERT_EQ(shell("rm -f /tmp/vlxutillnx.txt"), 0);
        RunResult r = run({"checkPort", "1"}, std::string(c.sPort) + "\n");
        EXPECT_EQ(r.sOut, "") << c.sPort;
        EXPECT_EQ(r.iStatus, c.iStatus) << c.sPort;
        // Comparing the whole list also proves that there was exactly one probe.
        EXPECT_EQ(probeLines(), std::vector<std::string>{c.sLog}) << c.sPort;
    }
    EXPECT_TRUE(canBind(20000)) << "the probe must not keep the port";
}

// The search goes on only while the options file mentions the current number. With 800 and 802
// mentioned and 801 held, it passes 800, finds 801 bound, passes 802 and succeeds with 803.
// Without the mention of 802, the pass after 801 has no hit and the search fails.
TEST_F(PortProbe, SearchSkipsMentionedPortsAndProbesTheFirstOtherOne) {
    holdPort(801);
    struct Case {
        char const* sWhat;
        // A mention is any occurrence of the digits, even in a comment or inside a longer number,
        // so 70 is found in 700. In the case of the cut mention, 254 bytes precede "1100", whose
        // first digit is byte 255. The string with the NUL byte needs its explicit length of 9, or
        // it would end at that byte.
        std::string sOptions;
        char const* sStart;
        std::string sExpected;
        // The expected probes in order; an empty list means that no port was tried at all.
        std::vector<std::string> probes;
    } const cases[] = {
        {"values on one line",
         "   webports 700 701\n",
         "700",
         "Success 702\n",
         {"Success: Port 702 is available"}},
        {"start port not mentioned", "   webports 700 701\n", "900", "Failed\n", {}},
        {"inside a longer number",
         "* 700\n",
         "70",
         "Success 71\n",
         {"Success: Port 71 is available"}},
        {"next unmentioned port is bound: the pass after it has no hit",
         "tcpport 800\n",
         "800",
         "Failed\n",
         {"The port 801 is not available. Already bound to another process."}},
        {"bound port followed by a mentioned one",
         "tcpport 800\nhttpport 802\n",
         "800",
         "Success 803\n",
         {"The port 801 is not available. Already bound to another process.",
          "Success: Port 803 is available"}},
        {"the mention may come before the start port",
         "b 1002\na 1001\n",
         "1001",
         "Success 1003\n",
         {"Success: Port 1003 is available"}},
        {"a mention that the bytes 255 and 256 of its line cut in two",
         "*" + std::string(252, 'x') + " 1100\n",
         "1100",
         "Success 1101\n",
         {"Success: Port 1101 is available"}},
        {"a mention after a NUL byte in its line",
         std::string("* \0 1200\n", 9),
         "1200",
         "Success 1201\n",
         {"Success: Port 1201 is available"}},
        {"never past the port range",
         "65535\n",
         "65535",
         "Failed\n",
         {"Error: Port 65536 is outside 0 to 65535 - not probed - Invalid argument"}},
    };
    for (Case const& c : cases) {
        // The directory is an argument of the command, so this file need not lie in the client
        // directory. Each case overwrites the file of the one before.
        writeFile("/tmp/opts/vlx.sys", c.sOptions);
        ASSERT_EQ(shell("rm -f /tmp/vlxutillnx.txt"), 0);
        RunResult r = run({"checkPortUsed", "2"}, std::string("/tmp/opts\n") + c.sStart + "\n");
        EXPECT_EQ(r.sOut, c.sExpected) << c.sWhat;
        // Unlike checkPort, this command ends with 1 even after "Failed".
        EXPECT_EQ(r.iStatus, 1) << c.sWhat;
        EXPECT_EQ(probeLines(), c.probes) << c.sWhat;
    }
}

TEST_F(PortProbe, SearchWithoutOptionsFileFails) {
    // Both arguments stand on one line here, as a blank separates them just as a line end does.
    RunResult r = run({"checkPortUsed", "2"}, "/tmp/nowhere 700\n");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(logMessages().back(), "checkPortUsed - Failed");
}

} // namespace
