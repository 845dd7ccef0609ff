#include "options/stanza.h"

#include "base/discovery.h"
#include "base/filehelpers.h"
#include "base/hostcmd.h"
#include "base/log.h"
#include "base/textformat.h"
#include "options/optionslock.h"
#include "options/scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kLongPathSize = 1024;
constexpr std::size_t kRootPathSize = 256;
constexpr std::size_t kLineSize = 256;
constexpr char kCreateLabel[] = "createSysFile";
constexpr char kFileMode[] = "0644";

int currentSeconds() {
    return static_cast<int>(time(nullptr));
}

// Copies the options file to its timestamped backup beside it, mode 0644. Failures are logged by
// the helpers and do not stop the caller.
void backupOptionsFile(char const* sOptionsPath, char const* sDir) {
    char sBackup[kLongPathSize];
    if (!formatText(sBackup, sizeof sBackup, "%s/vlx.sys.%d.backup", sDir, currentSeconds())) {
        Log("ERROR: Failed to back up %s - %s\n", sOptionsPath, strerror(errno));
        return;
    }
    (void)copyFile(sOptionsPath, sBackup, false, false);
    (void)doChmod(kFileMode, sBackup);
}

// Appends a newline and the whole stanza file to the options file. On a failed write the options
// file is cut back to its length before this stanza: a stanza is in it whole or not at all.
bool appendStanza(int fdOptions, FILE* pStanza, char const* sOptionsPath) {
    struct stat st;
    if (fstat(fdOptions, &st) != 0)
        return false;
    bool bOk = writeAll(fdOptions, "\n", 1);
    char sBuf[8192];
    std::size_t iRead;
    while (bOk && (iRead = fread(sBuf, 1, sizeof sBuf, pStanza)) > 0)
        bOk = writeAll(fdOptions, sBuf, iRead);
    bOk = bOk && ferror(pStanza) == 0;
    if (!bOk) {
        Log("ERROR: Failed to write %s - %s\n", sOptionsPath, strerror(errno));
        (void)!ftruncate(fdOptions, st.st_size);
    }
    return bOk;
}

enum class EntryOutcome {
    kSkipped,
    kHandled,
    kStopListing, // a stanza file could not be read: stop, the result stays as it was
    kWriteFailed  // a stanza could not be appended: stop, the command fails
};

// A stanza file of a node not yet configured: appended, then deleted.
EntryOutcome takeStanzaFile(char const* sSourceDir, char const* sName, int fdOptions,
                            char const* sOptionsPath) {
    char sPath[kLongPathSize];
    if (!formatText(sPath, sizeof sPath, "%s/%s", sSourceDir, sName)) {
        Log("ERROR: Failed to open %s/%s - %s\n", sSourceDir, sName, strerror(errno));
        return EntryOutcome::kStopListing;
    }
    Log("Found file %s\n", sPath);
    FilePtr pStanza(fopen(sPath, "re"));
    if (!pStanza) {
        Log("ERROR: Failed to open %s - %s\n", sPath, strerror(errno));
        return EntryOutcome::kStopListing;
    }
    if (!appendStanza(fdOptions, pStanza.get(), sOptionsPath))
        return EntryOutcome::kWriteFailed; // the stanza file stays for another try
    pStanza.reset();
    (void)unlink(sPath);
    return EntryOutcome::kHandled;
}

// A node options file: moved into the target directory unless one is already there.
EntryOutcome takeNodeOptionsFile(char const* sSourceDir, char const* sTargetDir,
                                 char const* sName) {
    char sTarget[kLongPathSize], sSource[kLongPathSize];
    if (!formatText(sTarget, sizeof sTarget, "%s/%s", sTargetDir, sName) ||
        !formatText(sSource, sizeof sSource, "%s/%s", sSourceDir, sName)) {
        Log("ERROR: Failed to move %s/%s - %s\n", sSourceDir, sName, strerror(errno));
        return EntryOutcome::kStopListing;
    }
    if (FilePtr(fopen(sTarget, "re")))
        return EntryOutcome::kHandled;
    Log("Found file %s\n", sSource);
    (void)copyFile(sSource, sTarget, true, false);
    (void)doChmod(kFileMode, sTarget);
    return EntryOutcome::kHandled;
}

// Goes through the source directory's entries in listing order; returns 1 when a node file was
// handled and no stanza failed to append.
int takeNodeFiles(char const* sSourceDir, char const* sTargetDir, char const* sNodeName,
                  bool bConfigured, int fdOptions, char const* sOptionsPath) {
    DirHandle pDir(opendir(sSourceDir));
    if (!pDir) {
        Log("ERROR: Failed to open %s - %s\n", sSourceDir, strerror(errno));
        return 0;
    }
    int iResult = 0;
    while (struct dirent* pEntry = readdir(pDir.get())) {
        char const* sName = pEntry->d_name;
        if (!containsNoCase(sName, sNodeName))
            continue;
        EntryOutcome eOutcome = EntryOutcome::kSkipped;
        if (!bConfigured && strstr(sName, ".sys") != nullptr)
            eOutcome = takeStanzaFile(sSourceDir, sName, fdOptions, sOptionsPath);
        else if (strstr(sName, ".opt") != nullptr)
            eOutcome = takeNodeOptionsFile(sSourceDir, sTargetDir, sName);
        if (eOutcome == EntryOutcome::kStopListing)
            return iResult;
        if (eOutcome == EntryOutcome::kWriteFailed)
            return 0;
        if (eOutcome == EntryOutcome::kHandled)
            iResult = 1;
    }
    return iResult;
}

} // namespace

