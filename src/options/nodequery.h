// Node queries on the system options file <client dir>/vlx.sys (read only).
#pragma once

#include <cstdio>

// Prints "<ordinal>\t<node>" for each stanza header with a node name, the ordinal counting every
// header from 1, or "No DM Nodes Found.". Always returns 1.
int getDmNodeList();

// The node list of an open options file: writes "<ordinal>\t<node>" lines to pOut and returns
// the number of headers.
int listNodes(FILE* pOptions, FILE* pOut);

// Prints "Success <port>" with the httpport value of the node's first stanza, or "Failed".
int getHttpPort(char const* sNodeName);
