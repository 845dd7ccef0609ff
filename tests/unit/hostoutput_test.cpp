// Reading the service tools' output: the unit-file state and the process list.
#include "service/hostoutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LoadedLine, UnitFileStateIsTheFieldBeforeThePreset) {
    struct Case {
        char const* sLine;
        char const* sState; // nullptr: no unit-file state on the line
    } const cases[] = {
        {"     Loaded: loaded (/etc/systemd/system/vlxcad@.service; enabled; preset: enabled)\n",
         "enabled"},
        {"     Loaded: loaded (/etc/systemd/system/vlxcad@.service; disabled; preset: enabled)\n",
         "disabled"},
        {"   Loaded: loaded (/etc/systemd/system/vlxcad@.service; enabled; vendor preset: "
         "disabled)\n",
         "enabled"},
        {"   Loaded: loaded (/etc/systemd/system/vlxcad@.service; disabled; vendor preset: "
         "disabled)\n",
         "disabled"},
        {"Loaded: loaded (/usr/lib/systemd/system/x.service; static)", "static"},
        {"\tLoaded: loaded (/x.service;  enabled-runtime ; preset: enabled)\n", "enabled-runtime"},
        {"   Loaded: masked (Reason: Unit firewalld.service is masked.)\n", nullptr},
        {"   Loaded: loaded (/x.service)\n", nullptr},
        {"   Loaded: loaded (/x.service; )\n", nullptr},
        {"     Active: active (running) since Wed 2026-12-16 13:45:55 UTC; 63ms ago\n", nullptr},
        {"Dec 16 13:45:55 h systemd[1]: Loaded: loaded (/x.service; enabled)\n", nullptr},
        {"", nullptr},
    };
    for (Case const& c : cases) {
        char sState[64] = "untouched";
        bool bFound = loadedUnitFileState(c.sLine, sState, sizeof sState);
        EXPECT_EQ(bFound, c.sState != nullptr) << c.sLine;
        if (bFound && c.sState != nullptr) {
            EXPECT_STREQ(sState, c.sState) << c.sLine;
        }
    }
}

TEST(LoadedLine, StateComparisonIsExact) {
    char const* const sEnabled = "  Loaded: loaded (/x.service; enabled; vendor preset: disabled)";
    char const* const sDisabled = "  Loaded: loaded (/x.service; disabled; preset: enabled)";
    EXPECT_TRUE(unitFileStateIs(sEnabled, "enabled"));
    EXPECT_FALSE(unitFileStateIs(sEnabled, "disabled"));
    EXPECT_FALSE(unitFileStateIs(sEnabled, "enable"));
    EXPECT_TRUE(unitFileStateIs(sDisabled, "disabled"));
    EXPECT_FALSE(unitFileStateIs(sDisabled, "enabled"));
    EXPECT_FALSE(unitFileStateIs("  Loaded: loaded (/x.service; enabled-runtime)", "enabled"));
    EXPECT_FALSE(unitFileStateIs(sEnabled, std::string(100, 'e').c_str()));
}

TEST(PsLine, ProcessIdAndCommand) {
    long iPid = -5;
    char const* sCommand = nullptr;
    ASSERT_TRUE(parsePsLine("root      4242     1  0 13:45 ?        00:00:00 /opt/x/vlxcad -o "
                            "vlx.dm1.opt\n",
                            &iPid, &sCommand));
    EXPECT_EQ(iPid, 4242);
    EXPECT_STREQ(sCommand, "/opt/x/vlxcad -o vlx.dm1.opt\n");
    ASSERT_TRUE(
        parsePsLine("tovrex+ 7 2 0 Dec16 pts/0 00:01:02 [kworker/0:1-dm1]", &iPid, &sCommand));
    EXPECT_EQ(iPid, 7);
    EXPECT_STREQ(sCommand, "[kworker/0:1-dm1]");

    char const* const rejected[] = {
        "UID          PID    PPID  C STIME TTY          TIME CMD\n",
        "root  x12  1  0 13:45 ?  00:00:00 vlxcad dm1\n",
        "root  12x  1  0 13:45 ?  00:00:00 vlxcad dm1\n",
        "root  -1  1  0 13:45 ?  00:00:00 vlxcad dm1\n",
        "root  +12  1  0 13:45 ?  00:00:00 vlxcad dm1\n",
        "root  99999999999  1  0 13:45 ?  00:00:00 vlxcad dm1\n",
        "root  12  1  0 13:45 ?  00:00:00\n",
        "root  12\n",
        "",
        "  \n",
    };
    for (char const* sLine : rejected)
        EXPECT_FALSE(parsePsLine(sLine, &iPid, &sCommand)) << sLine;
}

