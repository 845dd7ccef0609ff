// Host preparation: database directories of the service user.
//
//   createDbPath   creates one directory (mode 0774 less the umask) and gives it to the account
//                  and group "tovrex"
#pragma once

// Handler of createDbPath: prints the result line; returns 1 on success, 0 on failure. Only the
// directory that mkdir made gets the owner, through a descriptor opened right after: a name that
// someone replaced in the meantime (a link, another directory) is never changed, and the result
// is a failure. A directory that was created stays in place when the later steps fail.
int createDbPath(char const* sPath);
