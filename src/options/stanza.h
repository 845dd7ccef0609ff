// Node stanza assembly and removal in a system options file vlx.sys.
//
// Both make a timestamped backup vlx.sys.<seconds>.backup (mode 0644) first and hold the options
// file lock of the directory for their whole read-modify-write.
#pragma once

// Appends the node's prepared stanza file(s) (entries of sSourceDir whose name contains the node
// name and ".sys") to <sTargetDir>/vlx.sys unless the node is configured there, and moves its
// options file (".opt") into sTargetDir. Prints the result line; returns 1 or 0.
int createSysFile(char const* sSourceDir, char const* sTargetDir, char const* sNodeName);

// Removes the node's stanza from the client directory's vlx.sys, replacing the file atomically.
// Prints nothing; returns 1 when a stanza was removed, else 0.
int removeNodeFromSysFile(char const* sNodeName);
