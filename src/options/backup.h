// Backups of the system options file vlx.sys, taken before each edit under the options-file lock.
#pragma once

// Copies the open options file iOptionsFd (read from its start, whatever its offset) into a new
// backup in the directory iDirFd (sDir names it for the log): vlx.sys.<seconds>.backup, or, when
// that name is taken, vlx.sys.<seconds>_<n>.backup with n from 000001, so that no backup is ever
// overwritten and names sort by time. The backup is written as a file without a name (O_TMPFILE),
// gets the options file's mode and owner, is synced and only then named: no stop leaves a
// partial backup or one readable by others than the options file. A failure is logged and
// returns false.
bool backupOptionsFile(int iDirFd, char const* sDir, int iOptionsFd);
