// The command line, the arguments on standard input, and the usage reports.
#include "sandbox_host.h"

#include <algorithm>

namespace {

std::string const kFailed = "Failed\n";

// Expected output for a count that does not suit a known command: the error line, the help text
// and the result line, in that order.
std::string wrongCount(std::string const& sWord) {
    return "Error: The command \"" + sWord + "\" was followed by the wrong number of arguments.\n" +
           kHelpText + kFailed;
}

// Expected output when no command matches the word in the form given. The help text and the result
// line come first and the whole wrongCount report follows, so both appear twice. Unknown words get
// this, and so do known ones in the wrong form, such as copyFile without a count or getBRVersion
// with one.
std::string bothReports(std::string const& sWord) {
    return std::string(kHelpText) + kFailed + wrongCount(sWord);
}

bool contains(std::vector<std::string> const& lines, std::string const& sLine) {
    return std::find(lines.begin(), lines.end(), sLine) != lines.end();
}

class Dispatcher : public SandboxHost {};

TEST_F(Dispatcher, HelpPlainAndWithCountZeroOrNonNumericCount) {
    // Counts that are no plain number, x1 and +0, must give the same output and status as 0 or no
    // count.
    for (auto const& words : std::vector<std::vector<std::string>>{
             {"help"}, {"help", "0"}, {"help", "x1"}, {"help", "+0"}}) {
        RunResult r = run(words);
        EXPECT_EQ(r.sOut, kHelpText) << words.size();
        EXPECT_EQ(r.iStatus, 1);
        EXPECT_EQ(r.sErr, "");
    }
}

struct UsageCase {
    std::vector<std::string> words;
    std::string sInput;
    std::string sExpectedOut;
};

TEST_F(Dispatcher, UsageErrorsPrintTheirReportsAndEndWithTwo) {
    // A count of 4 is over the limit of 3 and gets its own error. The counts -1, 1 and 3 are
    // within the limit but wrong for copyFile, so they name the command instead. CopyFile shows
    // that command words are case-sensitive.
    UsageCase const cases[] = {
        {{}, "", kHelpText},
        {{"help", "1", "extra"}, "", kHelpText},
        {{"copyFile", "4"},
         "/tmp/a /tmp/b",
         std::string("ERROR: Too many arguments.  Allowed:3 Requested:4\n") + kHelpText + kFailed},
        {{"copyFile", "-1"}, "", wrongCount("copyFile")},
        {{"copyFile", "1"}, "/tmp/a", wrongCount("copyFile")},
        {{"copyFile", "3"}, "/tmp/a /tmp/b /tmp/c", wrongCount("copyFile")},
        {{"CopyFile", "2"}, "/tmp/a /tmp/b", bothReports("CopyFile")},
        {{"copyFile"}, "", bothReports("copyFile")},
        {{"getBRVersion", "1"}, "x", bothReports("getBRVersion")},
        {{"help", "2"}, "a b", bothReports("help")},
        {{"noSuchCommand"}, "", bothReports("noSuchCommand")},
        {{""}, "", bothReports("")},
    };
    // Several cases name this file as their source. A copyFile that succeeds removes its source,
    // so reading the content back after each case reveals a command that ran.
    writeFile("/tmp/a", "keep");
    for (UsageCase const& c : cases) {
        RunResult r = run(c.words, c.sInput);
        // The first case has no words at all, so words[0] must not be read there.
        std::string sCall = c.words.empty() ? "(no words)" : c.words[0];
        EXPECT_EQ(r.sOut, c.sExpectedOut) << sCall;
        EXPECT_EQ(r.iStatus, 2) << sCall;
        EXPECT_EQ(readFile("/tmp/a"), "keep") << sCall << ": no command may have run";
    }
}

TEST_F(Dispatcher, CountedCallLogsStartLinesArgumentsAndAnnouncement) {
    installClientPackage();
    enableLogging();
    writeFile("/tmp/src", "data");
    RunResult r = run({"copyFile", "2"}, "/tmp/src /tmp/dst\n");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(r.iStatus, 1);
    // The 2 before the dashes is not the requested count: the next test expects the same line for
    // counts of 4 and 1.
    std::vector<std::string> const expected = {
        "2---------------------------------------",
        "/run/vlxsandbox/build/vlxutillnx copyFile 2",
        "arg 0  /tmp/src",
        "arg 1  /tmp/dst",
        "copyFile /tmp/src /tmp/dst",
        "copyFile - Success",
    };
    EXPECT_EQ(logMessages(), expected);
}

TEST_F(Dispatcher, UsageErrorsLogOnlyWhatTheCallReached) {
    installClientPackage();
    enableLogging();
    // The three calls append to one log. The first is refused before its arguments are logged, the
    // second gets as far as its argument, and the third, without a count, logs no start lines.
    EXPECT_EQ(run({"copyFile", "4"}, "/tmp/a /tmp/b").iStatus, 2);
    EXPECT_EQ(run({"noSuch", "1"}, "word").iStatus, 2);
    EXPECT_EQ(run({"noSuchPlain"}).iStatus, 2);
    std::vector<std::string> const expected = {
        "2---------------------------------------",
        "/run/vlxsandbox/build/vlxutillnx copyFile 4",
        "2---------------------------------------",
        "/run/vlxsandbox/build/vlxutillnx noSuch 1",
        "arg 0  word",
        "Error: The command \"noSuch\" is invalid",
        "Error: The command \"noSuchPlain\" is invalid",
    };
    EXPECT_EQ(logMessages(), expected);
}

TEST_F(Dispatcher, MissingArgumentIsLoggedAndHandedOverEmpty) {
    installClientPackage();
    enableLogging();
    writeFile("/tmp/src", "data");
    // The count suits copyFile, so this is no usage error: the command runs with an empty
    // destination and fails with status 0 instead of 2. The empty name shows as two blanks in the
    // last log line below.
    RunResult r = run({"copyFile", "2"}, "/tmp/src\n");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_EQ(readFile("/tmp/src"), "data");
    std::vector<std::string> log = logMessages();
    EXPECT_TRUE(contains(log, "arg 0  /tmp/src"));
    EXPECT_TRUE(contains(log, "ERROR: getArgs - Success"));
    EXPECT_TRUE(contains(log, "ERROR: Failed to open /tmp/src or  - No such file or directory"));
}

TEST_F(Dispatcher, OverlongWordIsSplitAfter1023Bytes) {
    // The first 1023 bytes name the source, the remaining 477 the destination.
    std::string sSource = "/tmp/" + std::string(200, 's') + "/" + std::string(200, 's') + "/" +
                          std::string(200, 's') + "/" + std::string(200, 's') + "/";
    // The path so far is 5 + 4 * 201 = 809 bytes, so 214 letters are added to reach 1023.
    // Splitting the names over directories keeps each one under the 255 bytes Linux file systems
    // commonly allow.
    sSource += std::string(1023 - sSource.size(), 'f');
    std::string sDestDir = "/tmp/" + std::string(235, 'd');
    std::string sDest = sDestDir + "/" + std::string(236, 'e');
    ASSERT_EQ(sSource.size(), 1023u);
    ASSERT_EQ(sDest.size(), 477u);
    writeFile(sSource, "moved");
    ASSERT_EQ(shell("mkdir " + sDestDir), 0);
    // Source and destination go in as one word of 1500 bytes with nothing between them, although
    // the count asks for two.
    RunResult r = run({"copyFile", "2"}, sSource + sDest + "\n");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile(sDest), "moved");
    EXPECT_FALSE(fileExists(sSource));
}

} // namespace
