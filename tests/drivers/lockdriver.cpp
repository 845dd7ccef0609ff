// Test driver of the options-file lock: takes the lock of a directory as the utility's edits do,
// with a wait bound given in milliseconds, inside a sandbox host.
//
//   lockdriver DIRECTORY WAIT_MS   prints "locked" (exit 0) or "failed" (exit 1)
//
// The commands wait as long as the production bound; this is how tests reach a short one.
#include "install/logconfig.h"
#include "options/optionslock.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    setLogSettingsLoader(loadLogSettings); // logs as the utility does
    if (argc != 3)
        return 2;
    DirHandle pLock =
        lockOptionsDirectory(argv[1], static_cast<unsigned>(strtoul(argv[2], nullptr, 10)));
    (void)puts(pLock ? "locked" : "failed");
    return pLock ? 0 : 1;
}
