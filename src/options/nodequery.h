// Node queries on the system options file <client dir>/vlx.sys (read only).
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Prints "<ordinal>\t<node>" for each stanza header with a node name, the ordinal counting every
// header from 1, or "No DM Nodes Found.". Always returns 1.
int getDmNodeList();

// The node list of an open options file: writes "<ordinal>\t<node>" lines to pOut and returns
// the number of headers.
int listNodes(FILE* pOptions, FILE* pOut);

// Prints "Success <port>" with the httpport value of the node's first stanza, or "Failed".
int getHttpPort(char const* sNodeName);

// A node of the options file as the utility's readers take it: one entry per header line that
// getDmNodeList lists, and what the node's stanza holds. The stanza is the node's first one, the
// one getHttpPort searches (the first header with a field token equal to the name, ASCII case
// folded); it runs from its header to the next header line.
struct NodeState {
    int iOrdinal = 0;                    // the header's ordinal in getDmNodeList
    std::string sName;                   // field token 2 of the header, as getDmNodeList prints it
    std::optional<std::string> httpPort; // what getHttpPort answers, when it answers Success
    std::optional<std::string> tcpPort;  // field 2 of the stanza's first tcpport line
    std::vector<std::string> webPorts;   // fields 2 and 3 of its first webports line
    // Every other option line that has a word: its first word and the rest, its blanks made one
    // space. Comment lines and port lines (httpport, tcpport, webports) are not among them.
    std::vector<std::pair<std::string, std::string>> options;
    std::string sStanza; // the stanza's lines byte for byte, header first
};

// Reads an open options file in one pass into the nodes it lists, in file order.
std::vector<NodeState> readNodeStates(FILE* pOptions);
