/*
 * Binds each command word to its handler through one constant table. The adapters share one
 * signature: each picks the slots it needs from the argument array, and those with no result to
 * pass on return 1. The dispatcher finds a word's row here, compares the argument count, writes
 * the row's announcement and then calls the adapter. The row, not the adapter, decides whether the
 * returned value or a fixed 1 becomes the exit status.
 */
#include "cli/commands.h"

#include "base/filehelpers.h"
#include "cleanup/cleanup.h"
#include "credentials/secretstore.h"
#include "credentials/uservalidation.h"
#include "firewall/firewallsetup.h"
#include "hostprep/dbpath.h"
#include "hostprep/frlogconfig.h"
#include "hostprep/sudoers.h"
#include "hoststate/hoststate.h"
#include "install/discovery.h"
#include "install/logconfig.h"
#include "options/nodequery.h"
#include "options/portprobe.h"
#include "options/stanza.h"
#include "service/servicectl.h"
#include "service/servicesetup.h"

namespace {

// Adapters from the argument slots to each handler's own parameters.
int runGetBRVersion(char const* const*) {
    return getBRVersion();
}
int runGetBRLocation(char const* const*) {
    return getBRLocation();
}
// Success is 1 and failure 0 all through this table, the reverse of the shell convention, so a
// script has to compare the exit status with 1.
int runCleanupDmAll(char const* const*) {
    return cleanupDmAll();
}
// The true asks for the "Success" line, since the dispatcher prints nothing of its own after a
// handler returns.
int runCleanupDmFiles(char const* const* pArgs) {
    return cleanupDmFiles(pArgs[0], true);
}
int runCleanupDm(char const* const* pArgs) {
    return cleanupDm(pArgs[0]);
}
// The fixed 1 agrees with the row's kAlwaysOne: the exit status tells that the call was made, not
// how it went.
int runSetupSudoer(char const* const*) {
    setupSudoer();
    return 1;
}
// main compares the command word with the literal "setLogOn" before dispatching, so renaming the
// row means changing that literal too.
int runSetLogOn(char const* const*) {
    setLogging(true);
    return 1;
}
int runSetLogOff(char const* const*) {
    setLogging(false);
    return 1;
}
// Asks commandTable() for the rows because kCommands is defined further down, and its own "help"
// row points back to this function.
int runHelp(char const* const*) {
    help(commandTable());
    return 1;
}
// Slot 0 is the source, slot 1 the destination. Words end at white space, so a count of 2 followed
// by the line "a b" copies a to b, and a path containing a blank would fill two slots.
int runCopyFile(char const* const* pArgs) {
    return copyFile(pArgs[0], pArgs[1], true, true);
}
int runSetupFirewall(char const* const*) {
    setupFirewall();
    return 1;
}
// The value returned here goes no further: the row is kAlwaysOne, so the exit status is 1 whatever
// the setup reports.
int runCadFirewallSetup(char const* const* pArgs) {
    return cadFirewallSetup(pArgs[0], pArgs[1], pArgs[2]);
}
int runCreateFRLogConfig(char const* const*) {
    createFRLogConfig();
    return 1;
}
// main also tests for this word, to leave the log settings loader out, so the two spellings have
// to stay the same.
int runGetHostState(char const* const*) {
    return getHostState();
}
int runGetDmNodeList(char const* const*) {
    return getDmNodeList();
}
int runCreateSysFile(char const* const* pArgs) {
    return createSysFile(pArgs[0], pArgs[1], pArgs[2]);
}
int runCheckPort(char const* const* pArgs) {
    return checkPort(pArgs[0]);
}
// As with cadFirewallSetup, the row is kAlwaysOne, so the exit status does not carry the answer.
int runCheckPortUsed(char const* const* pArgs) {
    return checkPortUsed(pArgs[0], pArgs[1]);
}
int runGetHttpPort(char const* const* pArgs) {
    return getHttpPort(pArgs[0]);
}
int runRemoveNodeFromSysFile(char const* const* pArgs) {
    return removeNodeFromSysFile(pArgs[0]);
}
int runCreateDbPath(char const* const* pArgs) {
    return createDbPath(pArgs[0]);
}
int runServiceSetup(char const* const* pArgs) {
    return serviceSetup(pArgs[0]);
}
int runServiceCommand(char const* const* pArgs) {
    return serviceCommand(pArgs[0], pArgs[1], true);
}
// Fixes the verb: serviceStart with the word n1 makes the same call as serviceCommand with n1 and
// start. The stop, enable and disable adapters work the same way, which is why their rows take one
// argument instead of two.
int runServiceStart(char const* const* pArgs) {
    return serviceCommand(pArgs[0], "start", true);
}
int runServiceStop(char const* const* pArgs) {
    return serviceCommand(pArgs[0], "stop", true);
}
int runServiceRemove(char const* const* pArgs) {
    return serviceRemove(pArgs[0]);
}
int runServiceEnable(char const* const* pArgs) {
    return serviceCommand(pArgs[0], "enable", true);
}
int runServiceDisable(char const* const* pArgs) {
    return serviceCommand(pArgs[0], "disable", true);
}
int runServiceStatus(char const* const* pArgs) {
    return serviceStatus(pArgs[0], pArgs[1], true);
}
// The row uses kLogCount, so its announcement reads "get 2 arguments" and names neither the user
// nor the label.
int runValidateUser(char const* const* pArgs) {
    return validateUser(pArgs[0], pArgs[1]);
}
int runCheckit(char const* const* pArgs) {
    return checkit(pArgs[0]);
}

// Row: word, argument count, what is written before the call, its format, the handler, the exit
// status, the help line. Plain commands (no arguments) come first, counted commands after them;
// within each group the rows the help text names come first, in the help text's order.
constexpr CommandRow kCommands[] = {
    {"getBRVersion", 0, Announce::kNone, nullptr, runGetBRVersion, ExitKind::kHandlerResult,
     "getBRVersion"},
    {"getBRLocation", 0, Announce::kNone, nullptr, runGetBRLocation, ExitKind::kHandlerResult,
     "getBRLocation"},
    {"getDmNodeList", 0, Announce::kNone, nullptr, runGetDmNodeList, ExitKind::kHandlerResult,
     "getDmNodeList"},
    {"getHostState", 0, Announce::kNone, nullptr, runGetHostState, ExitKind::kHandlerResult,
     nullptr},
    {"cleanupDmAll", 0, Announce::kNone, nullptr, runCleanupDmAll, ExitKind::kHandlerResult,
     "cleanupDmAll"},
    {"setupSudoer", 0, Announce::kNone, nullptr, runSetupSudoer, ExitKind::kAlwaysOne,
     "setupSudoer"},
    {"setupFirewall", 0, Announce::kNone, nullptr, runSetupFirewall, ExitKind::kAlwaysOne,
     "setupFirewall        - Allows ports 9080 and 9081"},
    {"setLogOn", 0, Announce::kNone, nullptr, runSetLogOn, ExitKind::kAlwaysOne, "setLogOn"},
    {"setLogOff", 0, Announce::kNone, nullptr, runSetLogOff, ExitKind::kAlwaysOne, "setLogOff"},
    {"help", 0, Announce::kNone, nullptr, runHelp, ExitKind::kAlwaysOne, "help"},
    {"createFRLogConfig", 0, Announce::kNone, nullptr, runCreateFRLogConfig, ExitKind::kAlwaysOne,
     nullptr},
    {"serviceSetup", 1, Announce::kLogArgs, "serviceSetup %s\n", runServiceSetup,
     ExitKind::kHandlerResult, "serviceSetup   1 (*sNodeName)"},
    {"serviceRemove", 1, Announce::kLogArgs, "serviceRemove %s\n", runServiceRemove,
     ExitKind::kHandlerResult, "serviceRemove  1 (*sNodeName)"},
    {"checkPort", 1, Announce::kNone, nullptr, runCheckPort, ExitKind::kHandlerResult,
     "checkPort      1 (sPortNum)"},
    {"createDbPath", 1, Announce::kNone, nullptr, runCreateDbPath, ExitKind::kHandlerResult,
     "createDbPath   1 (sPath)"},
    {"cleanupDm", 1, Announce::kNone, nullptr, runCleanupDm, ExitKind::kHandlerResult,
     "cleanupDm      1 (sNodeName)"},
    {"cleanupDmFiles", 1, Announce::kNone, nullptr, runCleanupDmFiles, ExitKind::kHandlerResult,
     "cleanupDmFiles 1 (sNodeName)"},
    {"validateUser", 2, Announce::kLogCount,
     "validateUser: get %d arguments username and DB label\n", runValidateUser,
     ExitKind::kHandlerResult, "validateUser   2 (username pwLabel)"},
    {"copyFile", 2, Announce::kLogArgs, "copyFile %s %s\n", runCopyFile, ExitKind::kHandlerResult,
     "copyFile       2 (SrcFileName  DstFileName)"},
    {"serviceCommand", 2, Announce::kLogArgs, "serviceCommand %s %s\n", runServiceCommand,
     ExitKind::kHandlerResult, "serviceCommand 2 (sNodeName sCommand(stop start,enable,disable))"},
    {"createSysFile", 3, Announce::kLogArgs, "createSysFile %s %s\n", runCreateSysFile,
     ExitKind::kHandlerResult, nullptr},
    {"serviceStart", 1, Announce::kLogArgs, "serviceStart %s\n", runServiceStart,
     ExitKind::kHandlerResult, nullptr},
    {"serviceStop", 1, Announce::kLogArgs, "serviceStop %s\n", runServiceStop,
     ExitKind::kHandlerResult, nullptr},
    {"serviceEnable", 1, Announce::kLogArgs, "serviceEnable %s\n", runServiceEnable,
     ExitKind::kHandlerResult, nullptr},
    {"serviceDisable", 1, Announce::kLogArgs, "serviceDisable %s\n", runServiceDisable,
     ExitKind::kHandlerResult, nullptr},
    {"serviceStatus", 2, Announce::kLogArgs, "serviceStatus %s %s\n", runServiceStatus,
     ExitKind::kHandlerResult, nullptr},
    {"checkit", 1, Announce::kNone, nullptr, runCheckit, ExitKind::kHandlerResult, nullptr},
    {"cadFirewallSetup", 3, Announce::kNone, nullptr, runCadFirewallSetup, ExitKind::kAlwaysOne,
     nullptr},
    {"checkPortUsed", 2, Announce::kNone, nullptr, runCheckPortUsed, ExitKind::kAlwaysOne, nullptr},
    {"getHttpPort", 1, Announce::kNone, nullptr, runGetHttpPort, ExitKind::kHandlerResult, nullptr},
    {"removeNodeFromSysFile", 1, Announce::kPrintArgs, "removeNodeFromSysFile %s\n",
     runRemoveNodeFromSysFile, ExitKind::kHandlerResult, nullptr},
};

} // namespace

// The span points at an array with static storage, so it stays valid for the whole run and can be
// copied freely. Within one call form a word has to be unique, because the lookup stops at the
// first match.
CommandTable commandTable() {
    return kCommands;
}
