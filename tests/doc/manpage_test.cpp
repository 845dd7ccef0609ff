// The manual page: it formats without a warning, and it documents exactly the commands of the
// table, with the table's argument count and exit status. Runs nothing as root.
#include "cli/commands.h"
#include "command_words.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>

namespace {

struct Output {
    std::string sText;
    // Stays -1 when popen fails, and is set to -1 when the shell did not exit normally, for
    // example after a signal.
    int iStatus = -1;
};

// Runs a command line (no utility, only the formatter) and collects its output.
Output capture(std::string const& sCommand) {
    Output out;
    FILE* pPipe = popen(sCommand.c_str(), "r");
    if (pPipe == nullptr)
        return out;
    char sBuffer[4096];
    // Reads to the end before pclose, because a child with more output than the pipe holds waits
    // for a reader.
    for (std::size_t n; (n = fread(sBuffer, 1, sizeof sBuffer, pPipe)) > 0;)
        out.sText.append(sBuffer, n);
    int iWait = pclose(pPipe);
    // pclose returns a wait status, not an exit code, so the code has to be unpacked.
    out.iStatus = WIFEXITED(iWait) ? WEXITSTATUS(iWait) : -1;
    return out;
}

// Reads the file once, at the first call; the tests here share that copy.
std::string const& page() {
    static std::string const sPage = readWholeFile(VLX_MANPAGE);
    return sPage;
}

// Uses EXPECT because ASSERT needs a function that returns void. A failed parse therefore gives an
// empty map plus a recorded failure, and emplace keeps the first of two entries with the same
// word.
std::map<std::string, CommandWord> documentedByWord() {
    std::string sError;
    std::map<std::string, CommandWord> byWord;
    for (CommandWord const& command : manualCommands(page(), &sError)) {
        EXPECT_TRUE(byWord.emplace(command.sWord, command).second)
            << command.sWord << " is documented twice";
    }
    EXPECT_EQ(sError, "");
    return byWord;
}

CommandRow const* tableRow(std::string const& sWord) {
    for (CommandRow const& row : commandTable()) {
        if (sWord == row.sWord)
            return &row;
    }
    return nullptr;
}

TEST(ManualPage, FormatsWithoutAWarning) {
    ASSERT_FALSE(page().empty()) << VLX_MANPAGE;
    // The default device and the terminal device that man uses: both must stay silent.
    for (std::string sDevice : {"", " -Tutf8"}) {
        // -z drops the formatted page and 2>&1 folds the warnings into the pipe, as popen reads
        // standard output alone. Text captured here is thus a message and not the page.
        Output out = capture(std::string(VLX_GROFF) + " -ww -man -z" + sDevice + " '" +
                             VLX_MANPAGE + "' 2>&1");
        EXPECT_EQ(out.iStatus, 0) << sDevice;
        EXPECT_EQ(out.sText, "") << sDevice;
    }
}

TEST(ManualPage, DocumentsExactlyTheCommandsOfTheTableWithTheirArguments) {
    std::map<std::string, CommandWord> documented = documentedByWord();
    // Stops on an empty map, or a failed parse would also report each row of the table as
    // undocumented.
    ASSERT_FALSE(documented.empty());
    for (auto const& [sWord, command] : documented) {
        EXPECT_EQ(command.args.size(), static_cast<std::size_t>(command.iCount))
            << sWord << ": the entry names another number of arguments than its count";
        CommandRow const* pRow = tableRow(sWord);
        if (pRow == nullptr) {
            ADD_FAILURE() << sWord << " is documented, but the command table does not hold it";
            continue;
        }
        EXPECT_EQ(command.iCount, pRow->iArgCount)
            << sWord << ": the manual page gives another argument count than the table";
    }
    for (CommandRow const& row : commandTable()) {
        EXPECT_TRUE(documented.count(row.sWord))
            << row.sWord << " is in the command table but not in the manual page";
    }
}

TEST(ManualPage, NamesExactlyTheCommandsThatAlwaysEndWithOne) {
    std::vector<std::string> named = manualAlwaysOne(page());
    std::set<std::string> manual(named.begin(), named.end());
    EXPECT_EQ(manual.size(), named.size()) << "a command is named twice";
    for (std::string const& sWord : manual)
        EXPECT_NE(tableRow(sWord), nullptr) << sWord << " is not a command of the table";
    for (CommandRow const& row : commandTable()) {
        bool bAlwaysOne = row.eExit == ExitKind::kAlwaysOne;
        // Checks both ways at once: an always-one row must be named and another row must not. If
        // the paragraph is missing, manual is empty and each always-one row fails.
        EXPECT_EQ(manual.count(row.sWord) == 1, bAlwaysOne)
            << row.sWord
            << (bAlwaysOne ? " always ends with 1, but the manual page says not"
                           : " is said to end with 1 always, but it does not");
    }
}

} // namespace
