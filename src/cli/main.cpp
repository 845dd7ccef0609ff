#include "cli/commands.h"
#include "install/logconfig.h"

#include <cstdlib>
#include <cstring>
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

// True for a plain call of the command word sWord.
bool isPlainCall(int argc, char** argv, char const* sWord) {
    // A count that reads as 0 is the plain call, as the dispatcher reads it.
    return (argc == 2 || (argc == 3 && strtol(argv[2], nullptr, 10) == 0)) &&
           strcmp(argv[1], sWord) == 0;
}

} // namespace

int main(int argc, char** argv) {
    hardenProcess();
    // A setLogOn call (without arguments, as its command word takes none) that finds no
    // configuration file has it created switched on, whole: the log settings are loaded, and a
    // missing file created, with the first log line, before the command runs.
    setNewLogConfigSwitch(isPlainCall(argc, argv, "setLogOn"));
    // getHostState changes nothing on the host: it names no loader, so it writes no log line and
    // does not create a missing configuration file.
    if (!isPlainCall(argc, argv, "getHostState"))
        setLogSettingsLoader(loadLogSettings);
    return dispatch(argc, argv, commandTable());
}
