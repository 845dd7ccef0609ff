/*
 * Formats text into a caller's buffer and reports a cut result as failure.
 */
#include "base/textformat.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

bool formatText(char* sBuf, std::size_t iSize, char const* sFormat, ...) {
    va_list args;
    va_start(args, sFormat);
    int iLen = vsnprintf(sBuf, iSize, sFormat, args);
    va_end(args);
    // vsnprintf returns the uncut length without the terminator: with iSize 4, "abc" fits, "abcd"
    // returns 4 and fails.
    if (iLen >= 0 && static_cast<std::size_t>(iLen) < iSize)
        return true;
    if (iSize > 0)
        sBuf[0] = '\0';
    errno = EINVAL;
    return false;
}
