// Files that decide what root runs (code it loads): trusted only where root alone can change
// them, on the whole way to them.
#pragma once

#include "base/safefile.h"

// Opens the absolute path sPath for reading when the file and every directory on the way to it
// belong to root and no one else can write them (group and other write bits off). A symbolic link
// on the way is followed only when root owns it (its directory is checked already), and its target
// is walked by the same rule. Each component is opened by descriptor from the one before, never by
// a second lookup of a path, and what is returned is the file that was checked.
// Empty with errno set otherwise: a file that fails the rule is logged as
// "Error: <path> is <why> - not trusted" with the path that failed (a link's target as walked);
// a missing file (ENOENT) logs nothing, as a plain open would not.
FdHandle openRootOnlyFile(char const* sPath);

// As openRootOnlyFile, for a file that root runs and gives a group-writable mode (a service's
// unit file or init script): the file must also belong to root's group, whose write bit it may
// have; the directories on the way follow the plain rule.
FdHandle openRootGroupFile(char const* sPath);
