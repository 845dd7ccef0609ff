#include "service/hostoutput.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kLoadedLabel[] = "Loaded:";
constexpr int kPsFieldsBeforeCommand = 7;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

char const* skipBlanks(char const* s) {
    while (isBlank(*s))
        ++s;
    return s;
}

char const* skipField(char const* s) {
    while (*s != '\0' && !isBlank(*s) && *s != '\n')
        ++s;
    return s;
}

// Bytes that may belong to a node name: next to the name they would make it another node's.
bool isNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

} // namespace

bool loadedUnitFileState(char const* sLine, char* sState, std::size_t iSize) {
    char const* s = skipBlanks(sLine);
    if (strncmp(s, kLoadedLabel, sizeof kLoadedLabel - 1) != 0)
        return false;
    char const* sOpen = strchr(s, '(');
    char const* sPathEnd = sOpen != nullptr ? strchr(sOpen, ';') : nullptr;
    if (sPathEnd == nullptr)
        return false;
    char const* sStart = skipBlanks(sPathEnd + 1);
    std::size_t iLen = strcspn(sStart, ";)\n");
    while (iLen > 0 && isBlank(sStart[iLen - 1]))
        --iLen;
    if (iLen == 0)
        return false;
    (void)snprintf(sState, iSize, "%.*s", static_cast<int>(iLen), sStart);
    return true;
}

bool unitFileStateIs(char const* sLine, char const* sState) {
    char sFound[64];
    return loadedUnitFileState(sLine, sFound, sizeof sFound) && strlen(sState) < sizeof sFound &&
           strcmp(sFound, sState) == 0;
}

bool parsePsLine(char const* sLine, long* pPid, char const** pCommand) {
    char const* s = skipField(skipBlanks(sLine)); // UID
    char const* sPid = skipBlanks(s);
    char* sPidEnd = nullptr;
    long iPid = strtol(sPid, &sPidEnd, 10);
    if (sPidEnd == sPid || *sPid < '0' || *sPid > '9' || !(isBlank(*sPidEnd)) || iPid > INT_MAX)
        return false;
    s = sPidEnd;
    for (int i = 2; i < kPsFieldsBeforeCommand; ++i) // PPID C STIME TTY TIME
        s = skipField(skipBlanks(s));
    s = skipBlanks(s);
    if (*s == '\0' || *s == '\n')
        return false;
    *pPid = iPid;
    *pCommand = s;
    return true;
}

bool namesNode(char const* sCommand, char const* sNodeName, bool bCut) {
    std::size_t iNameLen = strlen(sNodeName);
    if (iNameLen == 0)
        return false;
    std::size_t iTextLen = strlen(sCommand);
    for (char const* p = strstr(sCommand, sNodeName); p != nullptr; p = strstr(p + 1, sNodeName)) {
        bool bLeftEdge = p == sCommand || !isNameByte(p[-1]);
        bool bAtEnd = static_cast<std::size_t>(p - sCommand) + iNameLen == iTextLen;
        bool bRightEdge = bAtEnd ? !bCut : !isNameByte(p[iNameLen]);
        if (bLeftEdge && bRightEdge)
            return true;
    }
    return false;
}
