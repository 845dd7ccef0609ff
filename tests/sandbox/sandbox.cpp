#include "sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char const* kOverlaidDirs[] = {"/etc", "/usr", "/opt", "/var", "/home", "/root", "/srv"};
constexpr char kLayersDir[] = "/run/.layers"; // staging tmpfs, detached once the overlays hold it
// Files of the sandbox's /proc whose writing would change the whole machine.
constexpr char const* kReadOnlyProcFiles[] = {"/proc/sys", "/proc/sysrq-trigger"};

int g_iHostMntFd = -1;
int g_iHostNetFd = -1;
int g_iHostPidFd = -1;
int g_iHostProcFd = -1; // the machine's /proc, where this process has its pid
ino_t g_iHostMntIno = 0;
ino_t g_iHostPidIno = 0;
pid_t g_iInitPid = -1; // the sandbox's init, by the pid fork() returned

bool fail(std::string* pError, char const* sWhat, char const* sPath) {
    *pError = std::string(sWhat) + " " + sPath + ": " + strerror(errno);
    return false;
}

bool rememberHostNamespaces(std::string* pError) {
    if (g_iHostProcFd >= 0)
        return true;
    g_iHostMntFd = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    g_iHostNetFd = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    g_iHostPidFd = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    struct stat stMnt, stPid;
    if (g_iHostMntFd < 0 || g_iHostNetFd < 0 || g_iHostPidFd < 0 ||
        fstat(g_iHostMntFd, &stMnt) != 0 || fstat(g_iHostPidFd, &stPid) != 0)
        return fail(pError, "open", "/proc/self/ns");
    g_iHostMntIno = stMnt.st_ino;
    g_iHostPidIno = stPid.st_ino;
    g_iHostProcFd = open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return g_iHostProcFd >= 0 || fail(pError, "open", "/proc");
}

