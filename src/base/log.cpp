#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kLineSize = 1024;

_logData myLogData = {false, ""};
bool bLoggingInit = false;
LogSettingsLoader g_pLogSettingsLoader = nullptr;

// Opens the log for appending. The default path lies in world-writable /tmp and the utility runs
// as root: never follow a link, never block on a FIFO, and only write to a regular file of our
// own user with a single name.
int openLogFile(char const* sPath) {
    int fd = open(sPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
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
    sAsc[strcspn(sAsc, "\n")] = '\0';
    (void)snprintf(sBuf, iSize, "%s", sAsc);
    return true;
}

// Copies sMessage into sOut (iSize bytes), writing control bytes escaped ("\n", "\r", "\t",
// "\xHH") so that outside text in a message (a command word, an argument, a line of a file) can
// never end the line early and forge the next one. Line ends at the very end stay (a quoted line's
// own end before the message's leaves an empty line, as it always did).
void escapeControls(char const* sMessage, char* sOut, std::size_t iSize) {
    std::size_t iKeepFrom = strlen(sMessage);
    while (iKeepFrom > 0 && sMessage[iKeepFrom - 1] == '\n')
        --iKeepFrom;
    std::size_t iOut = 0;
    for (std::size_t i = 0; sMessage[i] != '\0'; ++i) {
        auto c = static_cast<unsigned char>(sMessage[i]);
        char sEscape[8] = {static_cast<char>(c), '\0'};
        if ((c < 0x20 || c == 0x7f) && i < iKeepFrom) {
            char cShort = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\0';
            if (cShort != '\0')
                (void)snprintf(sEscape, sizeof sEscape, "\\%c", cShort);
            else
                (void)snprintf(sEscape, sizeof sEscape, "\\x%02x", c);
        }
        std::size_t iLen = strlen(sEscape);
        if (iOut + iLen >= iSize)
            break; // cut before an escape, never inside one
        memcpy(sOut + iOut, sEscape, iLen);
        iOut += iLen;
    }
    sOut[iOut] = '\0';
}

// Loads the settings once per process. Marked begun first: a Log call made by the loader itself
// (the installation lookup logs) writes nothing and does not load again.
void logSetup(_logData* pData) {
    if (bLoggingInit)
        return;
    bLoggingInit = true;
    if (g_pLogSettingsLoader != nullptr)
        g_pLogSettingsLoader(pData);
}

} // namespace

void setLogSettingsLoader(LogSettingsLoader pLoader) {
    g_pLogSettingsLoader = pLoader;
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
    char sEscaped[kLineSize];
    escapeControls(sMessage, sEscaped, sizeof sEscaped);
    char sLine[kLineSize];
    int iLen = snprintf(sLine, sizeof sLine, "%s - %s", sTime, sEscaped);
    if (iLen > 0) {
        std::size_t iWrite = static_cast<std::size_t>(iLen);
        if (iWrite > sizeof sLine - 1)
            iWrite = sizeof sLine - 1;
        (void)!write(fd, sLine, iWrite); // one write() per line keeps concurrent lines whole
    }
    (void)close(fd);
}

void printResult(char const* sName, int iSuccess) {
    Log("%s - %s\n", sName, iSuccess ? "Success" : "Failed");
    (void)puts(iSuccess ? "Success" : "Failed");
}
