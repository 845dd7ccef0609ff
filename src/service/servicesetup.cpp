#include "service/servicesetup.h"

#include "base/filehelpers.h"
#include "base/hostcmd.h"
#include "base/hostkind.h"
#include "base/log.h"
#include "base/rootonly.h"
#include "base/safefile.h"
#include "base/textformat.h"
#include "base/wordcheck.h"
#include "install/installmap.h"
#include "service/servicectl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kSetupTextSize = 256;
constexpr mode_t kUnitFileMode = 0664;
constexpr mode_t kInitScriptMode = 0775;

// Composes one text of the setup; false when it would be cut (it would name another node).
bool composeSetupText(char* sBuf, char const* sFormat, char const* sValue) {
    int iLen = snprintf(sBuf, kSetupTextSize, sFormat, sValue);
    return iLen >= 0 && static_cast<std::size_t>(iLen) < kSetupTextSize;
}

// Gives the service file that root is about to run its mode, when root alone can change it and
// the directories on the way (owner root, group root, no one else writing). A file that fails
// the check is logged as not trusted and keeps its mode; a missing one as a failed chmod.
bool setServiceFileMode(char const* sPath, mode_t iMode) {
    FdHandle pFd = openRootGroupFile(sPath);
    if (!pFd) {
        if (errno != EPERM)
            Log("Error: Failed to chmod %s to %04o - %s\n", sPath, static_cast<unsigned>(iMode),
                strerror(errno));
        return false;
    }
    return changeMode(fdOf(pFd), iMode, sPath) == 0;
}

// A running service is stopped first, so that the start is a restart; the start alone decides.
int restartService(char const* sNodeName) {
    if (serviceStatus(sNodeName, "running", false) == 1)
        (void)serviceCommand(sNodeName, "stop", false);
    return serviceCommand(sNodeName, "start", false);
}

int setupSystemdService(char const* sNodeName) {
    char sUnitFile[kSetupTextSize];
    if (!formatText(sUnitFile, sizeof sUnitFile, "%s/%s", kUnitDir, kUnitTemplateName) ||
        !setServiceFileMode(sUnitFile, kUnitFileMode))
        return 0;
    if (runHostCommand("systemctl daemon-reload") == -1) {
        Log("Error: Failed to run systemctl daemon-reload - %s\n", strerror(errno));
        return 0;
    }
    if (serviceCommand(sNodeName, "enable", false) != 1)
        return 0;
    return restartService(sNodeName);
}

int setupInitScriptService(char const* sNodeName) {
    char sScript[kSetupTextSize], sService[kSetupTextSize], sCommand[kSetupTextSize];
    bool bComposed = composeSetupText(sService, kInitScriptFormat, sNodeName);
    if (!isSafeWord(sNodeName) || !bComposed ||
        !formatText(sScript, sizeof sScript, "%s/%s", kInitScriptDir, sService) ||
        !composeSetupText(sCommand, "chkconfig --add %s", sService)) {
        Log("Error: Failed to chkconfig -add %s - %s\n", sService, strerror(EINVAL));
        return 0;
    }
    if (!setServiceFileMode(sScript, kInitScriptMode))
        return 0;
    if (runHostCommand(sCommand) == -1) {
        Log("Error: Failed to chkconfig -add %s - %s\n", sService, strerror(errno));
        return 0;
    }
    return restartService(sNodeName);
}

} // namespace

int serviceSetup(char const* sNodeName) {
    int iResult =
        isSystemdHost() ? setupSystemdService(sNodeName) : setupInitScriptService(sNodeName);
    printResult("service setup", iResult);
    return iResult;
}
