#include "service/servicectl.h"

#include "base/hostcmd.h"
#include "base/hostkind.h"
#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"
#include "base/wordcheck.h"
#include "install/installmap.h"
#include "service/hostoutput.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t kCommandSize = 1024;
constexpr std::size_t kOutputLineSize = 1024;
constexpr std::size_t kPsLineSize = 4096;

using LineTest = bool (*)(char const* sLine, char const* sWanted);

bool lineContains(char const* sLine, char const* sWanted) {
    return strstr(sLine, sWanted) != nullptr;
}

// Composes a command line that names the node. False, with errno EINVAL, when a value fails the
// word check or the line does not fit: a cut line would name another unit, or lose its redirection.
bool composeNodeCommand(char* sBuf, std::size_t iSize, bool bWordsSafe, char const* sFormat, ...) {
    va_list args;
    va_start(args, sFormat);
    int iLen = vsnprintf(sBuf, iSize, sFormat, args);
    va_end(args);
    if (bWordsSafe && iLen >= 0 && static_cast<std::size_t>(iLen) < iSize)
        return true;
    errno = EINVAL;
    return false;
}

// Runs a composed command line through the shell; false with errno set when it cannot be run.
bool runCommand(char const* sCommand) {
    return runHostCommand(sCommand) != -1;
}

// Runs the status command of the host kind and returns 1 when one of its output lines passes
// pTest with sWanted, else 0. The command's exit status is not looked at.
int queryStatus(char const* sNodeName, bool bSystemd, LineTest pTest, char const* sWanted) {
    char sCommand[kCommandSize];
    bool bSafe = isSafeWord(sNodeName);
    bool bComposed = bSystemd ? composeNodeCommand(sCommand, sizeof sCommand, bSafe,
                                                   "systemctl status vlxcad@%s.service", sNodeName)
                              : composeNodeCommand(sCommand, sizeof sCommand, bSafe,
                                                   "service vlxcad.%s status", sNodeName);
    HostPipe pPipe = bComposed ? openHostPipe(sCommand) : HostPipe();
    if (!pPipe) {
        if (bSystemd)
            Log("Error: Failed to get status for service vlxcad@%s.service - %s\n", sNodeName,
                strerror(errno));
        else
            Log("Error: Failed to get status for service vlxcad.%s - %s\n", sNodeName,
                strerror(errno));
        return 0;
    }
    char sLine[kOutputLineSize];
    int iFound = 0;
    while (iFound == 0 && fgets(sLine, sizeof sLine, pPipe.get()) != nullptr)
        iFound = pTest(sLine, sWanted) ? 1 : 0;
    (void)closeHostPipe(std::move(pPipe));
    return iFound;
}

// Enable and disable are judged by the unit-file state alone: the Loaded line also carries the
// preset ("vendor preset: disabled", "preset: enabled"), which a plain search would take for it.
int queryUnitFileState(char const* sNodeName, char const* sState) {
    return queryStatus(sNodeName, true, unitFileStateIs, sState);
}

// The four actions a node's service takes; systemctl gets no other verb from us (reboot,
// isolate, mask, kill or an option would act on the whole host).
bool isServiceAction(char const* sAction) {
    for (char const* sKnown : {"start", "stop", "enable", "disable"}) {
        if (strcmp(sAction, sKnown) == 0)
            return true;
    }
    return false;
}

int systemdAction(char const* sNodeName, char const* sAction) {
    char sCommand[kCommandSize];
    if (isSafeWord(sAction) && !isServiceAction(sAction)) {
        Log("Error: Failed to get status for %s service vlxcad@%s.service\n", sAction, sNodeName);
        return 0;
    }
    if (!composeNodeCommand(sCommand, sizeof sCommand, isSafeWord(sNodeName) && isSafeWord(sAction),
                            "systemctl %s vlxcad@%s.service > /dev/null 2>&1", sAction,
                            sNodeName) ||
        !runCommand(sCommand)) {
        Log("Error: Failed to start service vlxcad@%s.service - %s\n", sNodeName, strerror(errno));
        return 0;
    }
    if (strcmp(sAction, "start") == 0)
        return serviceStatus(sNodeName, "running", false);
    if (strcmp(sAction, "stop") == 0) {
        int iStopped = serviceStatus(sNodeName, "dead", false);
        killProcesses(sNodeName); // leftovers go whether or not the stop took
        return iStopped;
    }
    if (strcmp(sAction, "enable") == 0)
        return queryUnitFileState(sNodeName, "enabled");
    if (strcmp(sAction, "disable") == 0)
        return queryUnitFileState(sNodeName, "disabled");
    Log("Error: Failed to get status for %s service vlxcad@%s.service\n", sAction, sNodeName);
    return 0;
}

// Composes sFormat with the node name and runs it; logs sErrorFormat (node name, error text) and
// returns false when it cannot be run.
bool runInitCommand(char const* sFormat, char const* sErrorFormat, char const* sNodeName) {
    char sCommand[kCommandSize];
    if (composeNodeCommand(sCommand, sizeof sCommand, isSafeWord(sNodeName), sFormat, sNodeName) &&
        runCommand(sCommand))
        return true;
    Log(sErrorFormat, sNodeName, strerror(errno));
    return false;
}

