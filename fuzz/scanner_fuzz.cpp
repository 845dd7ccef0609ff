// Fuzzes the options-file scanner with lines as the line reader hands them over: whole, of any
// length, classified by their text up to a NUL byte.
#include "options/scanner.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool bHolds) {
    if (!bHolds)
        abort();
}

void checkLine(char const* sLine, char const* sWord) {
    std::string const sBefore = sLine;
    bool bComment = checkComment(sLine);
    bool bHeader = checkStartofStanza(sLine);
    require(!(bComment && bHeader)); // a comment line is never a header
    for (int iNum = 0; iNum <= 4; ++iNum) {
        for (std::size_t iSize : {1u, 2u, 32u, 1024u}) {
            char sDest[1024 + 8];
            memset(sDest, 'Z', sizeof sDest);
            if (getSubStrX(sLine, iNum, sDest, iSize) == 1) {
                std::size_t iLen = strnlen(sDest, iSize);
                require(iLen <= iSize - 1); // terminated inside the buffer
                require(strpbrk(sDest, " \t\n") == nullptr);
            } else {
                require(sDest[0] == 'Z'); // untouched when there is no such token
            }
            require(sDest[iSize] == 'Z'); // never past the buffer
        }
    }
    char sMatch[32];
    bool bFound = getSubStrMatch(sLine, sWord, sMatch, sizeof sMatch);
    require(bFound == getSubStrMatch(sLine, sWord, nullptr, 0));
    require(sBefore == sLine); // classifying and copying never change the line
    std::string sCopy = sBefore;
    char* sToken = getSubStrMatch(sCopy.data(), sWord);
    require((sToken != nullptr) == bFound);
    if (sToken != nullptr)
        require(sToken >= sCopy.data() && sToken < sCopy.data() + sCopy.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* pData, std::size_t iSize) {
    // The first line is the word to look for; the rest are whole lines of an options file.
    std::string const sInput(reinterpret_cast<char const*>(pData), iSize);
    std::size_t iEnd = sInput.find('\n');
    std::string const sWord = sInput.substr(0, iEnd).c_str();
    std::string sRest = iEnd == std::string::npos ? "" : sInput.substr(iEnd + 1);
    for (std::size_t iPos = 0; iPos < sRest.size();) {
        std::size_t iLineEnd = sRest.find('\n', iPos);
        std::size_t iLen = (iLineEnd == std::string::npos ? sRest.size() : iLineEnd + 1) - iPos;
        // A NUL byte ends the line's text for the scanner, as it does in the reader's buffer.
        checkLine(sRest.substr(iPos, iLen).c_str(), sWord.c_str());
        iPos += iLen;
    }
    return 0;
}
