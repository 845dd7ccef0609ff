// The options-file lock: one exclusive advisory lock per directory holding a vlx.sys.
//
// Every read-modify-write of an options file (adding or removing a stanza, moving the file aside)
// holds it from the first read to the last write, so that concurrent calls neither lose nor
// duplicate stanzas. The lock is an flock on the directory itself: no extra file appears.
#pragma once

#include <dirent.h>
#include <memory>

struct DirCloser {
    void operator()(DIR* pDir) const { (void)closedir(pDir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Takes the lock, waiting for other holders; released when the handle is closed. Empty (and the
// failure logged, errno kept) when the directory cannot be opened or locked.
DirHandle lockOptionsDirectory(char const* sDirectory);
