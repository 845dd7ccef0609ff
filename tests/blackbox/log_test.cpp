// The diagnostic log: its configuration file, switching it, the line format, and safe opening.
#include "sandbox_host.h"

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "LOGGING false" and its line end take 14 bytes. "LOGGING true " has a trailing space to take the
// same 14, so switching can overwrite the line in place.
std::string const kCreatedConfig = "LOGGING false\nLOGFILE /tmp/vlxutillnx.txt\n";

class DiagnosticLog : public SandboxHost {
  protected:
    // A counted call that logs its start lines and succeeds: moves /tmp/in to /tmp/out.
    RunResult loggedCall() {
        // Written anew for each call, because the command moves the file away and a second call
        // would find no source.
        writeFile("/tmp/in", "x");
        return run({"copyFile", "2"}, "/tmp/in /tmp/out");
    }
};

TEST_F(DiagnosticLog, MissingConfigIsCreatedAndNothingIsLoggedThatTime) {
    installClientPackage();
    // Status 1 is this command's success, printed along with "Success"; it does not signal an
    // error here.
    EXPECT_EQ(loggedCall().iStatus, 1);
    EXPECT_EQ(readFile(kLogConfig), kCreatedConfig);
    EXPECT_FALSE(fileExists("/tmp/vlxutillnx.txt"));
}

TEST_F(DiagnosticLog, SetLogOnWithoutConfigCreatesItSwitchedOn) {
    installClientPackage();
    RunResult r = run({"setLogOn"});
    EXPECT_EQ(r.sOut, "");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile(kLogConfig), "LOGGING true \nLOGFILE /tmp/vlxutillnx.txt\n");
    EXPECT_FALSE(fileExists("/tmp/vlxutillnx.txt")) << "takes effect from the next process on";
    // The configuration now exists and is switched on, so this second process is the first one to
    // log; its start lines and messages make six.
    loggedCall();
    EXPECT_EQ(logMessages().size(), 6u);
}

TEST_F(DiagnosticLog, SwitchingRewritesOnlyTheFirst14Bytes) {
    installClientPackage();
    // The third step shows that the bytes are replaced blindly: "LOGFILE /tmp/x" is 14 bytes long,
    // so ".log" is left over as a line of its own. In the fourth, the 5 bytes of "short" are
    // overwritten and the file grows to 14.
    std::string const sRest = "LOGFILE /tmp/other.log\n# kept\n";
    struct Step {
        char const* sCommand;
        std::string sBefore;
        std::string sAfter;
    } const steps[] = {
        {"setLogOff", "LOGGING true \n" + sRest, "LOGGING false\n" + sRest},
        {"setLogOn", "LOGGING false\n" + sRest, "LOGGING true \n" + sRest},
        {"setLogOff", "LOGFILE /tmp/x.log\nLOGGING true\n", "LOGGING false\n.log\nLOGGING true\n"},
        {"setLogOn", "short", "LOGGING true \n"},
    };
    for (Step const& step : steps) {
        writeLogConfig(step.sBefore);
        RunResult r = run({step.sCommand});
        EXPECT_EQ(r.iStatus, 1);
        EXPECT_EQ(r.sOut, "");
        EXPECT_EQ(readFile(kLogConfig), step.sAfter) << step.sCommand << " on " << step.sBefore;
    }
}

// No client package is installed here, so the commands must still end with status 1 but may not
// create a configuration.
TEST_F(DiagnosticLog, SwitchingWithoutInstallationDoesNothing) {
    for (char const* sCommand : {"setLogOn", "setLogOff"}) {
        RunResult r = run({sCommand});
        EXPECT_EQ(r.iStatus, 1);
        EXPECT_EQ(r.sOut, "");
    }
    EXPECT_FALSE(fileExists(kLogConfig));
}

TEST_F(DiagnosticLog, ConfigDecidesWhetherAndWhereToLog) {
    installClientPackage();
    // The cases fix the parsing rules: "TRUE" is accepted but "Logging True" is not, a LOGFILE
    // line before the LOGGING line does not count, a bare file name does not replace an earlier
    // path, and a later "LOGGING false" followed by "LOGGING true" leaves logging on.
    struct Case {
        std::string sConfig;
        char const* sLogPath; // nullptr: nothing may be logged anywhere
    } const cases[] = {
        {"LOGGING TRUE\nLOGFILE /tmp/upper.log\n", "/tmp/upper.log"},
        {"Logging True\nLOGFILE /tmp/mixed.log\n", nullptr},
        {"LOGGING true\n", nullptr},
        {"LOGFILE /tmp/before.log\nLOGGING true\n", nullptr},
        {"LOGGING true\nLOGFILE /tmp/logging.txt\n", nullptr},
        {"LOGGING true\nLOGFILE /tmp/first.log\nLOGFILE bare.log\n", "/tmp/first.log"},
        {"LOGGING true\nLOGFILE /tmp/a.log\nLOGGING false\nLOGGING true\n", "/tmp/a.log"},
    };
    for (Case const& c : cases) {
        writeLogConfig(c.sConfig);
        // Logs of earlier cases have to go, since the check for "nothing logged" looks for any
        // .log or .txt name in /tmp. The files in and out of the logged call have no such ending.
        ASSERT_EQ(shell("rm -f /tmp/*.log /tmp/*.txt"), 0);
        loggedCall();
        if (c.sLogPath != nullptr)
            EXPECT_EQ(logMessages(c.sLogPath).size(), 6u) << c.sConfig;
        else
            EXPECT_EQ(shell("! ls /tmp | grep -qE '\\.(log|txt)$'"), 0) << c.sConfig;
    }
}

