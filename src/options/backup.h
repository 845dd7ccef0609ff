// Backups of the system options file vlx.sys, taken before each edit under the options-file lock.
#pragma once

// Copies the open options file iOptionsFd (read from its start, whatever its offset) into a new
// backup in the directory iDirFd (sDir names it for the log): vlx.sys.<seconds>.backup, or, when
// that name is taken, vlx.sys.<seconds>_<n>.backup with n from 000001, so that no backup is ever
// overwritten and names sort by time. The backup is created without following a link, gets the
// options file's mode and owner and is synced. A failure is logged, leaves no partial backup and
// returns false.
bool backupOptionsFile(int iDirFd, char const* sDir, int iOptionsFd);
