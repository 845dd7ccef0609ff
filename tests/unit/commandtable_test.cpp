// The command table is the one list of commands: its rows are well formed, and the help text that
// the dispatcher prints from it names each command with the row's own word and argument count.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

// What help() prints, read back from a memory stream put in place of standard output.
std::string helpText() {
    char* pText = nullptr;
    std::size_t iLen = 0;
    FILE* pStream = open_memstream(&pText, &iLen);
    FILE* pSaved = stdout;
    stdout = pStream;
    help(commandTable());
    stdout = pSaved;
    (void)fclose(pStream);
    std::string sText(pText, iLen);
    free(pText);
    return sText;
}

TEST(CommandTable, HoldsEachWordOnceWithAnArgumentCountTheDispatcherCanRead) {
    std::set<std::string> seen;
    for (CommandRow const& row : commandTable()) {
        EXPECT_TRUE(seen.insert(row.sWord).second) << row.sWord << " is in the table twice";
        EXPECT_GE(row.iArgCount, 0) << row.sWord;
        EXPECT_LE(row.iArgCount, kMaxArgs) << row.sWord;
        EXPECT_NE(row.pHandler, nullptr) << row.sWord;
        EXPECT_EQ(row.eAnnounce == Announce::kNone, row.sAnnounce == nullptr) << row.sWord;
    }
    EXPECT_EQ(seen.size(), 31u);
}

TEST(CommandTable, HelpLinesNameTheRowsWordAndCount) {
    for (CommandRow const& row : commandTable()) {
        if (row.sHelpLine == nullptr)
            continue;
        std::istringstream line(row.sHelpLine);
        std::string sWord, sCount;
        line >> sWord >> sCount;
        EXPECT_EQ(sWord, row.sWord) << row.sHelpLine;
        if (row.iArgCount > 0)
            EXPECT_EQ(sCount, std::to_string(row.iArgCount)) << row.sHelpLine;
        else
            EXPECT_TRUE(sCount.empty() || sCount == "-") << row.sHelpLine;
    }
}

TEST(CommandTable, HelpTextPrintsTheVersionAndEighteenCommandLinesInTableOrder) {
    std::string const sText = helpText();
    std::string const sVersion = "vlxutillnx - version " + std::to_string(VLX_VERSION_MAJOR) + "\n";
    ASSERT_EQ(sText.rfind(sVersion, 0), 0u) << sText;
    std::size_t iPos = 0;
    int iLines = 0;
    for (CommandRow const& row : commandTable()) {
        if (row.sHelpLine == nullptr)
            continue;
        std::string sLine = "\n";
        sLine.append(row.sHelpLine).append("\n");
        std::size_t iFound = sText.find(sLine, iPos);
        ASSERT_NE(iFound, std::string::npos) << row.sHelpLine;
        iPos = iFound + 1;
        ++iLines;
    }
    EXPECT_EQ(iLines, 18);
    EXPECT_TRUE(sText.ends_with("\nhelp           0\n\n")) << sText;
}

} // namespace
