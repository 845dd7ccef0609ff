#include "options/scanner.h"

#include "cli/log.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using WorkCopy = std::unique_ptr<char, FreeDeleter>;

constexpr char kFieldSeparators[] = " \t\n";
constexpr std::size_t kLineSize = 256; // the line reader of the options file

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool asciiCaseEqual(char const* a, char const* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b))
            return false;
    }
    return *a == *b;
}

bool containsSesAnyCase(char const* s) {
    for (; s[0] != '\0' && s[1] != '\0' && s[2] != '\0'; ++s) {
        if (asciiLower(s[0]) == 's' && asciiLower(s[1]) == 'e' && asciiLower(s[2]) == 's')
            return true;
    }
    return false;
}

// Cuts the leading token out of sCopy in place; nullptr when the line has none.
char* leadingToken(char* sCopy) {
    char* sStart = sCopy + strspn(sCopy, " \t");
    if (*sStart == '\0')
        return nullptr;
    sStart[strcspn(sStart, " \t")] = '\0';
    return sStart;
}

// Returns the next field token from *pCursor, cutting it in place, and advances the cursor.
char* nextFieldToken(char** pCursor) {
    char* sStart = *pCursor + strspn(*pCursor, kFieldSeparators);
    if (*sStart == '\0') {
        *pCursor = sStart;
        return nullptr;
    }
    char* sEnd = sStart + strcspn(sStart, kFieldSeparators);
    if (*sEnd != '\0')
        *sEnd++ = '\0';
    *pCursor = sEnd;
    return sStart;
}

void copyBounded(char* sDest, std::size_t iSize, char const* sSrc) {
    if (iSize == 0)
        return;
    std::size_t iLen = strnlen(sSrc, iSize - 1);
    memcpy(sDest, sSrc, iLen);
    sDest[iLen] = '\0';
}

} // namespace

bool checkComment(char const* sLine) {
    WorkCopy pCopy(strdup(sLine));
    if (!pCopy)
        return false;
    char const* sToken = leadingToken(pCopy.get());
    return sToken != nullptr && sToken[0] == '*';
}

bool checkStartofStanza(char const* sLine) {
    if (checkComment(sLine))
        return false;
    WorkCopy pCopy(strdup(sLine));
    if (!pCopy)
        return false;
    char const* sToken = leadingToken(pCopy.get());
    if (sToken == nullptr || strlen(sToken) < 2 || containsSesAnyCase(sToken))
        return false;
    return asciiLower(sToken[0]) == 's' && asciiLower(sToken[1]) == 'e';
}

int getSubStrX(char const* sLine, int iNum, char* sDest, std::size_t iSize) {
    WorkCopy pCopy(strdup(sLine));
    if (!pCopy)
        return 0;
    char* sCursor = pCopy.get();
    char* sToken = nextFieldToken(&sCursor);
    for (int i = 1; i < iNum && sToken != nullptr; ++i)
        sToken = nextFieldToken(&sCursor);
    if (sToken == nullptr)
        return 0;
    copyBounded(sDest, iSize, sToken);
    return 1;
}

char* getSubStrMatch(char* sLine, char const* sWord) {
    Log("getSubStrMatch: Looking for [%s]\n", sWord);
    char* sCursor = sLine;
    for (char* sToken = nextFieldToken(&sCursor); sToken != nullptr;
         sToken = nextFieldToken(&sCursor)) {
        if (asciiCaseEqual(sToken, sWord)) {
            Log("getSubStrMatch: Found Match [%s]\n", sToken);
            return sToken;
        }
    }
    return nullptr;
}

bool getSubStrMatch(char const* sLine, char const* sWord, char* sDest, std::size_t iSize) {
    WorkCopy pCopy(strdup(sLine));
    if (!pCopy) {
        Log("getSubStrMatch: Looking for [%s]\n", sWord);
        return false;
    }
    char const* sToken = getSubStrMatch(pCopy.get(), sWord);
    if (sToken != nullptr && sDest != nullptr)
        copyBounded(sDest, iSize, sToken);
    return sToken != nullptr;
}

bool containsNoCase(char const* sText, char const* sWord) {
    std::size_t iWordLen = strlen(sWord);
    for (; *sText != '\0'; ++sText) {
        std::size_t i = 0;
        while (i < iWordLen && sText[i] != '\0' && asciiLower(sText[i]) == asciiLower(sWord[i]))
            ++i;
        if (i == iWordLen)
            return true;
    }
    return iWordLen == 0;
}

bool findNodeStanza(FILE* pFile, char const* sNodeName) {
    char sLine[kLineSize];
    while (fgets(sLine, sizeof sLine, pFile) != nullptr) {
        if (checkStartofStanza(sLine) && getSubStrMatch(sLine, sNodeName) != nullptr)
            return true;
    }
    return false;
}
