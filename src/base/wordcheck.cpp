/*
 * Accepts a string only when each byte up to the terminator is in a fixed ASCII set.
 */
#include "base/wordcheck.h"

namespace {

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isAsciiDigit(c) || c == '.' ||
           c == '_' || c == '-';
}

template <typename Pred> bool allBytes(char const* s, Pred pred) {
    // Null must stop here before the loop reads it; an empty string would otherwise pass with no
    // byte checked.
    if (s == nullptr || *s == '\0')
        return false;
    for (; *s != '\0'; ++s) {
        if (!pred(*s))
            return false;
    }
    return true;
}

} // namespace

bool isSafeWord(char const* sWord) {
    return allBytes(sWord, isWordByte);
}

bool isPortWord(char const* sPort) {
    return allBytes(sPort, isAsciiDigit);
}
