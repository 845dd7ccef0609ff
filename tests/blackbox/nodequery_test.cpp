// Node queries on the client directory's options file: the node list and a node's HTTP port.
#include "sandbox_host.h"

namespace {

// kClientDir is a constexpr array, so it already holds its value when this string is built during
// static initialisation.
std::string const kOptionsPath = std::string(kClientDir) + "/vlx.sys";

class NodeQuery : public ClientHost {
  protected:
};

// The number before each name is the header's position among all headers, named or not. In the
// first case the nameless second header uses up number 2, so dm3 is listed as 3. The carriage
// return of its line stays part of the name.
TEST_F(NodeQuery, NodeListCountsEveryHeaderAndListsThoseWithAName) {
    using namespace std::string_literals;
    struct Case {
        char const* sWhat;
        std::string sOptions;
        // Headers that all lack a name give empty output. The "No DM Nodes Found." line stands for
        // a header count of zero.
        std::string sExpected;
    } const cases[] = {
        {"three stanzas, the second without a name",
         "* comment\nSErvername Dm1\n  httpport 1581\nservername\nservername dm3\r\n",
         "1\tDm1\n3\tdm3\r\n"},
        {"only nameless headers", "servername\nSE\n", ""},
        {"no header at all", "* servername dm1\nhttpport 1\nsessionname x\n",
         "No DM Nodes Found.\n"},
        {"not headers: comment, other first word, ses inside",
         "  *servername c1\nname x1\nsessionservername x2\nserverses x3\n\tservername t1\n",
         "1\tt1\n"},
        {"an empty file", "", "No DM Nodes Found.\n"},
        {"after byte 255 of a comment, a header's text is no header",
         "servername dm0\n*" + std::string(254, 'x') + "SErvername dm1\nservername dm2\n",
         "1\tdm0\n2\tdm2\n"},
        {"a header of 5000 bytes: its name cut to 1023 bytes",
         "servername " + std::string(5000, 'a') + "\n", "1\t" + std::string(1023, 'a') + "\n"},
        {"a NUL byte: the line counts by its text up to it",
         "servername dm1\0 dm9\nservername\0dm2\nx\0servername dm3\n"s, "1\tdm1\n"},
    };
    for (Case const& c : cases) {
        writeFile(kOptionsPath, c.sOptions);
        RunResult r = run({"getDmNodeList"});
        EXPECT_EQ(r.sOut, c.sExpected) << c.sWhat;
        // The status is 1 even when no node is found, so a caller has to look at the text.
        EXPECT_EQ(r.iStatus, 1) << c.sWhat;
    }
}

// ClientHost installs the package but writes no options file, so the first run lacks only the
// file.
TEST_F(NodeQuery, NodeListWithoutFileOrInstallation) {
    RunResult r = run({"getDmNodeList"});
    EXPECT_EQ(r.sOut, "No DM Nodes Found.\n");
    EXPECT_EQ(r.iStatus, 1);
    ASSERT_EQ(shell("rpm -e --nodeps QUBnx-BA"), 0);
    // The file is written after the package is erased. With dm1 now in it, the same answer can
    // come only from the missing installation.
    writeFile(kOptionsPath, "servername dm1\n");
    r = run({"getDmNodeList"});
    EXPECT_EQ(r.sOut, "No DM Nodes Found.\n");
    EXPECT_EQ(r.iStatus, 1);
}

// For dm1 the search passes the commented port 1100 and tcpport 1500 before it takes 1581. The
// first dm4 stanza has an httpport without a value, and 4581 stands only in the second.
std::string const kOptions = "servername dm0\n"
                             "   HTTPPORT 1000\n"
                             "servername DM1\n"
                             "* httpport 1100\n"
                             "   tcpport 1500\n"
                             "   HttpPort 1581\n"
                             "servername dm2\n"
                             "   tcpport 2500\n"
                             "servername dm3\n"
                             "   httpport 3581\n"
                             "servername dm4\n"
                             "   httpport\n"
                             "servername dm4\n"
                             "   httpport 4581\n"
                             "servername dm5\n"
                             "   httpport 5555555555555555555555555555555555555555\n"
                             "servername dm6\n"
                             "SEhttpport 6581\n";

TEST_F(NodeQuery, HttpPortOfTheNodesFirstStanza) {
    writeFile(kOptionsPath, kOptions);
    struct Case {
        char const* sNode;
        std::string sExpected;
        // A failure has two forms: dm2 and dm4 are found but give no port, while dm9 and the empty
        // name match no header. Only the latter log this line.
        bool bCouldNotFind; // the "Could not find" line is logged
    } const cases[] = {
        {"dm1", "Success 1581\n", false}, // name in another case, comment passed over
        {"Dm0", "Success 1000\n", false}, // option word in capitals
        {"dm2", "Failed\n", false},       // stops at the next header, dm3's port is not taken
        {"dm4", "Failed\n", false},       // only the first stanza of the node is searched
        {"dm5", "Success 5555555555555555555555555555555\n", false}, // cut to 31 bytes
        {"dm6", "Success 6581\n", false}, // an httpport line counts even as a header
        {"dm9", "Failed\n", true},
        {"", "Failed\n", true},
    };
    for (Case const& c : cases) {
        // The log is removed before each run, so that the counts below cover this case alone.
        ASSERT_EQ(shell("rm -f /tmp/vlxutillnx.txt"), 0);
        // The "1" is the number of arguments, which the utility then reads from standard input.
        RunResult r = run({"getHttpPort", "1"}, std::string(c.sNode) + "\n");
        EXPECT_EQ(r.sOut, c.sExpected) << c.sNode;
        // Here the status follows the result, 1 for success and 0 for failure, the reverse of the
        // shell's convention.
        EXPECT_EQ(r.iStatus, c.sExpected == "Failed\n" ? 0 : 1) << c.sNode;
        std::vector<std::string> log = logMessages();
        // The whole message is compared, so the empty node name leaves two blanks in a row.
        std::string const sNotFound =
            std::string("getHttpPort: Could not find ") + c.sNode + " in vlx.sys file.";
        EXPECT_EQ(std::count(log.begin(), log.end(), sNotFound), c.bCouldNotFind ? 1 : 0)
            << c.sNode;
        if (c.sExpected == "Failed\n") {
            EXPECT_EQ(log.back(), "getHttpPort  - Failed") << c.sNode;
        }
    }
}

TEST_F(NodeQuery, HttpPortReadsWholeLines) {
    // After byte 255 of the comment its text reads like a header of dm1.
    writeFile(kOptionsPath,
              "servername dm0\n*" + std::string(254, 'x') + "SErvername dm1\n   httpport 1581\n");
    // The asterisk and 254 letters fill 255 bytes. A reader that took the line in pieces of that
    // size would see a dm1 header next, end dm0's stanza there and give the port to dm1. Read
    // whole, the comment leaves 1581 in dm0's stanza, and dm1 does not exist.
    EXPECT_EQ(run({"getHttpPort", "1"}, "dm0\n").sOut, "Success 1581\n");
    EXPECT_EQ(run({"getHttpPort", "1"}, "dm1\n").sOut, "Failed\n");
}

TEST_F(NodeQuery, HttpPortWithoutOptionsFile) {
    RunResult r = run({"getHttpPort", "1"}, "dm1\n");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    std::vector<std::string> log = logMessages();
    // Without three lines, log.end() - 3 would point before the start of the vector, so the case
    // must stop here.
    ASSERT_GE(log.size(), 3u);
    // Only the last three lines are compared, because the utility logs its start lines before
    // them.
    std::vector<std::string> const tail(log.end() - 3, log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Info: GetHttpPort node dm1.",
                                              "getHttpPort: Could not find dm1 in vlx.sys file.",
                                              "getHttpPort  - Failed"}));
}

} // namespace