// A node is named by a whole argument of the command: the name itself, an option's value, or a
// path ending in one of the node's own names; never by a part of an argument.
TEST(PsLine, NodeIsNamedByAWholeArgument) {
    std::string const sOptions = "/opt/x/client/ba/bin/vlxcad -optfile=/opt/x/client/ba/bin/vlx.";
    struct Case {
        std::string sCommand;
        char const* sNode;
        bool bNamed;
    } const cases[] = {
        // The node's own processes.
        {sOptions + "dm1.opt\n", "dm1", true},
        {"vlxcad dm1 120", "dm1", true},
        {"dm1", "dm1", true},
        {"vlxcad --node=dm1", "dm1", true},
        {"vlxcad -n=dm1 -x", "dm1", true},
        {"vlxcad -optfile=vlx.dm1.opt", "dm1", true},
        {"vlx.dm1.opt", "dm1", true},
        {"/usr/bin/vlxcad vlxcad@dm1.service", "dm1", true},
        {"/bin/sh /etc/init.d/vlxcad.dm1 stop", "dm1", true},
        {"vlxcad ./vlxcad.dm1", "dm1", true},
        {"vlxcad dm10 then vlx.dm1.opt", "dm1", true},
        {"\tvlxcad\t \tdm1\t\n", "dm1", true},
        {sOptions + "bin.opt", "bin", true},
        {"vlxcad vlx.d.1.opt", "d.1", true},
        {"vlxcad --n=-", "-", true},
        // Other nodes' names.
        {sOptions + "dm10.opt", "dm1", false},
        {sOptions + "dm1-b.opt", "dm1", false},
        {"vlxcad dm10 dm1-b dm1_old xdm1 adm1 Dm1 DM1", "dm1", false},
        {"vlxcad vlx.dx1.opt", "d.1", false},
        // A part of an argument, another path component, another file of the node.
        {"vlxcad node=dm1", "dm1", false},
        {"vlxcad node=dm1,x", "dm1", false},
        {"vlxcad --node=dm1=x --node=dm10 --node dm1x", "dm1", false},
        {"vlxcad vlx.dm1.opt.bak vlx.dm1.opt/x vlxcad@dm1.service.d", "dm1", false},
        {"less /opt/x/client/ba/bin/vlxerror.dm1.log", "dm1", false},
        {"tail -f /var/log/dm1/vlxcad.log", "dm1", false},
        {"rsync /srv/dm1 /srv/dm1/", "dm1", false},
        {"[kworker/0:1-dm1]", "dm1", false},
        {"/usr/bin/python3 /usr/sbin/sshd /bin/sh", "bin", false},
        {sOptions + "dm1.opt", "bin", false},
        {"tail -f /var/log/syslog /var/log/vlxcad/log", "log", false},
        {"rsync -a /data/backup /srv/data.old", "data", false},
        {"vlxcad -data=/x/data", "data", false},
        // A carriage return or other byte is part of its argument; the command ends at '\n'.
        {"vlxcad dm1\r\n", "dm1", false},
        {"vlxcad \rdm1", "dm1", false},
        {"vlxcad\n dm1", "dm1", false},
        // Empty arguments and values name nothing.
        {"", "dm1", false},
        {"   \t  \n", "dm1", false},
        {"vlxcad -n= --= =", "dm1", false},
        {"vlxcad", "", false},
        {"vlxcad  ", "", false},
        // An option never matches by itself: not "-" for `cat -`, nor "-rf" for `rm -rf`.
        {"cat - -", "-", false},
        {"rm -rf /srv/x", "-rf", false},
        {"vlxcad --node=-rf", "-rf", true},
        // "." and ".." name directories, not a node.
        {"find . -name x", ".", false},
        {"vlxcad vlx...opt ..", "..", false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(namesNode(c.sCommand.c_str(), c.sNode, false), c.bNamed)
            << c.sNode << " in [" << c.sCommand << "]";
}

// A cut command may go on after its last byte: its last argument counts only when a blank
// follows it.
TEST(PsLine, ArgumentAtTheCutCountsNot) {
    struct Case {
        char const* sCommand;
        bool bNamed;
    } const cases[] = {
        {"vlxcad dm1", false},         // may go on as dm10
        {"vlxcad vlx.dm1.opt", false}, // may go on as vlx.dm1.opt.bak
        {"vlxcad --node=dm1", false},    {"vlxcad dm1 ", true},  {"vlxcad dm1\t", true},
        {"vlxcad vlx.dm1.opt -x", true}, {"vlxcad dm1\n", true},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(namesNode(c.sCommand, "dm1", true), c.bNamed) << "[" << c.sCommand << "]";
        EXPECT_TRUE(namesNode(c.sCommand, "dm1", false)) << "[" << c.sCommand << "]";
    }
}

// The process to end: a line whose command names the node, never the utility itself, its
// caller or a process id below 2.
TEST(PsLine, ProcessToEndIsNeverOneselfTheCallerOrInit) {
    constexpr long iSelf = 300, iParent = 200;
    struct Case {
        char const* sLine;
        bool bCut;
        long iPid;
    } const cases[] = {
        {"root 4242 1 0 13:45 ? 00:00:00 vlxcad dm1\n", false, 4242},
        {"root 4242 1 0 13:45 ? 00:00:00 vlxcad dm1 -x", true, 4242},
        {"root 4242 1 0 13:45 ? 00:00:00 vlxcad dm1", true, 0},
        {"root 4242 1 0 13:45 ? 00:00:00 vlxcad dm10\n", false, 0},
        {"root 2 0 0 13:45 ? 00:00:00 [dm1]\n", false, 0},
        {"root 2 0 0 13:45 ? 00:00:00 dm1\n", false, 2},
        {"root 1 0 0 13:45 ? 00:00:00 /sbin/init dm1\n", false, 0},
        {"root 0 0 0 13:45 ? 00:00:00 vlxcad dm1\n", false, 0},
        {"root 300 200 0 13:45 ? 00:00:00 vlxutillnx dm1\n", false, 0},
        {"root 200 1 0 13:45 ? 00:00:00 caller dm1\n", false, 0},
        {"root x7 1 0 13:45 ? 00:00:00 vlxcad dm1\n", false, 0},
        {"UID PID PPID C STIME TTY TIME CMD dm1\n", false, 0},
        // The seven fields end the line: its command is missing, not "dm1".
        {"root 4242 1 0 13:45 ? dm1\n", false, 0},
    };
    for (Case const& c : cases)
        EXPECT_EQ(selectNodeProcess(c.sLine, c.bCut, "dm1", iSelf, iParent), c.iPid) << c.sLine;
}

} // namespace
