// Key database files: the directory lock, whole-file reads, atomic replacement, the stash.
//
//   lockDirectoryOf         shared or exclusive flock on the directory holding a database
//   readWholeFile           a file's bytes into guarded memory
//   replaceFile             temporary file beside the target (mode 0600), flushed, renamed over it
//   readStash, writeStash   the stashed database password, <database>.sth
//
// The stash is "ZKTSTH1\n" followed by the password's bytes.
#pragma once

#include "kdbcodec.h"

#include <cstddef>
#include <dirent.h>
#include <memory>

inline constexpr std::size_t kPathSize = 4096;
inline constexpr std::size_t kMaxDbFile = 16 * 1024 * 1024;

struct DirCloser {
    void operator()(DIR* pDir) const { (void)closedir(pDir); }
};
using DirLock = std::unique_ptr<DIR, DirCloser>;

// Locks the directory holding sPath until the handle is closed; with bMake a missing directory is
// made first (mode 0700). Empty on failure, with errno set.
DirLock lockDirectoryOf(char const* sPath, bool bExclusive, bool bMake);

// ZKTKM_OK, ZKTKM_E_NODB when the file does not exist, ZKTKM_E_FORMAT when it is no regular file
// or larger than iMax, ZKTKM_E_IO or ZKTKM_E_NOMEM.
int readWholeFile(char const* sPath, std::size_t iMax, SecureBytes* pData, std::size_t* piLen);

// ZKTKM_OK, or ZKTKM_E_IO with the target left as it was.
int replaceFile(char const* sPath, unsigned char const* pData, std::size_t iLen);

// ZKTKM_OK with the stashed password as text, ZKTKM_E_NOSTASH when there is no stash,
// ZKTKM_E_FORMAT, ZKTKM_E_IO or ZKTKM_E_NOMEM.
int readStash(char const* sDbPath, SecureBytes* pPassword);
int writeStash(char const* sDbPath, char const* sPassword);
