/*
 * Turns the lines of a small text file into the process's log settings and switches logging on or
 * off in that file. Loading applies the lines in file order to one settings record; a file that
 * cannot be opened gives logging off, the default path and an attempt to write a default file.
 * Switching overwrites only the start of the file and leaves a record that is already loaded
 * unchanged.
 */
#include "base/logconfig.h"

#include "base/discovery.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kConfigPathSize = 256;
constexpr std::size_t kConfigLineSize = 256;
constexpr char kLogOnLine[] = "LOGGING true \n";  // both texts are 14 bytes, so switching
constexpr char kLogOffLine[] = "LOGGING false\n"; // replaces the first line exactly
static_assert(sizeof(kLogOnLine) == sizeof(kLogOffLine));

bool composeConfigPath(char* sPath, std::size_t iSize) {
    char sRelative[kConfigPathSize];
    (void)snprintf(sRelative, sizeof sRelative, "%s%s", kClientDirSuffix, kLogConfigName);
    return composeRootPath(sPath, iSize, sRelative);
}

// Creates the configuration file with logging off and the default log path.
void createLogConfig(char const* sPath) {
    FILE* pFile = fopen(sPath, "we");
    if (pFile == nullptr)
        return;
    (void)fputs(kLogOffLine, pFile);
    (void)fprintf(pFile, "LOGFILE %s\n", kDefaultLogPath);
    (void)fclose(pFile);
}

} // namespace

// The switch must come before the path: a LOGFILE line counts only while the record is enabled, so
// with logging off the path stays as it was.
void applyLogConfigLine(_logData* pData, char const* sLine) {
    bool bLoggingLine = strstr(sLine, "logging") != nullptr || strstr(sLine, "LOGGING") != nullptr;
    bool bLogfileLine = strstr(sLine, "logfile") != nullptr || strstr(sLine, "LOGFILE") != nullptr;
    if (bLoggingLine)
        pData->bEnabled = strstr(sLine, "true") != nullptr || strstr(sLine, "TRUE") != nullptr;
    if (!bLogfileLine || !pData->bEnabled)
        return;
    // The path runs from the first slash to the line end, spaces included: "LOGFILE /tmp/a.txt"
    // gives "/tmp/a.txt".
    char const* sSlash = strchr(sLine, '/');
    if (sSlash == nullptr)
        return;
    std::size_t iLen = strcspn(sSlash, "\n");
    if (iLen > sizeof pData->sLogPath - 1)
        iLen = sizeof pData->sLogPath - 1;
    memcpy(pData->sLogPath, sSlash, iLen);
    pData->sLogPath[iLen] = '\0';
}

void loadLogSettings(_logData* pData) {
    char sPath[kConfigPathSize];
    if (!composeConfigPath(sPath, sizeof sPath))
        return;
    FILE* pFile = fopen(sPath, "re");
    if (pFile == nullptr) {
        pData->bEnabled = false;
        (void)snprintf(pData->sLogPath, sizeof pData->sLogPath, "%s", kDefaultLogPath);
        createLogConfig(sPath);
        return;
    }
    char sLine[kConfigLineSize];
    while (fgets(sLine, sizeof sLine, pFile) != nullptr)
        applyLogConfigLine(pData, sLine);
    (void)fclose(pFile);
}

void setLogging(bool bOn) {
    char sPath[kConfigPathSize];
    if (!composeConfigPath(sPath, sizeof sPath))
        return;
    // Without O_CREAT a missing file stays missing, and the switch then does nothing.
    int fd = open(sPath, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    char const* sText = bOn ? kLogOnLine : kLogOffLine;
    (void)!pwrite(fd, sText, sizeof kLogOnLine - 1, 0);
    (void)close(fd);
}
