// Whole physical lines of an options file, of any length, and their exact rewriting.
//
// Every reader of vlx.sys classifies whole lines: a header is a header only at the start of a
// line. A line is read with getline into a buffer that grows to the longest line and is freed
// with the reader, so memory follows the longest line, not the file. The buffer is zero-terminated
// after the line, so the scanner's functions classify a line by its text up to its first NUL byte;
// a kept line is written back with its length, NUL bytes and all.
#pragma once

#include "base/hostcmd.h"

#include <cstddef>
#include <cstdio>
#include <memory>

struct OptionsLine {
    char* sText = nullptr; // the line (its newline, if any, included) and a zero byte
    std::size_t iCapacity = 0;
    std::size_t iLength = 0; // bytes of the line, newline included

    OptionsLine() = default;
    OptionsLine(OptionsLine const&) = delete;
    OptionsLine& operator=(OptionsLine const&) = delete;
    ~OptionsLine();
};

// Reads the next line of pFile into *pLine. False at the end of the file or on a read error
// (ferror tells them apart).
bool readOptionsLine(FILE* pFile, OptionsLine* pLine);

// Writes the line back byte for byte. False when the stream failed.
bool writeOptionsLine(FILE* pOut, OptionsLine const& line);

// An options file opened for reading with a 256 KiB stream buffer (a default buffer of one page
// makes a system call per 4 KiB) and without a lock per call (the utility has one thread); the
// buffer is freed after the stream is closed.
struct OptionsStream {
    std::unique_ptr<char[]> pBuffer;
    FilePtr pFile; // after the buffer: closed before it is freed
};

// Gives pFile (empty: no stream) the large buffer; call it before the first read.
OptionsStream bufferOptionsStream(FilePtr pFile);
