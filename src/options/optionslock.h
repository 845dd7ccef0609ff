// The options-file lock: one exclusive advisory lock per directory holding a vlx.sys.
//
// Every read-modify-write of an options file (adding or removing a stanza, moving the file aside)
// holds it from the first read to the last write, so that concurrent calls neither lose nor
// duplicate stanzas. The lock is an flock on the lock file vlx.sys.lock in that directory, a
// regular file of root's that no one else may open (0600, created without following a link):
// no other user can take the lock and so stop node management.
#pragma once

#include <dirent.h>
#include <memory>

// The directory, and the lock file's descriptor (-1: none), closed with it.
struct DirCloser {
    int fdLock = -1;
    void operator()(DIR* pDir) const;
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

inline constexpr char kOptionsLockName[] = "vlx.sys.lock";

// How long a call waits for another holder: a cleanup of all nodes holds the lock while it stops
// every node's service, and one stop may take as long as the service manager's stop timeout
// (systemd's default is 90 seconds), so a few slow stops fit; past that the caller gets a failure
// that names the holder instead of a wait without end.
inline constexpr unsigned kOptionsLockWaitMs = 5 * 60 * 1000;

// Takes the lock of sDirectory, waiting at most iWaitMs for another holder; released when the
// handle is closed. Empty (errno kept, the failure logged) when the directory cannot be opened,
// the lock file is not root's alone, or the lock stays held past the wait: the log then names the
// holding process (pid and command, from /proc/locks and /proc/<pid>/comm).
DirHandle lockOptionsDirectory(char const* sDirectory, unsigned iWaitMs = kOptionsLockWaitMs);
