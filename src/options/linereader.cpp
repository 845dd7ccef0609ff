/*
 * Reads an options file line by line into one reused getline buffer and writes kept lines back by
 * their length.
 */
#include "options/linereader.h"

#include <cstdlib>
#include <stdio_ext.h>
#include <sys/types.h>

namespace {

constexpr std::size_t kStreamBufferSize = 256 * 1024;

} // namespace

OptionsLine::~OptionsLine() {
    free(sText);
}

bool readOptionsLine(FILE* pFile, OptionsLine* pLine) {
    ssize_t iRead = getline(&pLine->sText, &pLine->iCapacity, pFile);
    // On -1 the length becomes 0, so writeOptionsLine would write nothing of the leftover text.
    pLine->iLength = iRead > 0 ? static_cast<std::size_t>(iRead) : 0;
    return iRead > 0;
}

bool writeOptionsLine(FILE* pOut, OptionsLine const& line) {
    return fwrite(line.sText, 1, line.iLength, pOut) == line.iLength;
}

OptionsStream bufferOptionsStream(FilePtr pFile) {
    OptionsStream stream;
    if (pFile) {
        stream.pBuffer.reset(new char[kStreamBufferSize]);
        (void)setvbuf(pFile.get(), stream.pBuffer.get(), _IOFBF, kStreamBufferSize);
        (void)__fsetlocking(pFile.get(), FSETLOCKING_BYCALLER); // one thread: no lock per line
    }
    // The heap array keeps its address when the handles move, so stdio's pointer to it stays
    // valid.
    stream.pFile = std::move(pFile);
    return stream;
}
