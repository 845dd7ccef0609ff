// What administrators get: the help text names only documented commands, and the RPM package
// installs the utility and its manual page, and nothing else, into a sandbox host.
#include "../doc/command_words.h"
#include "sandbox_host.h"

#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, CommandWord> byWord(std::vector<CommandWord> const& commands) {
    std::map<std::string, CommandWord> result;
    for (CommandWord const& command : commands)
        result.emplace(command.sWord, command);
    return result;
}

class HelpText : public SandboxHost {};

TEST_F(HelpText, NamesOnlyDocumentedCommandsWithTheirCounts) {
    RunResult help = run({"help"});
    ASSERT_EQ(help.iStatus, 1);
    std::vector<CommandWord> helpWords = helpCommands(help.sOut);
    ASSERT_FALSE(helpWords.empty()) << help.sOut;

    std::string sError;
    auto manual = byWord(manualCommands(readWholeFile(sandboxBuildPath(VLX_MANPAGE)), &sError));
    ASSERT_FALSE(manual.empty()) << sError;
    for (CommandWord const& word : helpWords) {
        auto inManual = manual.find(word.sWord);
        if (inManual == manual.end()) {
            ADD_FAILURE() << "the help text names " << word.sWord
                          << ", which is no documented command";
            continue;
        }
        EXPECT_EQ(word.iCount, inManual->second.iCount)
            << word.sWord << ": the help text and the manual page give other counts";
    }
}

class Package : public SandboxHost {};

TEST_F(Package, InstallsTheUtilityAndItsManualPageOnly) {
    std::string const sRpm = VLX_PACKAGE_RPM;
    if (sRpm.empty())
        GTEST_SKIP() << "this build makes no package (VLX_RPM is off)";
    std::string const sSandboxRpm = sandboxBuildPath(sRpm);
    ASSERT_TRUE(fileExists(sSandboxRpm)) << sRpm << " is missing: `make rpm` builds it";
    ASSERT_NO_FATAL_FAILURE(installPackage(sRpm));

    std::vector<std::string> const expected = {"/usr/sbin/vlxutillnx",
                                               "/usr/share/man/man8/vlxutillnx.8.gz"};
    RunResult listed = runProgram({"/usr/bin/rpm", "-qlp", sSandboxRpm});
    EXPECT_EQ(listed.iStatus, 0) << listed.sErr;
    EXPECT_EQ(splitLines(listed.sOut), expected);
    RunResult installed = runProgram({"/usr/bin/rpm", "-ql", "vlxutillnx"});
    EXPECT_EQ(splitLines(installed.sOut), expected);
    // The files on disk are those the package holds, unchanged (the C library that it needs is
    // not in the sandbox's package database).
    RunResult verified = runProgram({"/usr/bin/rpm", "-V", "--nodeps", "vlxutillnx"});
    EXPECT_EQ(verified.iStatus, 0) << verified.sOut << verified.sErr;
    EXPECT_EQ(fileMode("/usr/sbin/vlxutillnx"), 0755u);
    EXPECT_EQ(fileMode("/usr/share/man/man8/vlxutillnx.8.gz"), 0644u);

    // Built from this tree: the manual page is the one beside the sources.
    RunResult manual = runProgram({"/bin/gzip", "-dc", "/usr/share/man/man8/vlxutillnx.8.gz"});
    EXPECT_EQ(manual.iStatus, 0) << manual.sErr;
    EXPECT_TRUE(manual.sOut == readFile(sandboxBuildPath(VLX_MANPAGE)))
        << "the package holds another manual page";

    RunResult help = runProgram({"/usr/sbin/vlxutillnx", "help"});
    EXPECT_EQ(help.iStatus, 1) << help.sErr;
    EXPECT_EQ(help.sOut, kHelpText);
    EXPECT_EQ(help.sErr, "");
}

} // namespace
