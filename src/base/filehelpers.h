// File helpers shared by the commands.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// Copies sSource onto sDest byte for byte. The source is opened without following a link and must
// be a regular file with a single name, and not the destination under another name. The copy is
// written to a new temporary file beside sDest, flushed to disk and renamed over sDest: whatever
// sDest was (a link, a FIFO, another file's second name) is replaced, never written through, and a
// failed copy leaves an existing sDest as it was. An existing sDest that another user left in a
// directory others can write (as /tmp) is refused, whatever it is. With bRemoveSource the source is
// removed once the copy is in place (a move); a move whose source cannot be removed fails and puts
// the destination back as it was (a move keeps the destination's old file as ".vlxold.<name>"
// until the source is gone; a later call removes that name when a stopped one left it). A
// directory that cannot be flushed after the rename is logged only. With bResultLine the result
// line is printed. Returns 1 on success, 0 on failure.
int copyFile(char const* sSource, char const* sDest, bool bRemoveSource, bool bResultLine);

// copyFile's move without result line, the copy owned by the utility and given iMode before it
// takes the destination's name.
int moveFileAs(char const* sSource, char const* sDest, mode_t iMode);

// Owner and permission bits of a file.
struct FileOwnerMode {
    uid_t iUid;
    gid_t iGid;
    mode_t iMode;
};

// What copyFile gives the copy. An existing destination (*pDest, not followed) that is a regular
// file with a single name keeps its owner and mode. Otherwise, with no destination or one that is
// replaced (a link, a second name of another file, no regular file), the copy is the utility's
// (iUid, iGid) with the source's read, write and search bits less group and world write: no
// set-id bits, whatever the umask.
FileOwnerMode copyOwnerMode(struct stat const& stSource, struct stat const* pDest, uid_t iUid,
                            gid_t iGid);

// Appends every byte of the file iFrom, read from its start whatever its offset, to iTo. False
// (errno set) when a read or a write fails.
bool copyAllData(int iFrom, int iTo);

// Writes all iLen bytes to fd, going on after partial writes and interruptions. False (errno set)
// when a write fails.
bool writeAll(int fd, char const* pData, std::size_t iLen);