int createSysFile(char const* sSourceDir, char const* sTargetDir, char const* sNodeName) {
    // An empty name would match every entry of the source directory and add other nodes' stanzas.
    if (sNodeName[0] == '\0') {
        Log("ERROR: createSysFile - no node name - %s\n", strerror(EINVAL));
        printResult(kCreateLabel, 0);
        return 0;
    }
    char sOptionsPath[kLongPathSize];
    if (!formatText(sOptionsPath, sizeof sOptionsPath, "%s/vlx.sys", sTargetDir)) {
        Log("ERROR: Failed to open %s/vlx.sys - %s\n", sTargetDir, strerror(errno));
        printResult(kCreateLabel, 0);
        return 0;
    }
    DirHandle pLock = lockOptionsDirectory(sTargetDir);
    bool bConfigured = false;
    if (FilePtr pRead{fopen(sOptionsPath, "re")}) {
        bConfigured = findNodeStanza(pRead.get(), sNodeName);
        pRead.reset();
        if (!bConfigured)
            backupOptionsFile(sOptionsPath, sTargetDir);
    }
    int fdOptions = open(sOptionsPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fdOptions < 0) {
        Log("ERROR: Failed to open %s - %s\n", sOptionsPath, strerror(errno));
        printResult(kCreateLabel, 0);
        return 0;
    }
    int iResult =
        takeNodeFiles(sSourceDir, sTargetDir, sNodeName, bConfigured, fdOptions, sOptionsPath);
    (void)close(fdOptions);
    (void)doChmod(kFileMode, sOptionsPath);
    printResult(kCreateLabel, iResult);
    return iResult;
}

namespace {

// Copies every line of pOptions to pNew except the node's stanza(s): a header of the node starts
// a dropped run that ends before the next header of any node, which is kept untested.
int copyWithoutNode(FILE* pOptions, FILE* pNew, char const* sNodeName) {
    int iResult = 0;
    char sLine[kLineSize];
    while (fgets(sLine, sizeof sLine, pOptions) != nullptr) {
        if (checkStartofStanza(sLine) && getSubStrMatch(sLine, sNodeName, nullptr, 0)) {
            Log("Info: Removing node %s.\n", sNodeName);
            iResult = 1;
            while (fgets(sLine, sizeof sLine, pOptions) != nullptr && !checkStartofStanza(sLine)) {
            }
            if (feof(pOptions) || ferror(pOptions))
                break;
        }
        (void)fputs(sLine, pNew);
    }
    return iResult;
}

// Makes the finished temporary file durable with the options file's mode and owner, then renames
// it over the options file: a crash or full disk leaves the old file or the new one, never a mix.
bool replaceOptionsFile(FILE* pOptions, FILE* pNew, char const* sNewPath,
                        char const* sOptionsPath) {
    struct stat st;
    int fdNew = fileno(pNew);
    int iErr = 0;
    if (ferror(pOptions) != 0 || fflush(pNew) != 0 || ferror(pNew) != 0 ||
        fstat(fileno(pOptions), &st) != 0 || fchmod(fdNew, st.st_mode & 07777) != 0 ||
        fchown(fdNew, st.st_uid, st.st_gid) != 0 || fsync(fdNew) != 0)
        iErr = errno != 0 ? errno : EIO;
    if (fclose(pNew) != 0 && iErr == 0)
        iErr = errno;
    if (iErr == 0 && rename(sNewPath, sOptionsPath) != 0)
        iErr = errno;
    if (iErr != 0) {
        Log("ERROR: Failed to write %s - %s\n", sNewPath, strerror(iErr));
        (void)unlink(sNewPath);
        return false;
    }
    return true;
}

void syncDirectory(char const* sDir) {
    int fd = open(sDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        (void)close(fd);
    }
}

} // namespace

int removeNodeFromSysFile(char const* sNodeName) {
    Log("Info: Remove node %s from sys file.\n", sNodeName);
    char sClientDir[kRootPathSize], sOptionsPath[kRootPathSize], sNewPath[kRootPathSize];
    if (!composeRootPath(sClientDir, sizeof sClientDir, "/client/ba/bin") ||
        !composeRootPath(sOptionsPath, sizeof sOptionsPath, "/client/ba/bin/vlx.sys") ||
        !composeRootPath(sNewPath, sizeof sNewPath, "/client/ba/bin/vlx.new"))
        return 0;
    DirHandle pLock = lockOptionsDirectory(sClientDir);
    backupOptionsFile(sOptionsPath, sClientDir);

    FilePtr pOptions(fopen(sOptionsPath, "re"));
    if (!pOptions)
        return 0;
    FILE* pNew = fopen(sNewPath, "we");
    if (pNew == nullptr)
        return 0;
    int iResult = copyWithoutNode(pOptions.get(), pNew, sNodeName);
    if (!replaceOptionsFile(pOptions.get(), pNew, sNewPath, sOptionsPath))
        return 0;
    syncDirectory(sClientDir);
    return iResult;
}
