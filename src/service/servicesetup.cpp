#include "service/servicesetup.h"

#include "base/filehelpers.h"
#include "base/hostcmd.h"
#include "base/hostkind.h"
#include "base/log.h"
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

// Composes one text of the setup; false when it would be cut (it would name another node).
bool composeSetupText(char* sBuf, char const* sFormat, char const* sValue) {
    int iLen = snprintf(sBuf, kSetupTextSize, sFormat, sValue);
    return iLen >= 0 && static_cast<std::size_t>(iLen) < kSetupTextSize;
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
        changeModeAtPath(sUnitFile, 0664) == -1)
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
    if (changeModeAtPath(sScript, 0775) == -1)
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
