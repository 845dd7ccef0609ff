#include "install/logconfig.h"
#include "cli/commands.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Before anything else: no core dump while a secret may be in memory, whatever limit the caller
// set, and no file of ours group- or world-writable, whatever mask the caller had (a stricter
// mask is kept).
void hardenProcess() {
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit const noCore = {0, 0};
    (void)setrlimit(RLIMIT_CORE, &noCore);
    mode_t iMask = umask(022);
    (void)umask(iMask | 022);
}

} // namespace

int main(int argc, char** argv) {
    hardenProcess();
    setLogSettingsLoader(loadLogSettings);
    return dispatch(argc, argv, commandTable());
}
