// Node stanza assembly and removal in a system options file vlx.sys.
//
// Both make a backup first (backup.h) and hold the options file lock of the directory for their
// whole read-modify-write. Both replace vlx.sys by renaming a finished, synced file over it: a
// stop at any instant leaves the old file or the new one.
#pragma once

#include <cstdio>

// Adds the node's prepared stanza file(s) (entries of sSourceDir whose name contains the node
// name and ".sys", each after one newline) to <sTargetDir>/vlx.sys unless the node is configured
// there, and moves its options file (".opt") into sTargetDir. The node files are read only as
// regular files with a single name, never through a link, and a stanza file only when it is one
// stanza of the node (stanzafile.h); else the call fails and nothing changes. They are deleted or
// moved only once the new vlx.sys is in place. Prints the result line; returns 1 or 0.
int createSysFile(char const* sSourceDir, char const* sTargetDir, char const* sNodeName);

// Removes the node's stanza from the client directory's vlx.sys, replacing the file atomically.
// Prints nothing; returns 1 when a stanza was removed, else 0.
int removeNodeFromSysFile(char const* sNodeName);

// Copies every line of pOptions to pNew byte for byte except the node's stanza(s): a header of
// the node starts a dropped run that ends before the next header of any node, which is kept
// untested. Returns 1 when a stanza was dropped, else 0.
int copyWithoutNode(FILE* pOptions, FILE* pNew, char const* sNodeName);
