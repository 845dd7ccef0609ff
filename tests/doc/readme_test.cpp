// The README's command table ("Calling it") lists exactly the commands of the command table, each
// once, with the table's argument count; a command that always ends with 1 says so.
#include "cli/commands.h"
#include "command_words.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A parse error leaves the map empty and is recorded as a failure. sError has to be checked after
// the loop, since the parser fills it in the loop's header.
std::map<std::string, CommandWord> listedByWord() {
    std::string sError;
    std::map<std::string, CommandWord> byWord;
    for (CommandWord const& command : readmeCommands(readWholeFile(VLX_README), &sError)) {
        EXPECT_TRUE(byWord.emplace(command.sWord, command).second)
            << command.sWord << " is listed twice";
    }
    EXPECT_EQ(sError, "");
    return byWord;
}

TEST(Readme, ListsExactlyTheCommandsOfTheTableWithTheirCounts) {
    std::map<std::string, CommandWord> listed = listedByWord();
    // An unreadable README gives an empty text, hence an empty map, and ends the test here.
    ASSERT_FALSE(listed.empty()) << VLX_README;
    // Holds pointers into commandTable(), so the rows must outlive the use of this map.
    std::map<std::string, CommandRow const*> table;
    for (CommandRow const& row : commandTable())
        table.emplace(row.sWord, &row);
    for (auto const& [sWord, command] : listed) {
        auto it = table.find(sWord);
        if (it == table.end()) {
            ADD_FAILURE() << sWord << " is listed, but the command table does not hold it";
            continue;
        }
        EXPECT_EQ(command.iCount, it->second->iArgCount)
            << sWord << ": the README gives another argument count than the table";
        // The exit status is compared for these commands only, and the trimmed cell must be
        // exactly 1, without backticks or further words.
        if (it->second->eExit == ExitKind::kAlwaysOne) {
            EXPECT_EQ(command.sExit, "1") << sWord << " always ends with 1";
        }
    }
    for (auto const& [sWord, pRow] : table)
        EXPECT_TRUE(listed.count(sWord))
            << sWord << " is in the command table but not in the README";
    EXPECT_EQ(listed.size(), table.size());
}

// The parser itself: a row it cannot read is an error, not a silently missing command.
TEST(Readme, ARowWithoutCommandWordsIsAnError) {
    std::string const sHead =
        "## Calling it\n\n| Command | Count | Arguments | Prints | Exit status |\n"
        "|---|---|---|---|---|\n";
    std::string sError;
    EXPECT_EQ(readmeCommands(sHead + "| `help` | 0 | | the help text | 1 |\n", &sError).size(), 1u);
    EXPECT_EQ(sError, "");
    // One defect per row: no backticks, a count that is not a number, a space inside a word, four
    // cells instead of five.
    for (std::string sRow : {"| help | 0 | | the help text | 1 |", "| `help` | none | | x | 1 |",
                             "| `a b` | 0 | | x | 1 |", "| `help` | 0 | x | 1 |"}) {
        // The parser does not clear sError itself, so the message of the row before would hide a
        // missing one.
        sError.clear();
        EXPECT_TRUE(readmeCommands(sHead + sRow + "\n", &sError).empty()) << sRow;
        EXPECT_NE(sError, "") << sRow;
    }
    sError.clear();
    EXPECT_TRUE(readmeCommands("## Calling it\n\nNo table.\n", &sError).empty());
    EXPECT_NE(sError, "");
}

} // namespace
