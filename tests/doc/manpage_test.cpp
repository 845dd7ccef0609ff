// The manual page: it formats without a warning, and it documents every command of the table,
// with the table's argument count and exit status. Reads the sources only; runs nothing as root.
#include "command_words.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>

namespace {

// Every command word of the product's interface; the table grows towards it.
constexpr std::size_t kCommandCount = 30;

struct Output {
    std::string sText;
    int iStatus = -1;
};

// Runs a command line (no utility, only the formatter) and collects its output.
Output capture(std::string const& sCommand) {
    Output out;
    FILE* pPipe = popen(sCommand.c_str(), "r");
    if (pPipe == nullptr)
        return out;
    char sBuffer[4096];
    for (std::size_t n; (n = fread(sBuffer, 1, sizeof sBuffer, pPipe)) > 0;)
        out.sText.append(sBuffer, n);
    int iWait = pclose(pPipe);
    out.iStatus = WIFEXITED(iWait) ? WEXITSTATUS(iWait) : -1;
    return out;
}

std::string const& page() {
    static std::string const sPage = readWholeFile(VLX_MANPAGE);
    return sPage;
}

std::vector<CommandWord> table() {
    std::string sError;
    std::vector<CommandWord> rows = tableCommands(readWholeFile(VLX_DISPATCHER_SOURCE), &sError);
    EXPECT_FALSE(rows.empty()) << sError;
    return rows;
}

TEST(ManualPage, FormatsWithoutAWarning) {
    ASSERT_FALSE(page().empty()) << VLX_MANPAGE;
    // The default device and the terminal device that man uses: both must stay silent.
    for (std::string sDevice : {"", " -Tutf8"}) {
        Output out = capture(std::string(VLX_GROFF) + " -ww -man -z" + sDevice + " '" +
                             VLX_MANPAGE + "' 2>&1");
        EXPECT_EQ(out.iStatus, 0) << sDevice;
        EXPECT_EQ(out.sText, "") << sDevice;
    }
}

TEST(ManualPage, DocumentsEveryCommandOnceWithItsArguments) {
    std::string sError;
    std::vector<CommandWord> documented = manualCommands(page(), &sError);
    ASSERT_FALSE(documented.empty()) << sError;
    std::map<std::string, CommandWord> byWord;
    for (CommandWord const& command : documented) {
        EXPECT_TRUE(byWord.emplace(command.sWord, command).second)
            << command.sWord << " is documented twice";
        EXPECT_GE(command.iCount, 0) << command.sWord;
        EXPECT_LE(command.iCount, 3) << command.sWord;
        EXPECT_EQ(command.args.size(), static_cast<std::size_t>(command.iCount))
            << command.sWord << ": the entry names another number of arguments than its count";
    }
    EXPECT_EQ(byWord.size(), kCommandCount);

    for (CommandWord const& row : table()) {
        auto it = byWord.find(row.sWord);
        if (it == byWord.end()) {
            ADD_FAILURE() << row.sWord << " is in the command table but not in the manual page";
            continue;
        }
        EXPECT_EQ(it->second.iCount, row.iCount)
            << row.sWord << ": the manual page gives another argument count than the table";
    }
}

TEST(ManualPage, NamesExactlyTheCommandsThatAlwaysEndWithOne) {
    std::vector<std::string> named = manualAlwaysOne(page());
    std::set<std::string> manual(named.begin(), named.end());
    EXPECT_EQ(manual.size(), named.size()) << "a command is named twice";

    std::string sError;
    std::set<std::string> documented;
    for (CommandWord const& command : manualCommands(page(), &sError))
        documented.insert(command.sWord);
    for (std::string const& sWord : manual)
        EXPECT_TRUE(documented.count(sWord)) << sWord << " is not a documented command";

    // Rows that the table holds must agree both ways; documented commands that the table does not
    // hold yet are taken on the manual page's word.
    for (CommandWord const& row : table()) {
        EXPECT_EQ(manual.count(row.sWord) == 1, row.bAlwaysOne)
            << row.sWord << (row.bAlwaysOne ? " always ends with 1, but the manual page says not"
                                            : " is said to end with 1 always, but it does not");
    }
}

TEST(CommandTable, HoldsPlainCommandsWithoutAndCountedCommandsWithArguments) {
    std::set<std::string> seen;
    for (CommandWord const& row : table()) {
        EXPECT_TRUE(seen.insert(row.sWord).second) << row.sWord << " is in the table twice";
        if (row.bCountedGroup) {
            EXPECT_GE(row.iCount, 1) << row.sWord;
            EXPECT_LE(row.iCount, 3) << row.sWord;
        } else {
            EXPECT_EQ(row.iCount, 0) << row.sWord;
        }
    }
}

} // namespace
