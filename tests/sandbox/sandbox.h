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
#include <vector>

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

// How startInSandbox() sets up a process: its standard streams, whether its addresses are fixed
// (no address randomisation, so that two runs of a program make the same calls), and the program
// when argv[0] is not its path (a command line that ps shows, say).
struct ProcessStart {
    char const* sStdin = "/dev/null";
    char const* sStdout = "/dev/null";
    char const* sStderr = "/dev/null";
    bool bFixedAddresses = false;
    char const* sProgram = nullptr;
};

// Starts argv (argv[0] a full path, unless start names the program) with the environment env in
// the sandbox: the files of start as standard streams, /tmp as its directory, umask 022 and a
// process group of its own, so that a stray kill(0, ...) cannot reach the caller. Returns once
// the child has executed the program (or ended): its pid; -1 with the reason in *pError when this
// process is not inside a sandbox host, or -1 with errno set when fork() failed (then *pError
// stays empty). A child that cannot set itself up ends with exit status 126, one that cannot
// execute the program with 127.
pid_t startInSandbox(std::vector<std::string> argv, std::vector<std::string> env,
                     ProcessStart const& start, std::string* pError);
