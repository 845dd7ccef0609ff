// Options-file line scanner: the stanza grammar of the system options file vlx.sys.
//
// Lines are read whole, of any length (linereader.h); each call looks at one zero-terminated line
// (the newline, if any, included). A line holding a NUL byte is classified by its text up to that
// byte. ASCII letters compare without regard to case; no other byte folds.
//  - leading token: first run of bytes other than space and tab (a newline belongs to it);
//  - field tokens: runs of bytes other than space, tab and newline, numbered from 1.
// A comment line's leading token starts with '*'. A stanza header line is no comment and its
// leading token is at least two bytes, starts with s/S then e/E, and contains no "ses" in any case.
#pragma once

#include <cstddef>
#include <cstdio>

bool checkComment(char const* sLine);
bool checkStartofStanza(char const* sLine);

// Copies field token iNum (1 or less: the first) into sDest, at most iSize - 1 bytes and a zero.
// Returns 1 when copied, 0 when the line has fewer tokens (sDest then stays as it was).
int getSubStrX(char const* sLine, int iNum, char* sDest, std::size_t iSize);

// The field token after *pCursor (start a line's walk with the line itself): its start, its
// length in *piLen (0 when the line has no further token), and the cursor moved past it.
char const* nextField(char const** pCursor, std::size_t* piLen);

// In-place form: returns the first field token equal to sWord (ASCII case folded) as a pointer
// into sLine, whose separators up to that token are overwritten with zero bytes; nullptr if none.
char* getSubStrMatch(char* sLine, char const* sWord);

// Copying form: sLine is left as it was; the matching token is copied into sDest when given.
bool getSubStrMatch(char const* sLine, char const* sWord, char* sDest, std::size_t iSize);

// True when sText contains sWord as a substring, ASCII letters compared without regard to case.
bool containsNoCase(char const* sText, char const* sWord);

// Reads pFile on, line by line, to the first stanza header line that belongs to sNodeName (some
// field token equal to it without regard to case). False when the file ends first.
bool findNodeStanza(FILE* pFile, char const* sNodeName);
