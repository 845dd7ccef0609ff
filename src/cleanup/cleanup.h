// Node cleanup: take one node or every node off the host.
#pragma once

// Stops and disables the node's service and removes its files (the host kind's list). With
// bResultLine prints "Success". Returns 1.
int cleanupDmFiles(char const* sNodeName, bool bResultLine);

// Cleans the node found in the client directory's vlx.sys: its service and files, the firewall
// rules of its stanza's ports, then the stanza. Prints the result line; 0 when not found.
int cleanupDm(char const* sNodeName);

// Cleans every node of vlx.sys, removes every port rule it names, moves the file to a backup
// and, on a systemd host, deletes the template unit. Prints "Success"; returns 1.
int cleanupDmAll();
