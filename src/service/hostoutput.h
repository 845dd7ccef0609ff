// Reading what the host's service tools print.
//
//   loadedUnitFileState  the unit-file state on the "Loaded:" line of `systemctl status`
//   parsePsLine          the process id and the command of a `ps -ef` line
//   namesNode            whether a command line names a node as a whole word
#pragma once

#include <cstddef>

// Copies into sState (cut at iSize - 1 bytes) the unit-file state of a "Loaded:" line: the field
// after the unit path and before the preset, "enabled" in
//   Loaded: loaded (/etc/systemd/system/vlxcad@.service; enabled; vendor preset: disabled)
// Returns false for any other line and for a Loaded line without that field.
bool loadedUnitFileState(char const* sLine, char* sState, std::size_t iSize);

// True when sLine is a Loaded line whose unit-file state is exactly sState.
bool unitFileStateIs(char const* sLine, char const* sState);

// Splits a `ps -ef` line (UID PID PPID C STIME TTY TIME CMD) into its process id and the start of
// its command. False for the header and for any line without a numeric process id or a command.
bool parsePsLine(char const* sLine, long* pPid, char const** pCommand);

// True when sCommand holds sNodeName, compared literally, with neither neighbour an ASCII letter,
// digit, '_' or '-' (those would make it part of another node's name). With bCut the text was cut
// after its last byte, so an occurrence at its very end has no known right neighbour and counts
// not.
bool namesNode(char const* sCommand, char const* sNodeName, bool bCut);
