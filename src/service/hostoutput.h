// Reading what the host's service tools print.
//
//   loadedUnitFileState  the unit-file state on the "Loaded:" line of `systemctl status`
//   parsePsLine          the process id and the command of a `ps -ef` line
//   namesNode            whether a command line names a node as a whole argument
//   selectNodeProcess    the process of a `ps -ef` line that a node's stop may end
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

// True when sCommand, split at blanks (space, tab) into arguments and ending at its first '\n',
// names sNodeName as a whole argument, compared byte for byte:
//   - an argument equal to the node name; an argument that begins with '-' is an option and
//     never matches by itself (a node "-rf" is not named by `rm -rf`);
//   - the value of an option: the text after the first '=' of an argument that begins with '-';
//   - an argument or option value whose last '/'-separated component is one of the node's own
//     names vlx.<node>.opt, vlxcad.<node> and vlxcad@<node>.service.
// Nothing else counts: not a part of an argument (dm10, dm1-b, vlx.dm1.opt.bak), not an
// earlier path component (/usr/bin/x for "bin", /var/log/dm1/x), not a last component that is
// the bare node name (/srv/dm1). An empty name, "." and ".." name no node. With bCut the text was
// cut after its last byte: its last argument, unless a blank follows it, may go on and counts
// not.
bool namesNode(char const* sCommand, char const* sNodeName, bool bCut);

// The process of a `ps -ef` line (bCut as for namesNode) to end after a stop of the node: its id
// when its command names the node and the id is none of iSelf, iParent and those below 2; else 0.
long selectNodeProcess(char const* sLine, bool bCut, char const* sNodeName, long iSelf,
                       long iParent);
