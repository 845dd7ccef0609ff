// The sandbox host: private mount, network and PID namespaces over a throw-away root.
//
// /etc, /usr, /opt, /var, /home, /root and /srv are overlays whose upper layer is a fresh tmpfs;
// /tmp, /run and /dev/shm are fresh tmpfs; / is read-only; the loopback interface is up and no
// other interface exists. The build directory is visible read-only at kSandboxBuildDir wherever
// the checkout lies. Everything written vanishes with the namespace.
//
// The process that enters stays where it is in the machine's PID namespace, but every process it
// starts afterwards lives in the sandbox's own PID namespace, under an init (pid 1) forked for
// it, whose /proc is mounted at /proc (with /proc/sys read-only): there, no process outside the
// sandbox can be seen or signalled. Leaving ends the init and with it every process of the
// namespace.
#pragma once

#include <string>
#include <sys/types.h>

inline constexpr char kSandboxDir[] = "/run/vlxsandbox";
inline constexpr char kSandboxBuildDir[] = "/run/vlxsandbox/build";
inline constexpr char kSandboxCallLog[] = "/run/vlxsandbox/calls.log";
// Where the sandbox shows the test host tools: the first directory of the PATH that the utility
// gives every tool it starts.
inline constexpr char kSandboxToolsDir[] = "/usr/local/sbin";
inline constexpr char kSandboxPath[] =
    "/run/vlxsandbox/build/hosttools:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Enters a new sandbox host; the process's root view is the sandbox afterwards and the processes
// it starts live in the sandbox's PID namespace. On failure the reason is in *pError and the
// process may be half-way (callers must not go on, but may leaveSandbox()).
bool enterSandbox(char const* sBuildDir, std::string* pError);

// Ends the sandbox's init and with it every process of its PID namespace (the caller's own
// children there are reaped here: the init cannot end before), then returns to the namespaces the
// process had before its first enterSandbox(). Does nothing more when called again.
bool leaveSandbox(std::string* pError);

// True only when this process is in a sandbox made by enterSandbox(): another mount namespace
// than the host's, new processes going into another PID namespace than the host's whose init is
// alive and whose /proc is the one at /proc, a read-only root, overlays on /etc and /var, and a
// tmpfs on /tmp.
bool insideSandbox(std::string* pError);

// The signals that reached the sandbox's init (pid 1) so far, as a mask with bit n-1 for signal n:
// the init holds every signal blocked, so none is lost. 0 when not inside a sandbox.
unsigned long long sandboxInitSignals();

// The pid under which the processes of the sandbox see one of its processes, given as this
// process knows it (the value fork() returned); 0 when it is no process of a PID namespace below
// this process's own.
pid_t sandboxPid(pid_t iPid);
