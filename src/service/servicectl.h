// Node service control: the state of a node's service, its actions and removal, and its leftover
// processes. A node's service is vlxcad@<node>.service on a systemd host and the init script
// /etc/init.d/vlxcad.<node> on any other host; the host kind is decided anew at every call.
//
//   serviceStatus   does the service's status output show a pattern?
//   serviceCommand  start, stop, enable or disable the service, judged by its state afterwards
//   serviceRemove   stop, then disable
//   killProcesses   SIGTERM to every process whose command line names the node
//
// All return 1 for success and 0 for failure; with bResultLine set they print the result line.
#pragma once

int serviceStatus(char const* sNodeName, char const* sPattern, bool bResultLine);
int serviceCommand(char const* sNodeName, char const* sAction, bool bResultLine);
// Whether the unit file of the node's service is enabled, as serviceEnable judges it: 1 or 0 on a
// systemd host (the status command only runs), -1 on an init-script host, which cannot tell.
int serviceEnabled(char const* sNodeName);
// Always prints the result line.
int serviceRemove(char const* sNodeName);
// Never signals this process, its parent or a process id below 2; reports nothing.
void killProcesses(char const* sNodeName);
