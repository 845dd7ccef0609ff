#include "base/hostcmd.h"

#include <cstdlib>

static void useCLocaleForTools() {
    static bool bDone = false;
    if (!bDone) {
        (void)setenv("LC_ALL", "C", 1);
        bDone = true;
    }
}

HostPipe openHostPipe(char const* sCommand) {
    useCLocaleForTools();
    (void)fflush(stdout); // the tool's output must not overtake ours
    return HostPipe(popen(sCommand, "r"));
}

int closeHostPipe(HostPipe pPipe) {
    return pPipe ? pclose(pPipe.release()) : -1;
}

int runHostCommand(char const* sCommand) {
    useCLocaleForTools();
    (void)fflush(stdout); // what the tool prints follows what the utility printed before
    return system(sCommand);
}
