// The sandbox host: a private mount and network namespace over a throw-away root.
//
// /etc, /usr, /opt, /var, /home, /root and /srv are overlays whose upper layer is a fresh tmpfs;
// /tmp, /run and /dev/shm are fresh tmpfs; / is read-only; the loopback interface is up and no
// other interface exists. The build directory is visible read-only at kSandboxBuildDir wherever
// the checkout lies. Everything written vanishes with the namespace.
#pragma once

#include <string>

inline constexpr char kSandboxDir[] = "/run/vlxsandbox";
inline constexpr char kSandboxBuildDir[] = "/run/vlxsandbox/build";
inline constexpr char kSandboxCallLog[] = "/run/vlxsandbox/calls.log";
inline constexpr char kSandboxPath[] =
    "/run/vlxsandbox/build/hosttools:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Enters a new sandbox host; the process's root view is the sandbox afterwards. On failure the
// reason is in *pError and the process may be half-way (callers must not go on).
bool enterSandbox(char const* sBuildDir, std::string* pError);

// Returns to the namespaces the process had before its first enterSandbox().
bool leaveSandbox(std::string* pError);

// True only when this process is in a sandbox made by enterSandbox(): another mount namespace
// than the host's, a read-only root, overlays on /etc and /var, and a tmpfs on /tmp.
bool insideSandbox(std::string* pError);
