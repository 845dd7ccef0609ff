// The command words as the manual page, the help text and the README give them, for the tests
// that hold them against the command table.
#pragma once

#include <string>
#include <vector>

struct CommandWord {
    std::string sWord;
    int iCount = 0;                // arguments read from standard input
    std::vector<std::string> args; // manual page: the argument names of the entry's tag
    std::string sExit;             // README: the exit status column
};

// The tagged paragraphs of the manual page's COMMANDS section: a tag ".B word" or
// ".BI "word count " "arg ...". Empty, with the reason in *pError, when the section is missing or
// a tag does not have that form.
std::vector<CommandWord> manualCommands(std::string const& sPage, std::string* pError);

// The command words that the manual page's EXIT STATUS section names as ending with 1 always.
std::vector<std::string> manualAlwaysOne(std::string const& sPage);

// The command lines of the help text as the utility prints it: the first word of each line after
// the logging hint, and the number after it (0 when there is none). A word may come twice.
std::vector<CommandWord> helpCommands(std::string const& sHelpText);

// The rows of the command table in the README's section "Calling it": one entry per word of the
// first column (words in backticks, separated by commas), with the row's count and exit status.
// Empty, with the reason in *pError, when the section or its table is missing or a row does not
// have that form.
std::vector<CommandWord> readmeCommands(std::string const& sReadme, std::string* pError);

std::string readWholeFile(std::string const& sPath);
