/*
 * Splits options-file lines into tokens and classifies lines by them. One walker hands out spans
 * and leaves the line intact; the other writes zero bytes into the line so that its tokens can be
 * used as strings. Header and comment tests look at the leading token, while the node search also
 * compares the fields of a header line with the node name. Nothing is kept between calls: the
 * position lives in the caller's cursor or in the stream.
 */
#include "options/scanner.h"

#include "base/log.h"
#include "options/linereader.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The copy comes from strdup, so it must go back through free, not delete.
struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using WorkCopy = std::unique_ptr<char, FreeDeleter>;

// A carriage return is no separator: in a line ending "\r\n" it stays part of the last token and
// spoils an exact match.
constexpr char kFieldSeparators[] = " \t\n";

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool asciiCaseEqual(char const* a, char const* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b))
            return false;
    }
    // Both strings must end together, so "node" does not equal "node1".
    return *a == *b;
}

// A token of the line, by position: it is not cut out, so the caller's line stays as it is.
struct TokenSpan {
    char const* sStart;
    std::size_t iLen;
};

bool containsSesAnyCase(TokenSpan token) {
    // Adding to i avoids the unsigned wrap that iLen - 3 would give for tokens under three bytes.
    for (std::size_t i = 0; i + 3 <= token.iLen; ++i) {
        char const* s = token.sStart + i;
        if (asciiLower(s[0]) == 's' && asciiLower(s[1]) == 'e' && asciiLower(s[2]) == 's')
            return true;
    }
    return false;
}

// The leading token: after spaces and tabs, up to the next space or tab (a newline belongs to
// it). Its length is 0 when the line has none.
TokenSpan leadingToken(char const* sLine) {
    char const* sStart = sLine + strspn(sLine, " \t");
    return {sStart, strcspn(sStart, " \t")};
}

// The next field token from *pCursor (length 0 when there is none); advances the cursor.
TokenSpan nextFieldSpan(char const** pCursor) {
    char const* sStart = *pCursor + strspn(*pCursor, kFieldSeparators);
    std::size_t iLen = strcspn(sStart, kFieldSeparators);
    *pCursor = sStart + iLen;
    return {sStart, iLen};
}

// Returns the next field token from *pCursor, cutting it in place, and advances the cursor.
char* nextFieldToken(char** pCursor) {
    char* sStart = *pCursor + strspn(*pCursor, kFieldSeparators);
    if (*sStart == '\0') {
        *pCursor = sStart;
        return nullptr;
    }
    char* sEnd = sStart + strcspn(sStart, kFieldSeparators);
    // At the end of the line the cursor stays on the terminator; stepping over it would send the
    // next call past the buffer.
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
    TokenSpan token = leadingToken(sLine);
    return token.iLen > 0 && token.sStart[0] == '*';
}

bool checkStartofStanza(char const* sLine) {
    TokenSpan token = leadingToken(sLine);
    // The length test comes first because two bytes are read below. "sessions" starts with "se"
    // but is turned away for its "ses".
    if (token.iLen < 2 || token.sStart[0] == '*' || containsSesAnyCase(token))
        return false; // a comment line is never a header
    return asciiLower(token.sStart[0]) == 's' && asciiLower(token.sStart[1]) == 'e';
}

int getSubStrX(char const* sLine, int iNum, char* sDest, std::size_t iSize) {
    char const* sCursor = sLine;
    TokenSpan token = nextFieldSpan(&sCursor);
    for (int i = 1; i < iNum && token.iLen > 0; ++i)
        token = nextFieldSpan(&sCursor);
    if (token.iLen == 0)
        return 0;
    if (iSize > 0) {
        // A cut token still returns 1: ten bytes into a size of 8 give seven and the zero.
        std::size_t iCopy = token.iLen < iSize - 1 ? token.iLen : iSize - 1;
        memcpy(sDest, token.sStart, iCopy);
        sDest[iCopy] = '\0';
    }
    return 1;
}

char const* nextField(char const** pCursor, std::size_t* piLen) {
    TokenSpan token = nextFieldSpan(pCursor);
    *piLen = token.iLen;
    return token.sStart;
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
    // The in-place form cuts the line it searches, so it gets a copy, which must outlive the
    // copying of the token.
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
    // Reached with an empty word only when the text is empty too.
    return iWordLen == 0;
}

bool findNodeStanza(FILE* pFile, char const* sNodeName) {
    OptionsLine line;
    while (readOptionsLine(pFile, &line)) {
        // The search starts where the stream stands, without a rewind, and only header lines get
        // cut.
        if (checkStartofStanza(line.sText) && getSubStrMatch(line.sText, sNodeName) != nullptr)
            return true;
    }
    return false;
}
