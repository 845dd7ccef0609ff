// The command words as the three places that name them give them: the command table in the
// dispatcher's source, the COMMANDS section of the manual page, and the help text. The doc and
// package tests compare them, so that none of the three can drift from the others unnoticed.
#pragma once

#include <string>
#include <vector>

struct CommandWord {
    std::string sWord;
    int iCount = 0;                  // arguments read from standard input
    std::vector<std::string> args;   // manual page: the argument names of the entry's tag
    bool bAlwaysOne = false;         // table: the exit status is 1 whatever the handler did
    bool bCountedGroup = false;      // table: a row of kCountedCommands
};

// Rows {"word", count, ...} of kPlainCommands and kCountedCommands, in source order. Empty, with
// the reason in *pError, when either table cannot be found.
std::vector<CommandWord> tableCommands(std::string const& sSource, std::string* pError);

// The tagged paragraphs of the manual page's COMMANDS section: a tag ".B word" or
// ".BI "word count " "arg ...". Empty, with the reason in *pError, when the section is missing or
// a tag does not have that form.
std::vector<CommandWord> manualCommands(std::string const& sPage, std::string* pError);

// The command words that the manual page's EXIT STATUS section names as ending with 1 always.
std::vector<std::string> manualAlwaysOne(std::string const& sPage);

// The command lines of the help text as the utility prints it: the first word of each line after
// the logging hint, and the number after it (0 when there is none). A word may come twice.
std::vector<CommandWord> helpCommands(std::string const& sHelpText);

std::string readWholeFile(std::string const& sPath);
