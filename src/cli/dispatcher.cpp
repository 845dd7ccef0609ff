#include "cli/dispatcher.h"

#include "cleanup/cleanup.h"
#include "cli/filehelpers.h"
#include "cli/log.h"
#include "credentials/secretstore.h"
#include "credentials/uservalidation.h"
#include "firewall/firewallsetup.h"
#include "hostprep/dbpath.h"
#include "hostprep/frlogconfig.h"
#include "hostprep/sudoers.h"
#include "options/discovery.h"
#include "options/nodequery.h"
#include "options/portprobe.h"
#include "options/stanza.h"
#include "service/servicectl.h"
#include "service/servicesetup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kHelpVersion = 2;

// What a row writes before its handler runs.
enum class Announce {
    kNone,
    kLogArgs,  // Log(sAnnounce, args in slot order)
    kLogCount, // Log(sAnnounce, number of arguments)
    kPrintArgs // printf(sAnnounce, args in slot order) on standard output
};

enum class ExitKind { kHandlerResult, kAlwaysOne };

using Handler = int (*)(char const* const* pArgs);

struct CommandRow {
    char const* sWord;
    int iArgCount;
    Announce eAnnounce;
    char const* sAnnounce;
    Handler pHandler;
    ExitKind eExit;
};

int runGetBRVersion(char const* const*) {
    return getBRVersion();
}
int runGetBRLocation(char const* const*) {
    return getBRLocation();
}
int runCleanupDmAll(char const* const*) {
    return cleanupDmAll();
}
int runCleanupDmFiles(char const* const* pArgs) {
    return cleanupDmFiles(pArgs[0], true);
}
int runCleanupDm(char const* const* pArgs) {
    return cleanupDm(pArgs[0]);
}
int runSetupSudoer(char const* const*) {
    setupSudoer();
    return 1;
}
int runSetLogOn(char const* const*) {
    setLogging(true);
    return 1;
}
int runSetLogOff(char const* const*) {
    setLogging(false);
    return 1;
}
int runHelp(char const* const*) {
    help();
    return 1;
}
int runCopyFile(char const* const* pArgs) {
    return copyFile(pArgs[0], pArgs[1], true, true);
}
int runSetupFirewall(char const* const*) {
    setupFirewall();
    return 1;
}
int runCadFirewallSetup(char const* const* pArgs) {
    return cadFirewallSetup(pArgs[0], pArgs[1], pArgs[2]);
}
int runCreateFRLogConfig(char const* const*) {
    createFRLogConfig();
    return 1;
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
int runValidateUser(char const* const* pArgs) {
    return validateUser(pArgs[0], pArgs[1]);
}
int runCheckit(char const* const* pArgs) {
    return checkit(pArgs[0]);
}

// Plain commands: called without arguments.
constexpr CommandRow kPlainCommands[] = {
    {"getBRVersion", 0, Announce::kNone, nullptr, runGetBRVersion, ExitKind::kHandlerResult},
    {"getBRLocation", 0, Announce::kNone, nullptr, runGetBRLocation, ExitKind::kHandlerResult},
    {"setupFirewall", 0, Announce::kNone, nullptr, runSetupFirewall, ExitKind::kAlwaysOne},
    {"cleanupDmAll", 0, Announce::kNone, nullptr, runCleanupDmAll, ExitKind::kHandlerResult},
    {"createFRLogConfig", 0, Announce::kNone, nullptr, runCreateFRLogConfig, ExitKind::kAlwaysOne},
    {"getDmNodeList", 0, Announce::kNone, nullptr, runGetDmNodeList, ExitKind::kHandlerResult},
    {"setupSudoer", 0, Announce::kNone, nullptr, runSetupSudoer, ExitKind::kAlwaysOne},
    {"setLogOn", 0, Announce::kNone, nullptr, runSetLogOn, ExitKind::kAlwaysOne},
    {"setLogOff", 0, Announce::kNone, nullptr, runSetLogOff, ExitKind::kAlwaysOne},
    {"help", 0, Announce::kNone, nullptr, runHelp, ExitKind::kAlwaysOne},
};

// Counted commands: their arguments come from standard input.
constexpr CommandRow kCountedCommands[] = {
    {"validateUser", 2, Announce::kLogCount,
     "validateUser: get %d arguments username and DB label\n", runValidateUser,
     ExitKind::kHandlerResult},
    {"createSysFile", 3, Announce::kLogArgs, "createSysFile %s %s\n", runCreateSysFile,
     ExitKind::kHandlerResult},
    {"copyFile", 2, Announce::kLogArgs, "copyFile %s %s\n", runCopyFile, ExitKind::kHandlerResult},
    {"serviceSetup", 1, Announce::kLogArgs, "serviceSetup %s\n", runServiceSetup,
     ExitKind::kHandlerResult},
    {"serviceCommand", 2, Announce::kLogArgs, "serviceCommand %s %s\n", runServiceCommand,
     ExitKind::kHandlerResult},
    {"serviceStart", 1, Announce::kLogArgs, "serviceStart %s\n", runServiceStart,
     ExitKind::kHandlerResult},
    {"serviceStop", 1, Announce::kLogArgs, "serviceStop %s\n", runServiceStop,
     ExitKind::kHandlerResult},
    {"serviceRemove", 1, Announce::kLogArgs, "serviceRemove %s\n", runServiceRemove,
     ExitKind::kHandlerResult},
    {"serviceEnable", 1, Announce::kLogArgs, "serviceEnable %s\n", runServiceEnable,
     ExitKind::kHandlerResult},
    {"serviceDisable", 1, Announce::kLogArgs, "serviceDisable %s\n", runServiceDisable,
     ExitKind::kHandlerResult},
    {"serviceStatus", 2, Announce::kLogArgs, "serviceStatus %s %s\n", runServiceStatus,
     ExitKind::kHandlerResult},
    {"checkPort", 1, Announce::kNone, nullptr, runCheckPort, ExitKind::kHandlerResult},
    {"createDbPath", 1, Announce::kNone, nullptr, runCreateDbPath, ExitKind::kHandlerResult},
    {"cleanupDmFiles", 1, Announce::kNone, nullptr, runCleanupDmFiles, ExitKind::kHandlerResult},
    {"checkit", 1, Announce::kNone, nullptr, runCheckit, ExitKind::kHandlerResult},
    {"cadFirewallSetup", 3, Announce::kNone, nullptr, runCadFirewallSetup, ExitKind::kAlwaysOne},
    {"checkPortUsed", 2, Announce::kNone, nullptr, runCheckPortUsed, ExitKind::kAlwaysOne},
    {"cleanupDm", 1, Announce::kNone, nullptr, runCleanupDm, ExitKind::kHandlerResult},
    {"getHttpPort", 1, Announce::kNone, nullptr, runGetHttpPort, ExitKind::kHandlerResult},
    {"removeNodeFromSysFile", 1, Announce::kPrintArgs, "removeNodeFromSysFile %s\n",
     runRemoveNodeFromSysFile, ExitKind::kHandlerResult},
};

template <std::size_t N> CommandRow const* findRow(CommandRow const (&rows)[N], char const* sWord) {
    for (CommandRow const& row : rows) {
        if (strcmp(row.sWord, sWord) == 0)
            return &row;
    }
    return nullptr;
}

int runRow(CommandRow const& row, char const* const* pArgs) {
    switch (row.eAnnounce) {
    case Announce::kNone:
        break;
    case Announce::kLogArgs:
        Log(row.sAnnounce, pArgs[0], pArgs[1], pArgs[2]);
        break;
    case Announce::kLogCount:
        Log(row.sAnnounce, row.iArgCount);
        break;
    case Announce::kPrintArgs:
        (void)printf(row.sAnnounce, pArgs[0], pArgs[1], pArgs[2]);
        break;
    }
    int iResult = row.pHandler(pArgs);
    return row.eExit == ExitKind::kAlwaysOne ? 1 : iResult;
}

void reportInvalidCommand(char const* sWord) {
    Log("Error: The command \"%s\" is invalid\n", sWord);
    help();
    (void)puts("Failed");
}

void reportWrongCount(char const* sWord) {
    (void)printf("Error: The command \"%s\" was followed by the wrong number of arguments.\n",
                 sWord);
    help();
    (void)puts("Failed");
}

int dispatchPlain(char const* sWord) {
    static char const* const kNoArgs[kMaxArgs] = {"", "", ""};
    CommandRow const* pRow = findRow(kPlainCommands, sWord);
    if (pRow != nullptr)
        return runRow(*pRow, kNoArgs);
    reportInvalidCommand(sWord);
    reportWrongCount(sWord);
    return kExitUsage;
}

int dispatchCounted(char const* sProgram, char const* sWord, char const* sCountWord, int iCount) {
    Log("%d---------------------------------------\n", 2);
    Log("%s %s %s\n", sProgram, sWord, sCountWord);
    if (iCount > kMaxArgs) {
        (void)printf("ERROR: Too many arguments.  Allowed:%d Requested:%d\n", kMaxArgs, iCount);
        help();
        (void)puts("Failed");
        return kExitUsage;
    }
    // Slots are zero-filled so that an argument that cannot be read is the empty text.
    static char sSlots[kMaxArgs][kArgSlotSize];
    char const* pArgs[kMaxArgs] = {"", "", ""};
    for (int i = 0; i < iCount; ++i) {
        memset(sSlots[i], 0, kArgSlotSize);
        pArgs[i] = getArg(i, sSlots[i], kArgSlotSize);
    }
    CommandRow const* pRow = findRow(kCountedCommands, sWord);
    if (pRow != nullptr && pRow->iArgCount == iCount)
        return runRow(*pRow, pArgs);
    if (pRow == nullptr)
        reportInvalidCommand(sWord);
    reportWrongCount(sWord);
    return kExitUsage;
}

// The argument count as strtol reads it, held as a 32-bit signed integer.
int parseCount(char const* sCountWord) {
    return static_cast<int>(strtol(sCountWord, nullptr, 10));
}

} // namespace