// The whole text of a file (of a directory given by descriptor); empty when it cannot be read.
std::string readAt(int iDirFd, char const* sPath) {
    std::string sText;
    int fd = openat(iDirFd, sPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return sText;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        sText.append(buf, static_cast<std::size_t>(n));
    (void)close(fd);
    return sText;
}

// The numbers of a whitespace-separated list, up to the first word that is none.
std::vector<long> numbers(char const* s) {
    std::vector<long> values;
    for (char* sEnd = nullptr;; s = sEnd) {
        long iValue = strtol(s, &sEnd, 10);
        if (sEnd == s)
            return values;
        values.push_back(iValue);
    }
}

// Mounts the PID namespace's own /proc (procfs shows the namespace of the process that mounts
// it), with the files that would reach the whole machine read-only.
bool mountProc() {
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return false;
    for (char const* sPath : kReadOnlyProcFiles) {
        if (access(sPath, F_OK) != 0)
            continue; // not in this kernel
        if (mount(sPath, sPath, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount(nullptr, sPath, nullptr,
                  MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  nullptr) != 0)
            return false;
    }
    return true;
}

// The sandbox's init, pid 1 of its PID namespace: it mounts the namespace's /proc, reports 0 or
// the errno of its set-up on fdReady, and then only waits to be killed. Orphans of the namespace
// come to it and are reaped by the kernel (SIGCHLD ignored); every other signal stays blocked and
// pending, for sandboxInitSignals().
[[noreturn]] void runInit(int fdReady) {
    int iError = 0;
    // It ends with the process that made it, and lives in a session of its own: neither the
    // caller's terminal nor a kill(0, ...) in the caller's process group reaches it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || setsid() < 0 || !mountProc())
        iError = errno;
    sigset_t blocked;
    (void)sigfillset(&blocked);
    (void)sigdelset(&blocked, SIGCHLD);
    if (iError == 0 &&
        (sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0 || signal(SIGCHLD, SIG_IGN) == SIG_ERR))
        iError = errno;
    // When the caller is gone already, the write fails (SIGPIPE is blocked by now).
    if (write(fdReady, &iError, sizeof iError) != sizeof iError || iError != 0)
        _exit(1);
    (void)close_range(0, ~0U, 0);
    for (;;)
        (void)pause();
}

// Forks the init of the PID namespace that unshare() made for the children (the first child
// becomes it) and waits until it has mounted /proc in place of the machine's.
bool startInit(std::string* pError) {
    if (umount2("/proc", MNT_DETACH) != 0)
        return fail(pError, "detach the machine's", "/proc");
    int fdReady[2];
    if (pipe2(fdReady, O_CLOEXEC) != 0)
        return fail(pError, "pipe to", "the init");
    g_iInitPid = fork();
    if (g_iInitPid == 0) {
        (void)close(fdReady[0]);
        runInit(fdReady[1]);
    }
    int iError = errno; // of fork(), when it failed
    (void)close(fdReady[1]);
    if (g_iInitPid > 0) {
        ssize_t n = 0;
        while ((n = read(fdReady[0], &iError, sizeof iError)) < 0 && errno == EINTR) {
        }
        if (n != sizeof iError)
            iError = n < 0 ? errno : ECHILD;
    }
    (void)close(fdReady[0]);
    errno = iError;
    return iError == 0 || fail(pError, "start the init of", "the PID namespace");
}

// Ends the init and with it the PID namespace. The init's end waits until every process of the
// namespace is gone, the caller's ended children too: they are reaped first.
void endInit() {
    if (g_iInitPid <= 0)
        return;
    (void)kill(g_iInitPid, SIGKILL);
    for (long iChild : numbers(readAt(g_iHostProcFd, "thread-self/children").c_str())) {
        pid_t iPid = static_cast<pid_t>(iChild);
        if (iPid != g_iInitPid && sandboxPid(iPid) != 0)
            (void)waitpid(iPid, nullptr, 0);
    }
    (void)waitpid(g_iInitPid, nullptr, 0);
    g_iInitPid = -1;
}

bool mountTmpfs(char const* sTarget, char const* sOptions, std::string* pError) {
    if (mount("tmpfs", sTarget, "tmpfs", MS_NOSUID | MS_NODEV, sOptions) != 0)
        return fail(pError, "mount tmpfs on", sTarget);
    return true;
}

// Lays an overlay over sDir whose upper layer lives in the staging tmpfs; the merged root keeps
// the real directory's mode and owner.
bool overlayDir(char const* sDir, std::string* pError) {
    struct stat st;
    if (stat(sDir, &st) != 0 || !S_ISDIR(st.st_mode))
        return true; // nothing to protect
    std::string sBase = std::string(kLayersDir) + sDir;
    std::string sUpper = sBase + "/upper", sWork = sBase + "/work";
    if (mkdir(sBase.c_str(), 0700) != 0 || mkdir(sUpper.c_str(), st.st_mode & 07777) != 0 ||
        mkdir(sWork.c_str(), 0700) != 0 || chown(sUpper.c_str(), st.st_uid, st.st_gid) != 0 ||
        chmod(sUpper.c_str(), st.st_mode & 07777) != 0)
        return fail(pError, "prepare layer for", sDir);
    std::string sOptions =
        std::string("lowerdir=") + sDir + ",upperdir=" + sUpper + ",workdir=" + sWork;
    if (mount("overlay", sDir, "overlay", 0, sOptions.c_str()) != 0)
        return fail(pError, "mount overlay on", sDir);
    return true;
}

bool bringLoopbackUp(std::string* pError) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(pError, "socket for", "lo");
    struct ifreq ifr = {};
    (void)snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    bool bOk = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    bOk = bOk && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    (void)close(fd);
    return bOk || fail(pError, "bring up", "lo");
}

// Attaches the detached copy of the build directory read-only at kSandboxBuildDir.
bool attachBuildDir(int iTreeFd, std::string* pError) {
    if (mkdir(kSandboxDir, 0755) != 0 || mkdir(kSandboxBuildDir, 0755) != 0)
        return fail(pError, "mkdir", kSandboxBuildDir);
    if (move_mount(iTreeFd, "", AT_FDCWD, kSandboxBuildDir, MOVE_MOUNT_F_EMPTY_PATH) != 0)
        return fail(pError, "attach build directory at", kSandboxBuildDir);
    if (mount(nullptr, kSandboxBuildDir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return fail(pError, "remount read-only", kSandboxBuildDir);
    return true;
}

// The utility gives every tool it starts a fixed PATH, whose first directory is /usr/local/sbin:
// the test host tools (spies and fakes) are found there, ahead of the real ones.
bool exposeHostTools(std::string* pError) {
    std::string const sTools = std::string(kSandboxBuildDir) + "/hosttools";
    if (access(sTools.c_str(), F_OK) != 0)
        return true; // a build without the test tools
    if (mount(sTools.c_str(), kSandboxToolsDir, nullptr, MS_BIND, nullptr) != 0)
        return fail(pError, "bind the host tools at", kSandboxToolsDir);
    return true;
}

bool buildSandbox(char const* sBuildDir, std::string* pError) {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0)
        return fail(pError, "unshare", "mount, network and PID namespace");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(pError, "make private", "/");
    // Take the build directory along before /tmp or /run may hide it.
    int iTreeFd =
        open_tree(AT_FDCWD, sBuildDir, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    if (iTreeFd < 0)
        return fail(pError, "clone mount of", sBuildDir);
    bool bOk = mountTmpfs("/run", "mode=0755", pError);
    if (bOk && mkdir(kLayersDir, 0700) != 0)
        bOk = fail(pError, "mkdir", kLayersDir);
    for (char const* sDir : kOverlaidDirs)
        bOk = bOk && overlayDir(sDir, pError);
    if (bOk && umount2("/run", MNT_DETACH) != 0)
        bOk = fail(pError, "detach staging tmpfs on", "/run");
    bOk = bOk && mountTmpfs("/run", "mode=0755", pError) &&
          mountTmpfs("/tmp", "mode=1777", pError) && mountTmpfs("/dev/shm", "mode=1777", pError) &&
          attachBuildDir(iTreeFd, pError) && exposeHostTools(pError);
    (void)close(iTreeFd);
    if (bOk && mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        bOk = fail(pError, "remount read-only", "/");
    bOk = bOk && bringLoopbackUp(pError);
    if (bOk && chdir("/") != 0)
        bOk = fail(pError, "chdir", "/");
    return bOk;
}

bool hasFsType(char const* sPath, long iMagic) {
    struct statfs st;
    return statfs(sPath, &st) == 0 && static_cast<long>(st.f_type) == iMagic;
}

} // namespace

bool enterSandbox(char const* sBuildDir, std::string* pError) {
    if (!rememberHostNamespaces(pError))
        return false;
    if (!buildSandbox(sBuildDir, pError) || !startInit(pError))
        return false;
    return insideSandbox(pError);
}

bool leaveSandbox(std::string* pError) {
    if (g_iHostProcFd < 0)
        return true;
    endInit();
    if (setns(g_iHostNetFd, CLONE_NEWNET) != 0 || setns(g_iHostMntFd, CLONE_NEWNS) != 0 ||
        setns(g_iHostPidFd, CLONE_NEWPID) != 0)
        return fail(pError, "setns back to", "the host namespaces");
    return true;
}

bool insideSandbox(std::string* pError) {
    // This process has no pid in the sandbox's /proc: its own namespaces are read in the
    // machine's.
    struct stat st;
    if (g_iHostProcFd < 0 || fstatat(g_iHostProcFd, "thread-self/ns/mnt", &st, 0) != 0 ||
        st.st_ino == g_iHostMntIno) {
        *pError = "not inside a sandbox mount namespace";
        return false;
    }
    struct stat stInit;
    if (fstatat(g_iHostProcFd, "thread-self/ns/pid_for_children", &st, 0) != 0 ||
        st.st_ino == g_iHostPidIno || stat("/proc/1/ns/pid", &stInit) != 0 ||
        stInit.st_ino != st.st_ino) {
        *pError = "new processes would not start in the sandbox's PID namespace, under its init "
                  "and with its /proc";
        return false;
    }
    struct statvfs vfs;
    if (statvfs("/", &vfs) != 0 || (vfs.f_flag & ST_RDONLY) == 0) {
        *pError = "the root is writable";
        return false;
    }
    for (char const* sDir : {"/etc", "/var", "/opt", "/root"}) {
        if (!hasFsType(sDir, OVERLAYFS_SUPER_MAGIC)) {
            *pError = std::string(sDir) + " is not a throw-away overlay";
            return false;
        }
    }
    if (!hasFsType("/tmp", TMPFS_MAGIC) || !hasFsType("/run", TMPFS_MAGIC)) {
        *pError = "/tmp or /run is not a fresh tmpfs";
        return false;
    }
    return true;
}

unsigned long long sandboxInitSignals() {
    std::string sError;
    if (!insideSandbox(&sError))
        return 0;
    std::string const sStatus = readAt(AT_FDCWD, "/proc/1/status");
    unsigned long long iMask = 0;
    for (char const* sField : {"\nShdPnd:", "\nSigPnd:"}) {
        std::size_t i = sStatus.find(sField);
        if (i != std::string::npos)
            iMask |= strtoull(sStatus.c_str() + i + strlen(sField), nullptr, 16);
    }
    return iMask;
}

pid_t sandboxPid(pid_t iPid) {
    if (g_iHostProcFd < 0 || iPid <= 0)
        return 0;
    // NSpid: the pid in each PID namespace from the machine's down to the process's own.
    std::string const sStatus = readAt(g_iHostProcFd, (std::to_string(iPid) + "/status").c_str());
    std::size_t i = sStatus.find("\nNSpid:");
    if (i == std::string::npos)
        return 0;
    std::vector<long> pids = numbers(sStatus.c_str() + i + 7);
    return pids.size() >= 2 ? static_cast<pid_t>(pids.back()) : 0;
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> ptrs;
    for (std::string& s : texts)
        ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

} // namespace

pid_t startInSandbox(std::vector<std::string> argv, std::vector<std::string> env,
                     ProcessStart const& start, std::string* pError) {
    pError->clear();
    if (!insideSandbox(pError))
        return -1;
    std::vector<char*> pArgv = pointers(argv), pEnv = pointers(env);
    // The pipe closes in the child when it executes the program (or ends).
    int fdExec[2];
    if (pipe2(fdExec, O_CLOEXEC) != 0)
        return -1;
    pid_t iPid = fork();
    if (iPid == 0) {
        int fdIn = open(start.sStdin, O_RDONLY);
        int fdOut = open(start.sStdout, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fdErr = open(start.sStderr, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0 || dup2(fdIn, 0) < 0 || dup2(fdOut, 1) < 0 ||
            dup2(fdErr, 2) < 0 || chdir("/tmp") != 0 || setpgid(0, 0) != 0 ||
            (start.bFixedAddresses && personality(ADDR_NO_RANDOMIZE) < 0))
            _exit(126);
        umask(022);
        execve(start.sProgram ? start.sProgram : pArgv[0], pArgv.data(), pEnv.data());
        _exit(127);
    }
    int iForkError = errno;
    (void)close(fdExec[1]);
    char c;
    while (iPid > 0 && read(fdExec[0], &c, 1) < 0 && errno == EINTR) {
    }
    (void)close(fdExec[0]);
    errno = iForkError;
    return iPid;
}
