#include "hostprep/frlogconfig.h"

#include "base/filehelpers.h"
#include "base/log.h"
#include "base/safefile.h"
#include "install/installmap.h"

#include <cerrno>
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

// Opens frGUI in the web profile, made first when missing. Empty (logged) when it cannot be
// made or is anything but a directory: a link there is never followed.
FdHandle openFrGui(char const* sFrGui) {
    char const* sName = nullptr;
    FdHandle pProfile = openParentDirectory(sFrGui, &sName);
    if (!pProfile) {
        Log("Error: Cannot open the directory of %s - %s\n", sFrGui, strerror(errno));
        return FdHandle();
    }
    if (mkdirat(fdOf(pProfile), sName, kFrGuiDirMode) != 0 && errno != EEXIST) {
        Log("Error: Cannot create %s - %s\n", sFrGui, strerror(errno));
        return FdHandle();
    }
    FdHandle pDir = openDirectoryNoFollow(fdOf(pProfile), sName);
    if (!pDir)
        Log("Error: Cannot open %s - %s\n", sFrGui, openErrorText(errno));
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

void giveToServiceUser(int iDirFd, int iFileFd, char const* sFrGui, char const* sTarget) {
    struct passwd const* pUser = getpwnam(kServiceAccount);
    if (pUser == nullptr)
        return;
    uid_t iUid = pUser->pw_uid;
    struct group const* pGroup = getgrnam(kServiceAccount);
    if (pGroup == nullptr)
        return;
    (void)changeOwner(iFileFd, iUid, pGroup->gr_gid, sTarget);
    (void)changeOwner(iDirFd, iUid, pGroup->gr_gid, sFrGui);
}

} // namespace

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
    FdHandle pDir = openFrGui(sFrGui);
    if (!pDir || configurationPresent(fdOf(pDir), sTarget))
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
    FdHandle pFile = createExclusive(fdOf(pDir), kFrLogConfigName, kConfigMode);
    if (!pFile) {
        Log("Error: Cannot create %s - %s\n", sTarget, openErrorText(errno));
        return;
    }
    bool bWritten = pSource ? copyAllData(fdOf(pSource), fdOf(pFile))
                            : writeAll(fdOf(pFile), kFRLogTemplate, sizeof kFRLogTemplate - 1);
    if (!bWritten) {
        // A part of the configuration must not pass for the whole: the next call makes it anew.
        Log("Error: Cannot write %s - %s\n", sTarget, strerror(errno));
        (void)unlinkat(fdOf(pDir), kFrLogConfigName, 0);
        return;
    }
    giveToServiceUser(fdOf(pDir), fdOf(pFile), sFrGui, sTarget);
}