char* getArg(int iIndex, char* sSlot, std::size_t iSize) {
    char sFormat[32];
    (void)snprintf(sFormat, sizeof sFormat, "%%%zus", iSize - 1);
    errno = 0;
    if (scanf(sFormat, sSlot) == 1)
        Log("arg %d  %s\n", iIndex, sSlot);
    else
        Log("ERROR: getArgs - %s\n", strerror(errno));
    return sSlot;
}

void help() {
    (void)printf("vlxutillnx - version %d\n", kHelpVersion);
    (void)fputs("The following commands are valid\n"
                "  The syntax is:  vlxutillnx [command] [Number of args] \n"
                "             or:  vlxutillnx [command] if no arguments are needed. \n"
                "    Next type the arguments one at a time if needed and press enter between each\n"
                "\n"
                "  Logging - Change LOGGING to true in the vlxutillnx.conf file in the ba folder\n"
                "getBRVersion\n"
                "getBRLocation\n"
                "getDmNodeList\n"
                "cleanupDmAll\n"
                "setupSudoer\n"
                "setupFirewall        - Allows ports 9080 and 9081\n"
                "setLogOn\n"
                "setLogOff\n"
                "help\n"
                "serviceSetup   1 (*sNodeName)\n"
                "serviceRemove  1 (*sNodeName)\n"
                "checkPort      1 (sPortNum)\n"
                "createDbPath   1 (sPath)\n"
                "cleanupDm      1 (sNodeName)\n"
                "cleanupDmFiles 1 (sNodeName)\n"
                "validateUser   2 (username pwLabel)\n"
                "copyFile       2 (SrcFileName  DstFileName)\n"
                "serviceCommand 2 (sNodeName sCommand(stop start,enable,disable))\n"
                "help           0\n"
                "\n",
                stdout);
}

int dispatch(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        help();
        return kExitUsage;
    }
    char const* sWord = argv[1];
    int iCount = argc == 3 ? parseCount(argv[2]) : 0;
    if (iCount == 0)
        return dispatchPlain(sWord);
    return dispatchCounted(argv[0], sWord, argv[2], iCount);
}
