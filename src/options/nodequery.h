// Node queries on the system options file <client dir>/vlx.sys (read only).
#pragma once

// Prints "<ordinal>\t<node>" for each stanza header with a node name, the ordinal counting every
// header from 1, or "No DM Nodes Found.". Always returns 1.
int getDmNodeList();

// Prints "Success <port>" with the httpport value of the node's first stanza, or "Failed".
int getHttpPort(char const* sNodeName);
