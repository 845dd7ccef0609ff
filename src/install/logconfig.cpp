#include "install/logconfig.h"

#include "base/filehelpers.h"
#include "base/hostcmd.h"
#include "base/safefile.h"
#include "install/discovery.h"
#include "install/installmap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kConfigPathSize = 256;
constexpr std::size_t kConfigLineSize = 256;
constexpr char kLogOnLine[] = "LOGGING true \n";  // both texts are 14 bytes, so switching
constexpr char kLogOffLine[] = "LOGGING false\n"; // replaces the first line exactly
static_assert(sizeof(kLogOnLine) == sizeof(kLogOffLine));
constexpr mode_t kConfigMode = 0644;

bool composeConfigPath(char* sPath, std::size_t iSize) {
    return composeInstallPath(sPath, iSize, InstallDir::kClient, kLogConfigName);
}

// The first line a configuration file gets when this process creates it (setNewLogConfigSwitch).
char const* g_sNewConfigFirstLine = kLogOffLine;

// Creates the configuration file with g_sNewConfigFirstLine and the default log path: written
// whole into a file without a name, then linked to its name only if that is still free, so that
// no stop leaves a part of it (a LOGGING line without its LOGFILE line).
void createLogConfig(char const* sPath) {
    char sText[kConfigLineSize];
    int iLen =
        snprintf(sText, sizeof sText, "%sLOGFILE %s\n", g_sNewConfigFirstLine, kDefaultLogPath);
    char const* sName = nullptr;
    FdHandle pDir = openParentDirectory(sPath, &sName);
    ReplacementHandle pNew = pDir ? startReplacement(fdOf(pDir)) : ReplacementHandle();
    if (!pNew || iLen < 0 || static_cast<std::size_t>(iLen) >= sizeof sText)
        return;
    // The caller's mask applies, as to any file this process creates.
    int fd = fdOf(pNew->pFile);
    if (writeAll(fd, sText, static_cast<std::size_t>(iLen)) &&
        fchmod(fd, lessCreationMask(kConfigMode)) == 0 && fsync(fd) == 0)
        (void)linkReplacementAs(pNew.get(), sName);
}

// Opens the configuration file without waiting and never through a link: the settings decide
// where root appends, so not even a link of root's is taken for them.
FdHandle openConfig(char const* sPath, int iFlags) {
    char const* sName = nullptr;
    FdHandle pDir = openParentDirectory(sPath, &sName);
    return pDir ? openNoFollow(fdOf(pDir), sName, iFlags | O_NONBLOCK | O_NOCTTY) : FdHandle();
}

} // namespace

void applyLogConfigLine(_logData* pData, char const* sLine) {
    bool bLoggingLine = strstr(sLine, "logging") != nullptr || strstr(sLine, "LOGGING") != nullptr;
    bool bLogfileLine = strstr(sLine, "logfile") != nullptr || strstr(sLine, "LOGFILE") != nullptr;
    if (bLoggingLine)
        pData->bEnabled = strstr(sLine, "true") != nullptr || strstr(sLine, "TRUE") != nullptr;
    if (!bLogfileLine || !pData->bEnabled)
        return;
    char const* sSlash = strchr(sLine, '/');
    if (sSlash == nullptr)
        return;
    std::size_t iLen = strcspn(sSlash, "\n");
    if (iLen > sizeof pData->sLogPath - 1)
        iLen = sizeof pData->sLogPath - 1;
    memcpy(pData->sLogPath, sSlash, iLen);
    pData->sLogPath[iLen] = '\0';
}

// The settings decide where root appends lines: only a regular file of root's that no one else
// may write is trusted (one that others can write would let them point the log at any file).
bool isTrustedConfig(FILE* pFile) {
    struct stat st;
    return fstat(fileno(pFile), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

LogConfigRead readLogSettings(_logData* pData) {
    char sPath[kConfigPathSize];
    if (!composeConfigPath(sPath, sizeof sPath))
        return LogConfigRead::kNoInstallation;
    FilePtr pFile(streamOf(openConfig(sPath, O_RDONLY), "re"));
    if (!pFile) {
        int iErr = errno;
        pData->bEnabled = false;
        (void)snprintf(pData->sLogPath, sizeof pData->sLogPath, "%s", kDefaultLogPath);
        errno = iErr;
        return iErr == ENOENT ? LogConfigRead::kMissing : LogConfigRead::kUnreadable;
    }
    if (!isTrustedConfig(pFile.get()))
        return LogConfigRead::kUntrusted; // logging stays off
    char sLine[kConfigLineSize];
    while (fgets(sLine, sizeof sLine, pFile.get()) != nullptr)
        applyLogConfigLine(pData, sLine);
    return LogConfigRead::kRead;
}

void loadLogSettings(_logData* pData) {
    if (readLogSettings(pData) != LogConfigRead::kMissing)
        return;
    char sPath[kConfigPathSize];
    if (composeConfigPath(sPath, sizeof sPath))
        createLogConfig(sPath);
}

void setNewLogConfigSwitch(bool bOn) {
    g_sNewConfigFirstLine = bOn ? kLogOnLine : kLogOffLine;
}

void setLogging(bool bOn) {
    char const* sText = bOn ? kLogOnLine : kLogOffLine;
    char sPath[kConfigPathSize];
    if (!composeConfigPath(sPath, sizeof sPath))
        return;
    FdHandle pFd = openConfig(sPath, O_RDWR);
    if (!pFd)
        return;
    (void)!pwrite(fdOf(pFd), sText, sizeof kLogOnLine - 1, 0);
}
