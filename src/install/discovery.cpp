#include "install/discovery.h"

#include "base/hostcmd.h"
#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"
#include "install/installmap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace {

constexpr std::size_t kCommandSize = 256;
constexpr std::size_t kPathSize = 256;
constexpr std::size_t kRootLineSize = 1024;
constexpr std::size_t kQueryLineSize = 4096;

char sResBuffer[kRootLineSize];
bool bInit = false;

// The package's file list, narrowed to the file that names the installation root.
void composeFileListQuery(char* sCommand, std::size_t iSize) {
    (void)snprintf(sCommand, iSize, "rpm -ql %s | grep %s", kClientPackage, kRootMarkerFile);
}

// Runs sCommand and reads its first output line into sLine; logs when it cannot start.
// Returns the pipe (empty when the command could not start).
HostPipe readFirstLine(char const* sCommand, char* sLine, std::size_t iSize, bool* pGotLine) {
    HostPipe pPipe = openHostPipe(sCommand);
    *pGotLine = false;
    if (!pPipe) {
        Log("ERROR: Could not open pipe [%s] - %s\n", sCommand, strerror(errno));
        return pPipe;
    }
    *pGotLine = fgets(sLine, static_cast<int>(iSize), pPipe.get()) != nullptr;
    return pPipe;
}

} // namespace

char const* getBRBaseLocation() {
    if (bInit)
        return sResBuffer;
    char sCommand[kCommandSize];
    composeFileListQuery(sCommand, sizeof sCommand);
    char sLine[kRootLineSize];
    bool bGotLine = false;
    HostPipe pPipe = readFirstLine(sCommand, sLine, sizeof sLine, &bGotLine);
    if (!pPipe || !bGotLine)
        return nullptr;
    char* sClient = strstr(sLine, "/client/");
    if (sClient == nullptr)
        return nullptr;
    *sClient = '\0';
    // Kept before the line is logged: that first log call loads the log settings, which need the
    // root too and would otherwise query rpm a second time for the same answer.
    (void)snprintf(sResBuffer, sizeof sResBuffer, "%s", sLine);
    bInit = true;
    Log("getBRBAseLocation - Found location - %s\n", sResBuffer);
    (void)closeHostPipe(std::move(pPipe));
    return sResBuffer;
}

bool composeRootPath(char* sBuf, std::size_t iSize, char const* sRelative) {
    char const* sRoot = getBRBaseLocation();
    if (sRoot == nullptr) {
        sBuf[0] = '\0';
        return false;
    }
    return formatText(sBuf, iSize, "%s%s", sRoot, sRelative);
}

FilePtr openClientOptionsFile() {
    char sPath[kPathSize];
    if (!composeInstallPath(sPath, sizeof sPath, InstallDir::kClient, kOptionsFileName))
        return nullptr;
    return FilePtr(streamOf(openForReading(sPath), "re"));
}

bool readClientLocation(char* sBuf, std::size_t iSize) {
    char sCommand[kCommandSize];
    composeFileListQuery(sCommand, sizeof sCommand);
    char sLine[kQueryLineSize];
    bool bGotLine = false;
    HostPipe pPipe = readFirstLine(sCommand, sLine, sizeof sLine, &bGotLine);
    char* sSlash = bGotLine ? strrchr(sLine, '/') : nullptr;
    if (sSlash == nullptr)
        return false;
    *sSlash = '\0';
    (void)snprintf(sBuf, iSize, "%s", sLine);
    return true;
}

bool readClientVersion(char* sBuf, std::size_t iSize) {
    char sCommand[kCommandSize];
    (void)snprintf(sCommand, sizeof sCommand, "rpm -q --qf '%%{VERSION}\n' %s", kClientPackage);
    char sLine[kQueryLineSize];
    bool bGotLine = false;
    HostPipe pPipe = readFirstLine(sCommand, sLine, sizeof sLine, &bGotLine);
    // A query that fails (package not installed) prints a notice, not a version: its exit status
    // decides. Read the rest first so that the query never dies of a closed pipe.
    if (pPipe) {
        char sRest[kQueryLineSize];
        while (fgets(sRest, sizeof sRest, pPipe.get()) != nullptr) {
        }
    }
    int iStatus = closeHostPipe(std::move(pPipe));
    bool bQueryOk = iStatus != -1 && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
    if (!bGotLine || !bQueryOk)
        return false;
    (void)snprintf(sBuf, iSize, "%s", sLine);
    return true;
}

int getBRLocation() {
    char sLocation[kQueryLineSize];
    if (!readClientLocation(sLocation, sizeof sLocation)) {
        printResult("getBRLocation", 0);
        return 0;
    }
    Log("getBRLocation - Found location - %s\n", sLocation);
    (void)printf("Success %s\n", sLocation);
    return 1;
}

int getBRVersion() {
    char sVersion[kQueryLineSize];
    if (!readClientVersion(sVersion, sizeof sVersion)) {
        printResult("getBRVersion", 0);
        return 0;
    }
    Log("getBRVersion - Found version - %s", sVersion);
    (void)printf("Success %s", sVersion);
    return 1;
}
