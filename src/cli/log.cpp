/*
 * Writes diagnostic lines to a file named in the configuration, and prints result lines. The first
 * Log call loads the settings into the process-wide myLogData through logSetup; later calls reuse
 * them. Each line then opens the log, checks it, writes once and closes it again. setLogging
 * changes only the file, so settings already loaded stay in force until the process ends.
 */
#include "cli/log.h"

#include "options/discovery.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kConfigPathSize = 256;
constexpr std::size_t kConfigLineSize = 256;
constexpr std::size_t kLineSize = 1024;
constexpr char kLogOnLine[] = "LOGGING true \n";  // both texts are 14 bytes, so switching
constexpr char kLogOffLine[] = "LOGGING false\n"; // replaces the first line exactly
static_assert(sizeof(kLogOnLine) == sizeof(kLogOffLine));

_logData myLogData = {false, ""};
bool bLoggingInit = false;

bool composeConfigPath(char* sPath, std::size_t iSize) {
    char sRelative[kConfigPathSize];
    (void)snprintf(sRelative, sizeof sRelative, "%s%s", kClientDirSuffix, kLogConfigName);
    return composeRootPath(sPath, iSize, sRelative);
}

// Creates the configuration file with logging off and the default log path.
void createLogConfig(char const* sPath) {
    // The logging line has to come first, because setLogging overwrites the start of the file and
    // the parser needs it before the LOGFILE line.
    FILE* pFile = fopen(sPath, "w");
    if (pFile == nullptr)
        return;
    (void)fputs(kLogOffLine, pFile);
    (void)fprintf(pFile, "LOGFILE %s\n", kDefaultLogPath);
    (void)fclose(pFile);
}

// Opens the log for appending. The default path lies in world-writable /tmp and the utility runs
// as root: never follow a link, never block on a FIFO, and only write to a regular file of our
// own user with a single name.
int openLogFile(char const* sPath) {
    int fd = open(sPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    // Examines the open descriptor rather than the path, so the file checked is the very file
    // written to, even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

bool localTimeText(char* sBuf, std::size_t iSize) {
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1))
        return false;
    struct tm tmNow;
    if (localtime_r(&now, &tmNow) == nullptr)
        return false;
    char sAsc[64];
    if (asctime_r(&tmNow, sAsc) == nullptr)
        return false;
    // asctime_r ends its text with a newline, which would split the log line after the time.
    sAsc[strcspn(sAsc, "\n")] = '\0';
    (void)snprintf(sBuf, iSize, "%s", sAsc);
    return true;
}

} // namespace

void applyLogConfigLine(_logData* pData, char const* sLine) {
    bool bLoggingLine = strstr(sLine, "logging") != nullptr || strstr(sLine, "LOGGING") != nullptr;
    bool bLogfileLine = strstr(sLine, "logfile") != nullptr || strstr(sLine, "LOGFILE") != nullptr;
    if (bLoggingLine)
        pData->bEnabled = strstr(sLine, "true") != nullptr || strstr(sLine, "TRUE") != nullptr;
    // A LOGFILE line counts only once logging is on, so order matters: placed above "LOGGING true"
    // it is skipped and the path stays as it was.
    if (!bLogfileLine || !pData->bEnabled)
        return;
    // The path runs from the first slash to the end of the line, trailing blanks included; a
    // relative name without a slash is ignored.
    char const* sSlash = strchr(sLine, '/');
    if (sSlash == nullptr)
        return;
    std::size_t iLen = strcspn(sSlash, "\n");
    if (iLen > sizeof pData->sLogPath - 1)
        iLen = sizeof pData->sLogPath - 1;
    memcpy(pData->sLogPath, sSlash, iLen);
    pData->sLogPath[iLen] = '\0';
}

// The flag belongs to the process, not to pData: a second call with another struct leaves that
// struct untouched.
void logSetup(_logData* pData) {
    if (bLoggingInit)
        return;
    bLoggingInit = true; // a Log call made while loading (by the root lookup) writes nothing

    char sPath[kConfigPathSize];
    if (!composeConfigPath(sPath, sizeof sPath))
        return;
    FILE* pFile = fopen(sPath, "r");
    // Taken whenever the file cannot be opened for reading, not just when it is missing.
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

void Log(char const* sFormat, ...) {
    logSetup(&myLogData);
    if (!myLogData.bEnabled)
        return;
    char sTime[64];
    if (!localTimeText(sTime, sizeof sTime))
        return;
    int fd = openLogFile(myLogData.sLogPath);
    if (fd < 0)
        return;
    char sMessage[kLineSize];
    va_list args;
    va_start(args, sFormat);
    (void)vsnprintf(sMessage, sizeof sMessage, sFormat, args);
    va_end(args);
    char sLine[kLineSize];
    // snprintf returns the length it wanted, not what it stored. With a 24-byte time, 3 bytes of
    // separator and a full 1023-byte message that is 1050, so the length is cut to 1023; otherwise
    // write would read past sLine.
    int iLen = snprintf(sLine, sizeof sLine, "%s - %s", sTime, sMessage);
    if (iLen > 0) {
        std::size_t iWrite = static_cast<std::size_t>(iLen);
        if (iWrite > sizeof sLine - 1)
            iWrite = sizeof sLine - 1;
        (void)!write(fd, sLine, iWrite); // one write() per line keeps concurrent lines whole
    }
    (void)close(fd);
}

void setLogging(bool bOn) {
    char sPath[kConfigPathSize];
    if (!composeConfigPath(sPath, sizeof sPath))
        return;
    // Without O_CREAT a missing file stays missing and the call does nothing.
    int fd = open(sPath, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    // Exactly 14 bytes are replaced, so the first line has to be that long. "LOGGING true" without
    // its trailing blank is 13 with the newline, and the write would reach the first byte of the
    // next line.
    char const* sText = bOn ? kLogOnLine : kLogOffLine;
    (void)!pwrite(fd, sText, sizeof kLogOnLine - 1, 0);
    (void)close(fd);
}

// The printed line does not depend on the log being on; any nonzero value counts as success.
void printResult(char const* sName, int iSuccess) {
    Log("%s - %s\n", sName, iSuccess ? "Success" : "Failed");
    (void)puts(iSuccess ? "Success" : "Failed");
}