int initScriptAction(char const* sNodeName, char const* sAction) {
    if (strcmp(sAction, "start") == 0) {
        if (!runInitCommand("service vlxcad.%s start > /dev/null 2>&1",
                            "Error: Failed to start service vlxcad.%s - %s\n", sNodeName))
            return 0;
        return serviceStatus(sNodeName, "running", false);
    }
    if (strcmp(sAction, "stop") == 0) {
        if (!runInitCommand("service vlxcad.%s stop > /dev/null 2>&1",
                            "Error: Failed to stop service vlxcad.%s - %s\n", sNodeName))
            return 0;
        int iStopped = serviceStatus(sNodeName, "stopped", false);
        killProcesses(sNodeName); // leftovers go whether or not the stop took
        return iStopped;
    }
    if (strcmp(sAction, "enable") == 0)
        return runInitCommand("chkconfig --add vlxcad.%s > /dev/null 2>&1",
                              "Error: Failed to add service vlxcad.%s - %s\n", sNodeName)
                   ? 1
                   : 0;
    if (strcmp(sAction, "disable") == 0) {
        if (!runInitCommand("chkconfig --del vlxcad.%s > /dev/null 2>&1",
                            "Error: Failed to delete service vlxcad.%s - %s\n", sNodeName))
            return 0;
        // The name relative to the working directory, not the init script; the outcome is not
        // looked at. A name that does not fit is not unlinked: cut, it would be another file's.
        char sName[kCommandSize];
        FdHandle pHere = openNoFollow(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY);
        if (pHere && formatText(sName, sizeof sName, kInitScriptFormat, sNodeName))
            (void)unlinkat(fdOf(pHere), sName, 0);
        return 1;
    }
    return 0; // an unknown action word runs nothing
}

// Sends SIGTERM to the process of one `ps -ef` line when its command names the node.
void signalIfNamed(char const* sLine, bool bCut, char const* sNodeName) {
    long iPid = selectNodeProcess(sLine, bCut, sNodeName, getpid(), getppid());
    if (iPid != 0)
        (void)kill(static_cast<pid_t>(iPid), SIGTERM);
}

} // namespace

int serviceStatus(char const* sNodeName, char const* sPattern, bool bResultLine) {
    bool bSystemd = isSystemdHost();
    // An init script tells only these two states; any other pattern is no question to ask it.
    if (!bSystemd && strcmp(sPattern, "running") != 0 && strcmp(sPattern, "stopped") != 0)
        return 0;
    int iResult = queryStatus(sNodeName, bSystemd, lineContains, sPattern);
    if (bResultLine)
        printResult("serviceStatus", iResult);
    return iResult;
}

int serviceEnabled(char const* sNodeName) {
    return isSystemdHost() ? queryUnitFileState(sNodeName, "enabled") : -1;
}

int serviceCommand(char const* sNodeName, char const* sAction, bool bResultLine) {
    int iResult =
        isSystemdHost() ? systemdAction(sNodeName, sAction) : initScriptAction(sNodeName, sAction);
    if (iResult == 0)
        Log("serviceCommand: %s %s Failed\n", sAction, sNodeName);
    if (bResultLine) {
        // An action word too long for the label is none of the four: the call failed and its
        // failure is logged above with the word. The label is then the bare "service"; the result
        // line is printed all the same.
        char sLabel[kCommandSize];
        printResult(formatText(sLabel, sizeof sLabel, "service %s", sAction) ? sLabel : "service",
                    iResult);
    }
    return iResult;
}

int serviceRemove(char const* sNodeName) {
    int iResult = serviceCommand(sNodeName, "stop", false);
    if (iResult == 1) // a service that did not stop is never disabled
        iResult = serviceCommand(sNodeName, "disable", false);
    printResult("service remove", iResult);
    return iResult;
}

void killProcesses(char const* sNodeName) {
    if (!isSafeWord(sNodeName))
        return;
    HostPipe pPipe = openHostPipe("ps -ef");
    if (!pPipe)
        return;
    // A line longer than the buffer arrives in pieces: only its first piece carries the process
    // id and is looked at, as a cut line (its last argument may go on); the rest is skipped.
    char sLine[kPsLineSize];
    bool bLineStart = true;
    FILE* pFile = pPipe.get();
    while (fgets(sLine, sizeof sLine, pFile) != nullptr) {
        bool bWholeLine = strchr(sLine, '\n') != nullptr;
        if (!bWholeLine) { // a line that just fills the buffer, or the last, may end here
            int c = getc(pFile);
            bWholeLine = c == '\n' || c == EOF;
            if (!bWholeLine)
                (void)ungetc(c, pFile);
        }
        if (bLineStart)
            signalIfNamed(sLine, !bWholeLine, sNodeName);
        bLineStart = bWholeLine;
    }
    (void)closeHostPipe(std::move(pPipe));
}
