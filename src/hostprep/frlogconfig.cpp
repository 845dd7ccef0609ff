#include "hostprep/frlogconfig.h"

#include "base/filehelpers.h"
#include "base/discovery.h"

#include <cstdio>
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
constexpr char kServiceAccount[] = "tovrex";
// The service user must be able to open the file inside: read, write and search bits.
constexpr mode_t kFrGuiDirMode = 0775;

void writeTemplate(char const* sTarget) {
    FILE* pFile = fopen(sTarget, "we");
    if (pFile == nullptr)
        return;
    (void)fwrite(kFRLogTemplate, 1, sizeof kFRLogTemplate - 1, pFile);
    (void)fclose(pFile);
}

void giveToServiceUser(char const* sDir, char const* sTarget) {
    struct passwd const* pUser = getpwnam(kServiceAccount);
    if (pUser == nullptr)
        return;
    uid_t iUid = pUser->pw_uid;
    struct group const* pGroup = getgrnam(kServiceAccount);
    if (pGroup == nullptr)
        return;
    // Whether these succeed is not looked at. (A cast to void does not quiet glibc's
    // warn_unused_result, which hardened builds with _FORTIFY_SOURCE turn into an error.)
    if (chown(sDir, iUid, pGroup->gr_gid) != 0) {
    }
    if (chown(sTarget, iUid, pGroup->gr_gid) != 0) {
    }
}

} // namespace

void createFRLogConfig() {
    char sDir[kPathSize], sInstalled[kPathSize], sTarget[kPathSize];
    if (!composeRootPath(sDir, sizeof sDir,
                         "/tovrex/common/webserver/usr/servers/wsProfile/frGUI") ||
        !composeRootPath(
            sInstalled, sizeof sInstalled,
            "/tovrex/common/webserver/usr/servers/wsProfile/apps/FR_API.war/FRLog.config") ||
        !composeRootPath(sTarget, sizeof sTarget,
                         "/tovrex/common/webserver/usr/servers/wsProfile/frGUI/FRLog.config"))
        return;
    struct stat st;
    if (stat(sTarget, &st) == 0)
        return;
    (void)mkdir(sDir, kFrGuiDirMode);
    if (stat(sInstalled, &st) == 0)
        (void)copyFile(sInstalled, sTarget, false, false);
    else
        writeTemplate(sTarget);
    giveToServiceUser(sDir, sTarget);
}
