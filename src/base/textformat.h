// Texts composed into fixed buffers: command lines, paths, lines of files.
#pragma once

#include <cstddef>

// Formats into sBuf like snprintf. False, with sBuf empty and errno EINVAL, when the text does not
// fit into iSize bytes: a cut command line or path would name something else (another unit,
// another file) or lose its redirection, so a caller runs or opens nothing then, as for a value
// that fails the word check.
bool formatText(char* sBuf, std::size_t iSize, char const* sFormat, ...)
    __attribute__((format(printf, 3, 4)));
