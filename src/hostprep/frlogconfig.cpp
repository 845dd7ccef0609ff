#include "hostprep/frlogconfig.h"

#include "base/filehelpers.h"
#include "base/log.h"
#include "base/safefile.h"
#include "install/installmap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every File Restore logging category off, API logging on; 91 lines.
constexpr char kFRLogTemplate[] =
    "\n"
    "# The state of RPC logging for File Restore In this case logging is disabled. \n"
    "FR.RPC = OFF \n"
    "\n"
    "# The state of Tasks logging for File Restore.In this case logging is disabled. \n"
    "FR.TASKS = OFF \n"
    "\n"
    "# The state of File Restore Command logging for File Restore.In this case logging is "
    "disabled. \n"
    "FR.COMMAND = OFF \n"
    "\n"
    "# The state of Command Facade logging for File Restore.In this case logging is disabled.\n"
    "FR.FACADE = OFF\n"
    "\n"
    "# The state of Control logging for File Restore.In this case logging is disabled.\n"
    "FR.CONTROL = OFF\n"
    "\n"
    "# The state of Servlet logging for File Restore.In this case logging is disabled.\n"
    "FR.SERVLET = OFF\n"
    "\n"
    "# The state of Kelvane Connection logging for File Restore.In this case logging is disabled.\n"
    "FR.CONNECT = OFF\n"
    "\n"
    "# The state of Events logging for File Restore.In this case logging is disabled.\n"
    "FR.EVENTS = OFF\n"
    "\n"
    "# The state of Authentication logging for File Restore.In this case logging is disabled.\n"
    "FR.AUTH = OFF\n"
    "\n"
    "# The state of Utilites logging for File Restore.In this case logging is disabled.\n"
    "FR.UTILS = OFF\n"
    "\n"
    "# The state of Entry/Exit logging for File Restore.In this case logging is disabled.\n"
    "FR.ENTRY_EXIT = OFF\n"
    "\n"
    "# The state of Client Usage logging for File Restore.In this case logging is disabled.\n"
    "FR.CLIENT_USAGE = OFF\n"
    "\n"
    "# The state of EVO logging for the File Restore.In this case logging is disabled.\n"
    "FR.EVO = OFF\n"
    "\n"
    "\n"
    "# The maximum number of log files to be created or used.\n"
    "MAX_LOG_FILES = 8\n"
    "\n"
    "# The maximum size of each log file(in kilobytes).\n"
    "MAX_LOG_FILE_SIZE = 8192\n"
    "\n"
    "###########################\n"
    "# API LOGGING AND TRACING #\n"
    "###########################\n"
    "\n"
    "# The state of the API logging.Logging consists of translated warnings and errors.\n"
    "# OFF - Logging is turned off.\n"
    "# ON - Logging is turned on.\n"
    "FR.API.LOG = ON\n"
    "\n"
    "# The state of the API tracing.Tracing consists of more detailed diagnostic information in "
    "English only.\n"
    "# OFF - Tracing is turned off.\n"
    "# ON - Tracing is turned on at the recommended level of detail.\n"
    "# DEBUG - Tracing is turned on at a lower level of detail.Excludes most entry/exit and verb "
    "trace.Produces smaller files.\n"
    "# ALL - Tracing is turned on at a higher level of detail.Includes database trace.Produces "
    "larger files.\n"
    "FR.API.TRACE = OFF\n"
    "\n"
    "# The maximum number of API log files to be created or used.\n"
    "API_MAX_LOG_FILES = 8\n"
    "\n"
    "# The maximum size of each log file(in kilobytes).\n"
    "API_MAX_LOG_FILE_SIZE = 8192\n"
    "\n"
    "# The name of the API log file.\n"
    "API_LOG_FILE_NAME = fr_api.log\n"
    "\n"
    "# Uncomment to specify an alternative location for the API log\n"
    "# The default location is <Install Directory> "
    "/ORDAX/velkor/zrk/tovrex/webserver/usr/servers/wsProfile/logs\n"
    "# Note: Backslashes[\\] are not supported.Use forward slashes[/] only.\n"
    "# API_LOG_FILE_LOCATION =\n"
    "\n"
    "# The maximum number of trace files to be created or used.\n"
    "API_MAX_TRACE_FILES = 8\n"
    "\n"
    "# The maximum size of each trace file(in kilobytes).\n"
    "API_MAX_TRACE_FILE_SIZE = 8192\n"
    "\n"
    "# The name of the API trace file.\n"
    "API_TRACE_FILE_NAME = fr_api.trace\n"
    "\n"
    "# Uncomment to specify an alternative location for the API trace\n"
    "# The default location is <Install Directory> "
    "/ORDAX/velkor/zrk/tovrex/webserver/usr/servers/wsProfile/logs\n"
    "# Note: Backslashes[\\] are not supported.Use forward slashes[/] only.\n"
    "# API_TRACE_FILE_LOCATION =\n"
    "\n";

static_assert(sizeof kFRLogTemplate <= 4096);

