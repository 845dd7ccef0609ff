// File helpers shared by the commands.
#pragma once

#include <cstddef>

// Copies sSource onto sDest byte for byte (sDest created or truncated). With bRemoveSource the
// source is removed once the destination was written and closed without error (a move). With
// bResultLine the result line is printed. Returns 1 on success, 0 on failure.
int copyFile(char const* sSource, char const* sDest, bool bRemoveSource, bool bResultLine);

// Sets the permission bits of sPath to sMode read as octal ("0644" or "644"); logs a failure.
// Returns 0 or -1 as chmod does.
int doChmod(char const* sMode, char const* sPath);

// Writes all iLen bytes to fd, going on after partial writes and interruptions. False (errno set)
// when a write fails.
bool writeAll(int fd, char const* pData, std::size_t iLen);
