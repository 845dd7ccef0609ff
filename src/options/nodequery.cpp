#include "options/nodequery.h"

#include "base/hostcmd.h"
#include "base/log.h"
#include "install/discovery.h"
#include "options/linereader.h"
#include "options/scanner.h"

#include <cstdio>
#include <unordered_map>

namespace {

constexpr std::size_t kNodeNameSize = 1024;
constexpr std::size_t kPortSize = 32;
constexpr char kHttpPortLabel[] = "getHttpPort ";

int httpPortFailed() {
    printResult(kHttpPortLabel, 0);
    return 0;
}

// The stanza of one header line, as readNodeStates collects it.
struct StanzaRecord {
    std::string sText;
    std::optional<std::string> httpPort;
    std::optional<std::string> tcpPort;
    std::vector<std::string> webPorts;
    std::vector<std::pair<std::string, std::string>> options;
};

std::string fieldText(char const* sLine, int iNum, std::size_t iSize) {
    char sField[kNodeNameSize];
    if (iSize > sizeof sField)
        iSize = sizeof sField;
    return getSubStrX(sLine, iNum, sField, iSize) == 1 ? std::string(sField) : std::string();
}

std::string asciiLowerText(char const* sText, std::size_t iLen) {
    std::string lower(sText, iLen);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// An option line of a stanza (no header, no comment): the first port line of each kind gives its
// ports, as the cleanup reads them; any other line with a word is one of the stanza's options.
void applyStanzaLine(StanzaRecord* pStanza, char const* sLine) {
    if (containsNoCase(sLine, "webports")) {
        if (pStanza->webPorts.empty()) {
            for (int i = 2; i <= 3; ++i) {
                std::string port = fieldText(sLine, i, kPortSize);
                if (!port.empty())
                    pStanza->webPorts.push_back(port);
            }
        }
        return;
    }
    if (containsNoCase(sLine, "httpport"))
        return; // getHttpPort's rule, applied while the file is read
    if (containsNoCase(sLine, "tcpport")) {
        std::string port = fieldText(sLine, 2, kPortSize);
        if (!pStanza->tcpPort && !port.empty())
            pStanza->tcpPort = port;
        return;
    }
    char const* sCursor = sLine;
    std::size_t iLen = 0;
    char const* sWord = nextField(&sCursor, &iLen);
    if (iLen == 0)
        return;
    std::pair<std::string, std::string> option(std::string(sWord, iLen), std::string());
    for (sWord = nextField(&sCursor, &iLen); iLen > 0; sWord = nextField(&sCursor, &iLen)) {
        if (!option.second.empty())
            option.second += ' ';
        option.second.append(sWord, iLen);
    }
    pStanza->options.push_back(std::move(option));
}

// What readNodeStates has read so far.
struct NodeReading {
    std::vector<StanzaRecord> stanzas; // one per header line
    std::vector<NodeState> nodes;
    std::vector<std::size_t> headerOfNode; // each node's own header, among stanzas
    // The first header that holds a field token, by the token in lower case: the stanza that
    // getHttpPort (findNodeStanza) takes for a node of that name.
    std::unordered_map<std::string, std::size_t> firstHeader;
    // Stanzas whose HTTP port getHttpPort would still be looking for at this line.
    std::vector<std::size_t> searching;
};

// One line that is no comment line.
void readNodeLine(char const* sLine, NodeReading* pReading) {
    bool const bHeader = checkStartofStanza(sLine);
    if (!pReading->searching.empty()) {
        // getHttpPort: an httpport line counts even when it looks like a header, and one without
        // a value is passed over; any other header ends the search.
        if (containsNoCase(sLine, "httpport")) {
            std::string port = fieldText(sLine, 2, kPortSize);
            if (!port.empty()) {
                for (std::size_t i : pReading->searching)
                    pReading->stanzas[i].httpPort = port;
                pReading->searching.clear();
            }
        } else if (bHeader) {
            pReading->searching.clear();
        }
    }
    if (!bHeader) {
        if (!pReading->stanzas.empty())
            applyStanzaLine(&pReading->stanzas.back(), sLine);
        return;
    }
    std::size_t iStanza = pReading->stanzas.size();
    pReading->stanzas.emplace_back();
    pReading->searching.push_back(iStanza);
    char const* sCursor = sLine;
    std::size_t iLen = 0;
    for (char const* sWord = nextField(&sCursor, &iLen); iLen > 0;
         sWord = nextField(&sCursor, &iLen))
        (void)pReading->firstHeader.emplace(asciiLowerText(sWord, iLen), iStanza);
    std::string name = fieldText(sLine, 2, kNodeNameSize);
    if (name.empty())
        return;
    NodeState node;
    node.iOrdinal = static_cast<int>(iStanza + 1);
    node.sName = std::move(name);
    pReading->nodes.push_back(std::move(node));
    pReading->headerOfNode.push_back(iStanza);
}

} // namespace

int listNodes(FILE* pOptions, FILE* pOut) {
    int iHeaders = 0;
    OptionsLine line;
    char sNodeName[kNodeNameSize];
    while (readOptionsLine(pOptions, &line)) {
        if (!checkStartofStanza(line.sText))
            continue;
        ++iHeaders;
        if (getSubStrX(line.sText, 2, sNodeName, sizeof sNodeName) == 1)
            (void)fprintf(pOut, "%d\t%s\n", iHeaders, sNodeName);
    }
    return iHeaders;
}

int getDmNodeList() {
    OptionsStream options = bufferOptionsStream(openClientOptionsFile());
    int iHeaders = options.pFile ? listNodes(options.pFile.get(), stdout) : 0;
    if (iHeaders == 0)
        (void)puts("No DM Nodes Found.");
    return 1;
}

int getHttpPort(char const* sNodeName) {
    Log("Info: GetHttpPort node %s.\n", sNodeName);
    OptionsStream options = bufferOptionsStream(openClientOptionsFile());
    FILE* pFile = options.pFile.get();
    if (pFile == nullptr || !findNodeStanza(pFile, sNodeName)) {
        Log("getHttpPort: Could not find %s in vlx.sys file.\n", sNodeName);
        return httpPortFailed();
    }
    OptionsLine line;
    while (readOptionsLine(pFile, &line)) {
        char const* sLine = line.sText;
        if (checkComment(sLine))
            continue;
        // The option test comes first: an httpport line counts even when it looks like a header.
        if (containsNoCase(sLine, "httpport")) {
            char sPort[kPortSize];
            if (getSubStrX(sLine, 2, sPort, sizeof sPort) == 1) {
                (void)printf("Success %s\n", sPort);
                return 1;
            }
            continue;
        }
        if (checkStartofStanza(sLine))
            break;
    }
    return httpPortFailed();
}

std::vector<NodeState> readNodeStates(FILE* pOptions) {
    NodeReading reading;
    OptionsLine line;
    while (readOptionsLine(pOptions, &line)) {
        if (!checkComment(line.sText))
            readNodeLine(line.sText, &reading);
        if (!reading.stanzas.empty())
            reading.stanzas.back().sText.append(line.sText, line.iLength);
    }
    for (std::size_t i = 0; i < reading.nodes.size(); ++i) {
        NodeState& node = reading.nodes[i];
        auto found = reading.firstHeader.find(asciiLowerText(node.sName.data(), node.sName.size()));
        StanzaRecord const& stanza =
            reading.stanzas[found != reading.firstHeader.end() ? found->second
                                                               : reading.headerOfNode[i]];
        node.httpPort = stanza.httpPort;
        node.tcpPort = stanza.tcpPort;
        node.webPorts = stanza.webPorts;
        node.options = stanza.options;
        node.sStanza = stanza.sText;
    }
    return std::move(reading.nodes);
}
