// Diagnostic log and result line.
//
// The log is off unless the utility configuration file (<client dir>/vlxutillnx.conf) switches it
// on and names its file. Logging never fails a command: every problem drops the line silently.
#pragma once

#include <cstddef>

inline constexpr std::size_t kLogPathSize = 1024;
inline constexpr char kDefaultLogPath[] = "/tmp/vlxutillnx.txt";
inline constexpr char kLogConfigName[] = "vlxutillnx.conf";

// Log settings of the process.
struct _logData {
    bool bEnabled;
    char sLogPath[kLogPathSize];
};

// Writes one line "<asctime> - <message>" to the diagnostic log when logging is on.
void Log(char const* sFormat, ...) __attribute__((format(printf, 1, 2)));

// Loads the settings into pData once per process (later calls return at once).
void logSetup(_logData* pData);

// Applies one line of the configuration file to the settings (LOGGING and LOGFILE grammar).
void applyLogConfigLine(_logData* pData, char const* sLine);

// Handler of setLogOn / setLogOff: rewrites the first 14 bytes of the configuration file.
void setLogging(bool bOn);

// Logs "<name> - Success|Failed" and prints the result line "Success" or "Failed".
void printResult(char const* sName, int iSuccess);
