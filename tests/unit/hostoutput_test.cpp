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

TEST(PsLine, NodeIsNamedAsAWholeWordLiterally) {
    struct Case {
        char const* sCommand;
        char const* sNode;
        bool bNamed;
    } const cases[] = {
        {"vlxcad -optfile=/opt/x/client/ba/bin/vlx.dm1.opt\n", "dm1", true},
        {"/usr/bin/vlxcad vlxcad@dm1.service", "dm1", true},
        {"dm1", "dm1", true},
        {"vlxcad dm1 120", "dm1", true},
        {"vlxcad node=dm1,x", "dm1", true},
        {"vlxcad -optfile=/opt/x/client/ba/bin/vlx.dm10.opt", "dm1", false},
        {"vlxcad -optfile=/opt/x/client/ba/bin/vlx.dm1-b.opt", "dm1", false},
        {"vlxcad xdm1 adm1", "dm1", false},
        {"vlxcad dm1_old", "dm1", false},
        {"vlxcad Dm1 DM1", "dm1", false},
        {"vlxcad dm10 then vlx.dm1.opt", "dm1", true},
        {"vlxcad vlx.d.1.opt", "d.1", true},
        {"vlxcad vlx.dx1.opt", "d.1", false},
        {"vlxcad vlx.dm-1.opt", "dm-1", true},
        {"vlxcad vlx.xdm-1.opt", "dm-1", false},
        {"vlxcad", "", false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(namesNode(c.sCommand, c.sNode, false), c.bNamed)
            << c.sNode << " in " << c.sCommand;
}

TEST(PsLine, NameAtTheEndOfACutLineCountsNot) {
    EXPECT_FALSE(namesNode("vlxcad vlx.dm1", "dm1", true)) << "it may go on as dm10";
    EXPECT_TRUE(namesNode("vlxcad vlx.dm1.opt -x", "dm1", true));
    EXPECT_TRUE(namesNode("vlxcad vlx.dm1", "dm1", false));
}

} // namespace
