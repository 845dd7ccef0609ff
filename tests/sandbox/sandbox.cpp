#include "sandbox.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr char const* kOverlaidDirs[] = {"/etc", "/usr", "/opt", "/var", "/home", "/root", "/srv"};
constexpr char kLayersDir[] = "/run/.layers"; // staging tmpfs, detached once the overlays hold it

int g_iHostMntFd = -1;
int g_iHostNetFd = -1;
ino_t g_iHostMntIno = 0;

bool fail(std::string* pError, char const* sWhat, char const* sPath) {
    *pError = std::string(sWhat) + " " + sPath + ": " + strerror(errno);
    return false;
}

bool rememberHostNamespaces(std::string* pError) {
    if (g_iHostMntFd >= 0)
        return true;
    g_iHostMntFd = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    g_iHostNetFd = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (g_iHostMntFd < 0 || g_iHostNetFd < 0 || fstat(g_iHostMntFd, &st) != 0)
        return fail(pError, "open", "/proc/self/ns");
    g_iHostMntIno = st.st_ino;
    return true;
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

bool buildSandbox(char const* sBuildDir, std::string* pError) {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return fail(pError, "unshare", "mount and network namespace");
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
          attachBuildDir(iTreeFd, pError);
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
    if (!buildSandbox(sBuildDir, pError))
        return false;
    return insideSandbox(pError);
}

bool leaveSandbox(std::string* pError) {
    if (g_iHostMntFd < 0)
        return true;
    if (setns(g_iHostNetFd, CLONE_NEWNET) != 0 || setns(g_iHostMntFd, CLONE_NEWNS) != 0)
        return fail(pError, "setns back to", "the host namespaces");
    return true;
}

bool insideSandbox(std::string* pError) {
    struct stat st;
    if (stat("/proc/self/ns/mnt", &st) != 0 || g_iHostMntFd < 0 || st.st_ino == g_iHostMntIno) {
        *pError = "not inside a sandbox mount namespace";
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
