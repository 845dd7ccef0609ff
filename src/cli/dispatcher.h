// Command dispatcher: command line and arguments in, one handler call, exit status out.
//
//   vlxutillnx <command>            plain call
//   vlxutillnx <command> <count>    counted call; <count> (1..3) words follow on standard input
//
// Exit status: the handler's 1 (success) or 0 (failure), a row's fixed 1, or 2 for a usage error.
#pragma once

#include <cstddef>
#include <span>

inline constexpr int kMaxArgs = 3;
inline constexpr std::size_t kArgSlotSize = 1024;
inline constexpr int kExitUsage = 2;

// What a row writes before its handler runs.
enum class Announce {
    kNone,
    kLogArgs,  // Log(sAnnounce, args in slot order)
    kLogCount, // Log(sAnnounce, number of arguments)
    kPrintArgs // printf(sAnnounce, args in slot order) on standard output
};

enum class ExitKind { kHandlerResult, kAlwaysOne };

// A handler gets the argument texts in slot order (kMaxArgs entries, "" where none was read).
using Handler = int (*)(char const* const* pArgs);

// One command. A row with no arguments serves plain calls, any other counted calls.
struct CommandRow {
    char const* sWord;
    int iArgCount;
    Announce eAnnounce;
    char const* sAnnounce;
    Handler pHandler;
    ExitKind eExit;
    char const* sHelpLine; // the row's line in the help text, or nullptr when it names none
};

using CommandTable = std::span<CommandRow const>;

// Runs one command of the table; returns the process exit status.
int dispatch(int argc, char** argv, CommandTable table);

// Reads the next whitespace-free word from standard input into sSlot (at most iSize - 1 bytes).
// Leaves sSlot unchanged when nothing can be read. Returns sSlot.
char* getArg(int iIndex, char* sSlot, std::size_t iSize);

// Prints the help text on standard output: the version line, how to call, then the help lines of
// the table's rows in table order.
void help(CommandTable table);
