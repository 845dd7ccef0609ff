// The host's state as one JSON object, for callers that manage many hosts: what the other
// commands and the utility's own readers would find, gathered without changing anything.
//
// It reads the installation, vlx.sys, the log settings, the sudoers include, FRLog.config and the
// web server's ports, and asks each node's service for its state (status commands only). It takes
// no lock, writes no log line and creates no file, not even the utility's configuration file.
#pragma once

// Handler of getHostState: prints the object and a newline. Returns 1 (0 when standard output
// could not be written).
int getHostState();
