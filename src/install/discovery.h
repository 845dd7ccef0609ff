// Installation discovery: where the backup client package (installmap.h) is installed.
#pragma once

#include "base/hostcmd.h"

#include <cstddef>

// The installation root (no trailing slash), looked up once per process through rpm and kept;
// nullptr when it cannot be found (the next call asks rpm again).
char const* getBRBaseLocation();

// Composes "<installation root><sRelative>" into sBuf. Returns false, leaving sBuf empty, when
// the root cannot be found or the path does not fit into iSize bytes: such a path names no file.
bool composeRootPath(char* sBuf, std::size_t iSize, char const* sRelative);

// Opens the client directory's system options file vlx.sys for reading;
// empty when the root cannot be found or the file cannot be opened.
FilePtr openClientOptionsFile();

// The client directory as getBRLocation answers it, and the client package's version line as
// getBRVersion answers it (its line end kept), into sBuf; false when there is none.
bool readClientLocation(char* sBuf, std::size_t iSize);
bool readClientVersion(char* sBuf, std::size_t iSize);

// Handlers of getBRLocation and getBRVersion: print a value line or "Failed"; return 1 or 0.
int getBRLocation();
int getBRVersion();
