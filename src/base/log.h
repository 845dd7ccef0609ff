// Diagnostic log and result line.
//
// The log is off until its settings are loaded and switch it on. The settings come from a loader
// that the front end names before the first Log call (the utility configuration file, see
// install/logconfig.h); a process that names none, such as a unit test, never logs. Logging
// never fails a command: every problem drops the line silently.
#pragma once

#include <cstddef>

inline constexpr std::size_t kLogPathSize = 1024;
inline constexpr char kDefaultLogPath[] = "/tmp/vlxutillnx.txt";

// Log settings of the process.
struct _logData {
    bool bEnabled;
    char sLogPath[kLogPathSize];
};

// Fills the settings record; called at most once per process, by the first Log call.
using LogSettingsLoader = void (*)(_logData* pData);

// Names the loader of the log settings. Log calls made while it runs write nothing, so the loader
// may use code that logs.
void setLogSettingsLoader(LogSettingsLoader pLoader);

// Writes one line "<asctime> - <message>" to the diagnostic log when logging is on.
void Log(char const* sFormat, ...) __attribute__((format(printf, 1, 2)));

// Logs "<name> - Success|Failed" and prints the result line "Success" or "Failed".
void printResult(char const* sName, int iSuccess);
