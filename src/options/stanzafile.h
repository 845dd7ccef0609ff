// A node's staged stanza file, as createSysFile appends it to vlx.sys.
//
// Whoever can write the staging directory writes this file, and root appends it to vlx.sys,
// whose headers later decide which services are stopped and which processes are signalled, and
// whose port lines which firewall rules are removed. So the file must hold one stanza of the node
// its name was chosen for, read with the stanza grammar (scanner.h):
//  - exactly one server header;
//  - before it only comment lines and blank lines;
//  - the header's node name (its second word) contains the call's node name without regard to
//    ASCII case, the rule the file's name met (node dm1 takes a staged dm10 stanza);
//  - nothing after the node name on the header (a cleanup of all nodes takes a header's last
//    word as the node).
// The stanza's own lines (ports and other options) are the caller's business and stay as written.
#pragma once

#include <cstdio>

// Copies the stanza file pIn to pOut line by line, byte for byte, checking each line as it goes,
// so what was checked is what was written. Returns nullptr when the file keeps every rule, else
// the rule it broke (pOut then holds part of it); a failed read or write is told by ferror.
char const* copyStanzaFile(FILE* pIn, FILE* pOut, char const* sNodeName);
