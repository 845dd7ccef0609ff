// Command dispatcher: command line and arguments in, one handler call, exit status out.
//
//   vlxutillnx <command>            plain call
//   vlxutillnx <command> <count>    counted call; <count> (1..3) words follow on standard input
//
// Exit status: the handler's 1 (success) or 0 (failure), a row's fixed 1, or 2 for a usage error.
#pragma once

#include <cstddef>

inline constexpr int kMaxArgs = 3;
inline constexpr std::size_t kArgSlotSize = 1024;
inline constexpr int kExitUsage = 2;

// Runs one command; returns the process exit status.
int dispatch(int argc, char** argv);

// Reads the next whitespace-free word from standard input into sSlot (at most iSize - 1 bytes).
// Leaves sSlot unchanged when nothing can be read. Returns sSlot.
char* getArg(int iIndex, char* sSlot, std::size_t iSize);

// Prints the help text on standard output.
void help();
