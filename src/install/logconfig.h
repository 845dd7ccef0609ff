// The utility configuration file <client dir>/vlxutillnx.conf: whether the diagnostic log is on
// and where it goes.
#pragma once

#include "base/log.h"

// Loader of the log settings (see setLogSettingsLoader): reads the configuration file, or creates
// it with logging off and the default log path when it is missing.
void loadLogSettings(_logData* pData);

// What reading the configuration file found.
enum class LogConfigRead {
    kNoInstallation, // no installation root: no configuration file to look for
    kMissing,        // the file is not there
    kUnreadable,     // it cannot be opened (a link, say)
    kUntrusted,      // not a regular file of root's that only root may write: logging stays off
    kRead,           // read: the settings are its lines'
};

// Reads the configuration file into the settings without creating or changing anything.
LogConfigRead readLogSettings(_logData* pData);

// Applies one line of the configuration file to the settings (LOGGING and LOGFILE grammar).
void applyLogConfigLine(_logData* pData, char const* sLine);

// The LOGGING line that a configuration file created by this process gets: off unless a setLogOn
// call says so before the first log line, so that the file it finds missing is made switched on
// in one step, never first switched off.
void setNewLogConfigSwitch(bool bOn);

// Handler of setLogOn / setLogOff: rewrites the first 14 bytes of the configuration file.
void setLogging(bool bOn);