constexpr std::size_t kPathSize = 256;
// The service user must be able to open the file inside: read, write and search bits.
constexpr mode_t kFrGuiDirMode = 0775;
constexpr mode_t kConfigMode = 0666; // less the creation mask, as for any new file

// Opens the directory sName of iDirFd without following a link; a link there is reported as one
// (with O_DIRECTORY the open alone says "not a directory").
FdHandle openDirectoryNoFollow(int iDirFd, char const* sName) {
    FdHandle pDir = openNoFollow(iDirFd, sName, O_RDONLY | O_DIRECTORY);
    struct stat st;
    if (!pDir && errno == ENOTDIR && fstatat(iDirFd, sName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        errno = ELOOP;
    return pDir;
}

// Opens frGUI in the web profile (*pProfile: the profile). Empty when it is missing (errno
// ENOENT, not logged) or cannot be opened or is anything but a directory (logged): a link there
// is never followed.
FdHandle openFrGui(char const* sFrGui, FdHandle* pProfile, char const** psName) {
    *pProfile = openParentDirectory(sFrGui, psName);
    if (!*pProfile) {
        Log("Error: Cannot open the directory of %s - %s\n", sFrGui, strerror(errno));
        return FdHandle();
    }
    FdHandle pDir = openDirectoryNoFollow(fdOf(*pProfile), *psName);
    int iErr = errno;
    if (!pDir && iErr != ENOENT)
        Log("Error: Cannot open %s - %s\n", sFrGui, openErrorText(iErr));
    errno = iErr; // the caller tells a missing frGUI by it
    return pDir;
}

// True when the configuration's name is taken in frGUI. A regular file with a single name is the
// configuration and stays as it is; anything else (a link, a FIFO, a second name of another file)
// is refused with a log line. Either way nothing is written or given to anyone. The open does
// not wait for a FIFO's writer.
bool configurationPresent(int iDirFd, char const* sTarget) {
    FdHandle pFile = openNoFollow(iDirFd, kFrLogConfigName, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!pFile) {
        if (errno == ENOENT)
            return false;
        Log("Error: Cannot open %s - %s\n", sTarget, openErrorText(errno));
        return true;
    }
    (void)isSingleRegularFile(fdOf(pFile), sTarget);
    return true;
}

// The service account's ids; false when the account or its group is missing.
bool serviceIds(uid_t* piUid, gid_t* piGid) {
    struct passwd const* pUser = getpwnam(kServiceAccount);
    if (pUser == nullptr)
        return false;
    *piUid = pUser->pw_uid;
    struct group const* pGroup = getgrnam(kServiceAccount);
    if (pGroup == nullptr)
        return false;
    *piGid = pGroup->gr_gid;
    return true;
}

// Writes the configuration (the installed copy iSourceFd, or the template when it is -1) whole
// into iFd (a new file of mode 0600), gives it its mode (the creation mask's) and the service
// account when there is one, and flushes it (mode and owner included).
bool fillConfiguration(int iFd, int iSourceFd, char const* sTarget) {
    bool bWritten = iSourceFd >= 0 ? copyAllData(iSourceFd, iFd)
                                   : writeAll(iFd, kFRLogTemplate, sizeof kFRLogTemplate - 1);
    if (!bWritten || fchmod(iFd, lessCreationMask(kConfigMode)) != 0) {
        Log("Error: Cannot write %s - %s\n", sTarget, strerror(errno));
        return false;
    }
    uid_t iUid;
    gid_t iGid;
    if (serviceIds(&iUid, &iGid) && fchown(iFd, iUid, iGid) != 0) {
        Log("Error: Could not set user or group for %s - %s\n", sTarget, strerror(errno));
        return false;
    }
    if (fsync(iFd) != 0) {
        Log("Error: Cannot write %s - %s\n", sTarget, strerror(errno));
        return false;
    }
    return true;
}

// Gives frGUI to the service account when there is one; false (logged) when that fails.
bool giveDirectory(int iDirFd, char const* sFrGui) {
    uid_t iUid;
    gid_t iGid;
    if (!serviceIds(&iUid, &iGid) || fchown(iDirFd, iUid, iGid) == 0)
        return true;
    Log("Error: Could not set user or group for %s - %s\n", sFrGui, strerror(errno));
    return false;
}

// frGUI exists without the configuration: the file is written whole without a name, the
// directory given to the service account, and the file then linked to its name (only while that
// is free). A stop leaves no part of a configuration under its name.
void addConfiguration(int iDirFd, int iSourceFd, char const* sFrGui, char const* sTarget) {
    ReplacementHandle pNew = startReplacement(iDirFd);
    if (!pNew) {
        Log("Error: Cannot create %s - %s\n", sTarget, strerror(errno));
        return;
    }
    if (!fillConfiguration(fdOf(pNew->pFile), iSourceFd, sTarget))
        return;
    if (giveDirectory(iDirFd, sFrGui) && !linkReplacementAs(pNew.get(), kFrLogConfigName))
        Log("Error: Cannot create %s - %s\n", sTarget, strerror(errno));
}

// Removes what a stopped call left of a new frGUI (its temporary name, the configuration in it).
// False (logged) when something else is there.
bool removeUnfinishedFrGui(int iProfileFd, char const* sTemp, char const* sFrGui) {
    FdHandle pOld = openDirectoryNoFollow(iProfileFd, sTemp);
    if (!pOld && errno == ENOENT)
        return true;
    if (pOld)
        (void)unlinkat(fdOf(pOld), kFrLogConfigName, 0);
    if (unlinkat(iProfileFd, sTemp, AT_REMOVEDIR) != 0) {
        Log("Error: Cannot remove the unfinished %s of %s - %s\n", sTemp, sFrGui, strerror(errno));
        return false;
    }
    return true;
}

// frGUI is missing: it is made under a temporary name, the configuration written in it, both
// given to the service account, and the directory renamed to frGUI (only while that is free).
// A stop leaves frGUI missing or complete; the temporary directory goes with the next call.
void createFrGui(int iProfileFd, char const* sName, int iSourceFd, char const* sFrGui,
                 char const* sTarget) {
    char sTemp[kPathSize];
    (void)snprintf(sTemp, sizeof sTemp, ".%s.vlxnew", sName);
    if (!removeUnfinishedFrGui(iProfileFd, sTemp, sFrGui))
        return;
    if (mkdirat(iProfileFd, sTemp, kFrGuiDirMode) != 0) {
        Log("Error: Cannot create %s - %s\n", sFrGui, strerror(errno));
        return;
    }
    FdHandle pDir = openDirectoryNoFollow(iProfileFd, sTemp);
    FdHandle pFile = pDir ? openNoFollow(fdOf(pDir), kFrLogConfigName,
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600)
                          : FdHandle();
    // 0600 until whole: a stop leaves nothing that more users can read than the copy allows.
    bool bDone = pFile && fillConfiguration(fdOf(pFile), iSourceFd, sTarget);
    if (!pFile)
        Log("Error: Cannot create %s - %s\n", sTarget, openErrorText(errno));
    if (bDone) {
        bDone = giveDirectory(fdOf(pDir), sFrGui);
        if (bDone && renameat2(iProfileFd, sTemp, iProfileFd, sName, RENAME_NOREPLACE) != 0) {
            Log("Error: Cannot create %s - %s\n", sFrGui, strerror(errno));
            bDone = false;
        } else if (bDone && fsync(iProfileFd) != 0)
            Log("Error: Could not flush the directory of %s - %s\n", sFrGui, strerror(errno));
    }
    if (!bDone)
        (void)removeUnfinishedFrGui(iProfileFd, sTemp, sFrGui);
}

} // namespace

bool frLogConfigPresent() {
    char sTarget[kPathSize];
    if (!composeInstallPath(sTarget, sizeof sTarget, InstallDir::kFrGui, kFrLogConfigName))
        return false;
    char const* sName = nullptr;
    FdHandle pDir = openParentDirectory(sTarget, &sName);
    struct stat st;
    return pDir && fstatat(fdOf(pDir), sName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// frGUI and the file in it belong to tovrex once made, so tovrex may put anything under their
// names between two calls: each is reached once without following a link, checked for what it is,
// and written and given away through its descriptor only.
void createFRLogConfig() {
    char sFrGui[kPathSize], sInstalled[kPathSize], sTarget[kPathSize];
    if (!composeInstallPath(sFrGui, sizeof sFrGui, InstallDir::kFrGui, nullptr) ||
        !composeInstallPath(sInstalled, sizeof sInstalled, InstallDir::kFrApiWar,
                            kFrLogConfigName) ||
        !composeInstallPath(sTarget, sizeof sTarget, InstallDir::kFrGui, kFrLogConfigName))
        return;
    FdHandle pProfile;
    char const* sName = nullptr;
    FdHandle pDir = openFrGui(sFrGui, &pProfile, &sName);
    if (!pDir && (errno != ENOENT || !pProfile))
        return;
    if (pDir && configurationPresent(fdOf(pDir), sTarget))
        return;
    // The installed copy is read only when it is a regular file with a single name (not a link,
    // FIFO or second name put there); when there is none, the template is written.
    char const* sInstalledName = nullptr;
    FdHandle pInstalledDir = openParentDirectory(sInstalled, &sInstalledName);
    FdHandle pSource = pInstalledDir ? openNoFollow(fdOf(pInstalledDir), sInstalledName,
                                                    O_RDONLY | O_NONBLOCK | O_NOCTTY)
                                     : FdHandle();
    if (!pSource && errno != ENOENT && errno != ENOTDIR) {
        Log("Error: Cannot open %s - %s\n", sInstalled, openErrorText(errno));
        return;
    }
    if (pSource && !isSingleRegularFile(fdOf(pSource), sInstalled))
        return;
    int iSourceFd = pSource ? fdOf(pSource) : -1;
    if (pDir)
        addConfiguration(fdOf(pDir), iSourceFd, sFrGui, sTarget);
    else
        createFrGui(fdOf(pProfile), sName, iSourceFd, sFrGui, sTarget);
}
