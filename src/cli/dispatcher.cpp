/*
 * Turns a command line into one handler call and an exit status. The number of program arguments
 * and the parsed count choose between a plain call, which gets three empty texts, and a counted
 * call, which first reads its words from standard input. Both look the word up in the table passed
 * in and end in runRow, which announces, calls and forms the status. Usage errors print the help
 * text and give 2 without calling a handler.
 */
#include "cli/dispatcher.h"

#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The help text's lines before and after the rows' own lines.
constexpr char kHelpHead[] =
    "The following commands are valid\n"
    "  The syntax is:  vlxutillnx [command] [Number of args] \n"
    "             or:  vlxutillnx [command] if no arguments are needed. \n"
    "    Next type the arguments one at a time if needed and press enter between each\n"
    "\n"
    "  Logging - Change LOGGING to true in the vlxutillnx.conf file in the ba folder\n";
constexpr char kHelpTail[] = "help           0\n"
                             "\n";

// The row of sWord among the rows for the call form: plain calls (bCounted false) match only rows
// without arguments, counted calls only rows with arguments. Words match exactly, case and all.
CommandRow const* findRow(CommandTable table, char const* sWord, bool bCounted) {
    for (CommandRow const& row : table) {
        // A counted command called plainly is not found at all: for "checkPort" without a count
        // the row has 1 argument, true differs from false, and the word is reported as invalid.
        if ((row.iArgCount > 0) == bCounted && strcmp(row.sWord, sWord) == 0)
            return &row;
    }
    return nullptr;
}

int runRow(CommandRow const& row, char const* const* pArgs) {
    switch (row.eAnnounce) {
    case Announce::kNone:
        break;
    case Announce::kLogArgs:
        // Passes all three slots whatever the format uses. printf-style calls ignore surplus
        // arguments, and unread slots hold "", so a format may contain up to three %s but no other
        // conversion.
        Log(row.sAnnounce, pArgs[0], pArgs[1], pArgs[2]);
        break;
    case Announce::kLogCount:
        Log(row.sAnnounce, row.iArgCount);
        break;
    case Announce::kPrintArgs:
        (void)printf(row.sAnnounce, pArgs[0], pArgs[1], pArgs[2]);
        break;
    }
    int iResult = row.pHandler(pArgs);
    return row.eExit == ExitKind::kAlwaysOne ? 1 : iResult;
}

void reportInvalidCommand(CommandTable table, char const* sWord) {
    Log("Error: The command \"%s\" is invalid\n", sWord);
    help(table);
    (void)puts("Failed");
}

void reportWrongCount(CommandTable table, char const* sWord) {
    (void)printf("Error: The command \"%s\" was followed by the wrong number of arguments.\n",
                 sWord);
    help(table);
    (void)puts("Failed");
}

int dispatchPlain(CommandTable table, char const* sWord) {
    static char const* const kNoArgs[kMaxArgs] = {"", "", ""};
    CommandRow const* pRow = findRow(table, sWord, false);
    if (pRow != nullptr)
        return runRow(*pRow, kNoArgs);
    // Both reports run for an unknown word, so the help text and "Failed" appear twice.
    reportInvalidCommand(table, sWord);
    reportWrongCount(table, sWord);
    return kExitUsage;
}

int dispatchCounted(CommandTable table, char const* sProgram, char const* sWord,
                    char const* sCountWord, int iCount) {
    Log("%d---------------------------------------\n", 2);
    Log("%s %s %s\n", sProgram, sWord, sCountWord);
    // Has to come before the reading loop, which indexes arrays of kMaxArgs entries. A negative
    // count passes, reads nothing and then matches no row.
    if (iCount > kMaxArgs) {
        (void)printf("ERROR: Too many arguments.  Allowed:%d Requested:%d\n", kMaxArgs, iCount);
        help(table);
        (void)puts("Failed");
        return kExitUsage;
    }
    // Slots are zero-filled so that an argument that cannot be read is the empty text.
    static char sSlots[kMaxArgs][kArgSlotSize];
    char const* pArgs[kMaxArgs] = {"", "", ""};
    // The words are read before the lookup, so even an unknown command consumes its arguments from
    // standard input.
    for (int i = 0; i < iCount; ++i) {
        memset(sSlots[i], 0, kArgSlotSize);
        pArgs[i] = getArg(i, sSlots[i], kArgSlotSize);
    }
    CommandRow const* pRow = findRow(table, sWord, true);
    if (pRow != nullptr && pRow->iArgCount == iCount)
        return runRow(*pRow, pArgs);
    if (pRow == nullptr)
        reportInvalidCommand(table, sWord);
    reportWrongCount(table, sWord);
    return kExitUsage;
}

// The argument count as strtol reads it, held as a 32-bit signed integer.
int parseCount(char const* sCountWord) {
    // Text without leading digits gives 0, so "help abc" runs as a plain call, while "2x" counts
    // as 2.
    return static_cast<int>(strtol(sCountWord, nullptr, 10));
}

} // namespace

// Builds the width from the slot size: 1024 gives "%1023s". The rest of a longer word stays in the
// input and becomes the next argument. iSize has to be at least 2, as scanf allows no zero width.
char* getArg(int iIndex, char* sSlot, std::size_t iSize) {
    char sFormat[32];
    (void)snprintf(sFormat, sizeof sFormat, "%%%zus", iSize - 1);
    // End of input does not set errno, so without this the log could show the error of an earlier
    // call.
    errno = 0;
    if (scanf(sFormat, sSlot) == 1)
        Log("arg %d  %s\n", iIndex, sSlot);
    else
        Log("ERROR: getArgs - %s\n", strerror(errno));
    return sSlot;
}

void help(CommandTable table) {
    (void)printf("vlxutillnx - version %d\n", VLX_VERSION_MAJOR);
    (void)fputs(kHelpHead, stdout);
    for (CommandRow const& row : table) {
        // Rows without a help line can still be called; they are just not listed.
        if (row.sHelpLine != nullptr)
            (void)puts(row.sHelpLine);
    }
    (void)fputs(kHelpTail, stdout);
}

int dispatch(int argc, char** argv, CommandTable table) {
    if (argc != 2 && argc != 3) {
        help(table);
        return kExitUsage;
    }
    char const* sWord = argv[1];
    int iCount = argc == 3 ? parseCount(argv[2]) : 0;
    if (iCount == 0)
        return dispatchPlain(table, sWord);
    return dispatchCounted(table, argv[0], sWord, argv[2], iCount);
}