TEST_F(DiagnosticLog, LinesStartWithLocalTimeInAsctimeForm) {
    installClientPackage();
    enableLogging();
    loggedCall();
    // The day of the month is padded with a space, not a zero, so " 5" and "25" both match.
    std::regex const line(
        R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4} - .*)");
    std::vector<std::string> lines = splitLines(readFile("/tmp/vlxutillnx.txt"));
    ASSERT_EQ(lines.size(), 6u);
    for (std::string const& sLine : lines)
        EXPECT_TRUE(std::regex_match(sLine, line)) << sLine;
    EXPECT_EQ(fileMode("/tmp/vlxutillnx.txt"), 0600u);
}

TEST_F(DiagnosticLog, UnsafeLogPathsDropTheLineAndTheCommandGoesOn) {
    installClientPackage();
    enableLogging();
    writeFile("/tmp/target", "untouched");
    // Each entry puts something other than root's own plain file at the log path. The command must
    // still report success, and the FIFO has no reader, so an ordinary blocking open for writing
    // would hang there.
    struct Case {
        char const* sPrepare;
        char const* sWhat;
    } const cases[] = {
        {"ln -s /tmp/target /tmp/vlxutillnx.txt", "a symbolic link"},
        {"ln -s /tmp/missing /tmp/vlxutillnx.txt", "a dangling symbolic link"},
        {"ln /tmp/target /tmp/vlxutillnx.txt", "a second name of another file"},
        {"mkfifo /tmp/vlxutillnx.txt", "a FIFO"},
        {"mkdir /tmp/vlxutillnx.txt", "a directory"},
        {"touch /tmp/vlxutillnx.txt && chown 65534 /tmp/vlxutillnx.txt", "another user's file"},
    };
    for (Case const& c : cases) {
        // Needs -r for the directory case. Removing the hard link takes away only that name;
        // /tmp/target stays for the next case.
        ASSERT_EQ(shell("rm -rf /tmp/vlxutillnx.txt /tmp/missing"), 0);
        ASSERT_EQ(shell(c.sPrepare), 0) << c.sWhat;
        RunResult r = loggedCall();
        EXPECT_EQ(r.sOut, "Success\n") << c.sWhat;
        EXPECT_EQ(r.iStatus, 1) << c.sWhat;
        EXPECT_EQ(readFile("/tmp/target"), "untouched") << c.sWhat;
        EXPECT_FALSE(fileExists("/tmp/missing")) << c.sWhat;
        // Passes if the path is still a link, directory, FIFO or second name of the target, whose
        // content is checked above, or if it is an empty file, as in the case of the other user's
        // file.
        EXPECT_EQ(shell("f=/tmp/vlxutillnx.txt; test -L $f || test -d $f || test -p $f || "
                        "test $f -ef /tmp/target || test ! -s $f"),
                  0)
            << c.sWhat << ": nothing may be written to it";
    }
}

// The configuration decides which file root appends to: only one of root's that no one else can
// write is read; any other leaves the log off (and is not replaced), so a user who could write it
// cannot point the log at a file of their choice.
TEST_F(DiagnosticLog, AConfigurationOthersCouldWriteIsNotTrusted) {
    installClientPackage();
    std::string const sConfig = "LOGGING true\nLOGFILE /etc/victim\n";
    std::string const sFile = kLogConfig;
    // The first case changes nothing and proves that this configuration does log; without it the
    // others could pass for an unrelated reason.
    struct Case {
        std::string sPrepare; // run on a root-owned 0644 configuration
        bool bLogs;
    } const cases[] = {
        {"true", true},
        {"chmod 0664 " + sFile, false},
        {"chmod 0646 " + sFile, false},
        {"chown 65534 " + sFile, false},
        {"mv " + sFile + " /etc/good.conf && ln -s /etc/good.conf " + sFile, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.sPrepare);
        // Removing the configuration first drops the mode, owner or link left by the previous
        // case, which rewriting the file in place could keep.
        ASSERT_EQ(shell(std::string("rm -f /etc/victim /etc/good.conf ") + kLogConfig), 0);
        writeLogConfig(sConfig);
        ASSERT_EQ(shell(c.sPrepare), 0);
        EXPECT_EQ(loggedCall().iStatus, 1);
        // The log file's existence is the sign that the configuration was followed.
        EXPECT_EQ(fileExists("/etc/victim"), c.bLogs);
        EXPECT_EQ(readFile(kLogConfig), sConfig) << "kept as it was (through the link too)";
    }
}

TEST_F(DiagnosticLog, OverlongMessageIsCutAt1023Bytes) {
    installClientPackage();
    enableLogging();
    // The time stamp takes 24 bytes and " - " 3, together 27, and "arg 0  " takes 7. Of the 1023
    // bytes a line may hold, 989 are left for the word, so sCut ends exactly where the cut is
    // expected.
    std::string sWord(1023, 'w');
    run({"copyFile", "2"}, sWord + " /tmp/none");
    std::string sLog = readFile("/tmp/vlxutillnx.txt");
    // "arg 0  <1023 bytes>\n" does not fit: the line is cut at 1023 bytes and has no line end.
    std::string sCut = "arg 0  " + sWord.substr(0, 1023 - 27 - 7);
    std::size_t iPos = sLog.find(sCut);
    ASSERT_NE(iPos, std::string::npos);
    // A line end here would mean the line was not simply cut, and another "w" that the limit was
    // exceeded.
    EXPECT_NE(sLog[iPos + sCut.size()], '\n') << "a cut line has no line end";
    EXPECT_NE(sLog[iPos + sCut.size()], 'w') << "the line holds at most 1023 bytes";
}

} // namespace
