#include "options/stanzafile.h"

#include "options/linereader.h"
#include "options/scanner.h"

#include <cstring>
#include <vector>

namespace {

// No field token: only spaces, tabs, carriage returns and the line end.
bool isBlankLine(char const* sLine) {
    return sLine[strspn(sLine, " \t\r\n")] == '\0';
}

// Why a header line does not name the node, or nullptr when it does.
char const* headerRefusal(char const* sLine, char const* sNodeName) {
    std::vector<char> sWord(strlen(sLine) + 1);
    if (getSubStrX(sLine, 2, sWord.data(), sWord.size()) != 1 ||
        !containsNoCase(sWord.data(), sNodeName))
        return "its server header names another node";
    if (getSubStrX(sLine, 3, sWord.data(), sWord.size()) == 1)
        return "its server header has words after the node name";
    return nullptr;
}

} // namespace

char const* copyStanzaFile(FILE* pIn, FILE* pOut, char const* sNodeName) {
    bool bHeader = false;
    OptionsLine line;
    while (readOptionsLine(pIn, &line)) {
        if (checkStartofStanza(line.sText)) {
            if (bHeader)
                return "it holds a second server header";
            if (char const* sWhy = headerRefusal(line.sText, sNodeName))
                return sWhy;
            bHeader = true;
        } else if (!bHeader && !checkComment(line.sText) && !isBlankLine(line.sText)) {
            return "it holds text before its server header";
        }
        if (!writeOptionsLine(pOut, line))
            return nullptr; // the caller sees the failed write in ferror(pOut)
    }
    if (ferror(pIn) == 0 && !bHeader)
        return "it holds no server header";
    return nullptr;
}
