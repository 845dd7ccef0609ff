// Installation discovery as the unit tests see it: no installation root. The log then finds no
// configuration file and stays off, and no test process asks the package manager anything.
#include "options/discovery.h"

char const* getBRBaseLocation() {
    return nullptr;
}

bool composeRootPath(char* sBuf, std::size_t iSize, char const* /*sRelative*/) {
    if (iSize > 0)
        sBuf[0] = '\0';
    return false;
}
