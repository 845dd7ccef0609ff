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

bool spanIs(char const* s, std::size_t iLen, char const* sText) {
    return strlen(sText) == iLen && memcmp(s, sText, iLen) == 0;
}

// True when the span is one of the node's own names: its options file, init script and unit.
bool isOwnName(char const* s, std::size_t iLen, char const* sNodeName) {
    struct OwnName {
        char const* sBefore;
        char const* sAfter;
    };
    static constexpr OwnName kOwnNames[] = {
        {"vlx.", ".opt"}, {"vlxcad.", ""}, {"vlxcad@", ".service"}};
    std::size_t iNameLen = strlen(sNodeName);
    for (OwnName const& own : kOwnNames) {
        std::size_t iBefore = strlen(own.sBefore), iAfter = strlen(own.sAfter);
        if (iLen == iBefore + iNameLen + iAfter && memcmp(s, own.sBefore, iBefore) == 0 &&
            memcmp(s + iBefore, sNodeName, iNameLen) == 0 &&
            memcmp(s + iBefore + iNameLen, own.sAfter, iAfter) == 0)
            return true;
    }
    return false;
}

// An argument or an option's value that names the node: the name itself, or a path whose last
// component is one of the node's own names.
bool valueNamesNode(char const* s, std::size_t iLen, char const* sNodeName) {
    if (spanIs(s, iLen, sNodeName))
        return true;
    std::size_t iLast = 0; // start of the last path component
    for (std::size_t i = 0; i < iLen; ++i) {
        if (s[i] == '/')
            iLast = i + 1;
    }
    return isOwnName(s + iLast, iLen - iLast, sNodeName);
}

// An argument that begins with '-' is an option: only its value, after the first '=', may name
// the node (a node "-rf" is not named by `rm -rf`, nor "-" by `cat -`).
bool argumentNamesNode(char const* s, std::size_t iLen, char const* sNodeName) {
    if (*s != '-')
        return valueNamesNode(s, iLen, sNodeName);
    auto const* sEquals = static_cast<char const*>(memchr(s, '=', iLen));
    if (sEquals == nullptr)
        return false;
    std::size_t iSkip = static_cast<std::size_t>(sEquals - s) + 1;
    return valueNamesNode(sEquals + 1, iLen - iSkip, sNodeName);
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
    // "." and ".." name directories: `find .` is no node's process.
    if (*sNodeName == '\0' || strcmp(sNodeName, ".") == 0 || strcmp(sNodeName, "..") == 0)
        return false;
    for (char const* s = skipBlanks(sCommand); *s != '\0' && *s != '\n';) {
        char const* sEnd = skipField(s);
        bool bWhole = *sEnd != '\0' || !bCut; // an argument at the cut may go on
        if (bWhole && argumentNamesNode(s, static_cast<std::size_t>(sEnd - s), sNodeName))
            return true;
        s = skipBlanks(sEnd);
    }
    return false;
}

long selectNodeProcess(char const* sLine, bool bCut, char const* sNodeName, long iSelf,
                       long iParent) {
    long iPid = 0;
    char const* sCommand = nullptr;
    if (!parsePsLine(sLine, &iPid, &sCommand) || iPid < 2 || iPid == iSelf || iPid == iParent ||
        !namesNode(sCommand, sNodeName, bCut))
        return 0;
    return iPid;
}
