#include "options/stanza.h"

#include "base/filehelpers.h"
#include "base/hostcmd.h"
#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"
#include "install/discovery.h"
#include "install/installmap.h"
#include "options/backup.h"
#include "options/linereader.h"
#include "options/optionslock.h"
#include "options/scanner.h"
#include "options/stanzafile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdio_ext.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kLongPathSize = 1024;
constexpr std::size_t kRootPathSize = 256;
constexpr char kCreateLabel[] = "createSysFile";
constexpr mode_t kNewOptionsMode = 0644;
constexpr std::size_t kWriteBufferSize = 256 * 1024;
// The new vlx.sys while createSysFile writes it: no backup name (vlx.sys.*.backup) and not the
// removal's vlx.new. A leftover of a stopped call is removed first, under the lock.
constexpr char kCreateTempName[] = "vlx.sys.new";

int createFailed() {
    printResult(kCreateLabel, 0);
    return 0;
}

// What a createSysFile call found in the source directory; nothing there is changed until the
// new vlx.sys is in place.
struct NodeFiles {
    std::vector<std::string> stanzas; // appended: deleted after the rename
    std::vector<std::string> options; // moved into the target directory after the rename
    int iResult = 0;                  // 1 once a node file was handled
};

enum class Outcome { kDone, kFailed };

struct CreateCall {
    char const* sSourceDir;
    char const* sTargetDir;
    char const* sOptionsPath;
    int fdSourceDir;
    int fdTargetDir;
    int fdNew; // the new vlx.sys, or -1 when the node is configured
};

// Opens a node file of the source directory for reading: a regular file with a single name,
// never through a link. *pbRefused tells a refusal from a plain open failure.
FdHandle openNodeFile(CreateCall const& call, char const* sName, char const* sPath,
                      bool* pbRefused) {
    // O_NONBLOCK: a FIFO planted as a node file opens at once, to be refused below.
    FdHandle pFd = openNoFollow(call.fdSourceDir, sName, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!pFd) {
        int iErr = errno;
        Log("ERROR: Failed to open %s - %s\n", sPath, openErrorText(iErr));
        *pbRefused = iErr == ELOOP;
        return pFd;
    }
    *pbRefused = !isSingleRegularFile(fdOf(pFd), sPath);
    return *pbRefused ? FdHandle() : std::move(pFd);
}

// Appends one newline and the stanza file to the new vlx.sys, checking it as it is copied
// (stanzafile.h). A file that breaks a rule, or a failed read or write, fails the call.
Outcome appendStanzaFile(CreateCall const& call, FdHandle pStanza, char const* sPath,
                         char const* sNodeName) {
    OptionsStream in = bufferOptionsStream(FilePtr(fdopen(fdOf(pStanza), "re")));
    if (in.pFile)
        (void)pStanza.release();
    std::unique_ptr<char[]> pBuffer(new char[kWriteBufferSize]); // outlives pOut
    int fdOut = dup(call.fdNew); // shares the offset: the bytes follow the old content
    FilePtr pOut(fdOut >= 0 ? fdopen(fdOut, "we") : nullptr);
    if (!pOut && fdOut >= 0)
        (void)close(fdOut);
    if (!in.pFile || !pOut) {
        Log("ERROR: Failed to open %s - %s\n", sPath, strerror(errno));
        return Outcome::kFailed;
    }
    (void)setvbuf(pOut.get(), pBuffer.get(), _IOFBF, kWriteBufferSize);
    (void)fputc('\n', pOut.get());
    char const* sRefusal = copyStanzaFile(in.pFile.get(), pOut.get(), sNodeName);
    if (sRefusal != nullptr) {
        Log("ERROR: Refused %s - %s\n", sPath, sRefusal);
        return Outcome::kFailed;
    }
    if (ferror(in.pFile.get()) != 0) {
        Log("ERROR: Failed to read %s - %s\n", sPath, strerror(errno));
        return Outcome::kFailed;
    }
    if (fflush(pOut.get()) != 0 || ferror(pOut.get()) != 0) {
        Log("ERROR: Failed to write %s - %s\n", call.sOptionsPath, strerror(errno));
        return Outcome::kFailed;
    }
    return Outcome::kDone;
}

// Goes through the source directory's entries in listing order, appending stanza files to the
// new vlx.sys and noting the node options files to move. A stanza file that cannot be opened
// ends the listing (the result stays as it was); a refused node file or a failed write fails.
Outcome collectNodeFiles(CreateCall const& call, DIR* pSource, char const* sNodeName,
                         NodeFiles* pFiles) {
    while (struct dirent* pEntry = readdir(pSource)) {
        char const* sName = pEntry->d_name;
        if (!containsNoCase(sName, sNodeName))
            continue;
        char sPath[kLongPathSize];
        if (call.fdNew >= 0 && strstr(sName, ".sys") != nullptr) {
            if (!formatText(sPath, sizeof sPath, "%s/%s", call.sSourceDir, sName)) {
                Log("ERROR: Failed to open %s/%s - %s\n", call.sSourceDir, sName, strerror(errno));
                return Outcome::kDone;
            }
            Log("Found file %s\n", sPath);
            bool bRefused = false;
            FdHandle pStanza = openNodeFile(call, sName, sPath, &bRefused);
            if (!pStanza)
                return bRefused ? Outcome::kFailed : Outcome::kDone;
            if (appendStanzaFile(call, std::move(pStanza), sPath, sNodeName) != Outcome::kDone)
                return Outcome::kFailed; // the stanza file stays for another try
            pFiles->stanzas.emplace_back(sName);
            pFiles->iResult = 1;
        } else if (strstr(sName, ".opt") != nullptr) {
            char sTarget[kLongPathSize];
            if (!formatText(sTarget, sizeof sTarget, "%s/%s", call.sTargetDir, sName) ||
                !formatText(sPath, sizeof sPath, "%s/%s", call.sSourceDir, sName)) {
                Log("ERROR: Failed to move %s/%s - %s\n", call.sSourceDir, sName, strerror(errno));
                return Outcome::kDone;
            }
            pFiles->iResult = 1;
            struct stat st;
            if (fstatat(call.fdTargetDir, sName, &st, AT_SYMLINK_NOFOLLOW) == 0)
                continue; // one is in place already: it stays, and so does the source
            Log("Found file %s\n", sPath);
            bool bRefused = false;
            if (!openNodeFile(call, sName, sPath, &bRefused))
                return Outcome::kFailed;
            pFiles->options.emplace_back(sName);
        }
    }
    return Outcome::kDone;
}

// Creates the new vlx.sys beside the old one, holding the old content (fdOld: -1 for none).
FdHandle startNewOptionsFile(CreateCall const& call, int fdOld) {
    (void)unlinkat(call.fdTargetDir, kCreateTempName, 0);
    FdHandle pNew =
        openNoFollow(call.fdTargetDir, kCreateTempName, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!pNew) {
        Log("ERROR: Failed to open %s/%s - %s\n", call.sTargetDir, kCreateTempName,
            openErrorText(errno));
        return pNew;
    }
    if (fdOld >= 0 && !copyAllData(fdOld, fdOf(pNew))) {
        Log("ERROR: Failed to write %s - %s\n", call.sOptionsPath, strerror(errno));
        (void)unlinkat(call.fdTargetDir, kCreateTempName, 0);
        return FdHandle();
    }
    return pNew;
}

// Gives the new file the old one's mode and owner (a first vlx.sys: 0644, the caller's), syncs
// it and renames it over vlx.sys, then syncs the directory.
bool commitNewOptionsFile(CreateCall const& call, int fdOld) {
    struct stat st;
    bool bOk = true;
    if (fdOld >= 0)
        bOk = fstat(fdOld, &st) == 0 && fchmod(call.fdNew, st.st_mode & 07777) == 0 &&
              fchown(call.fdNew, st.st_uid, st.st_gid) == 0;
    else
        bOk = fchmod(call.fdNew, kNewOptionsMode) == 0;
    bOk = bOk && fsync(call.fdNew) == 0 &&
          renameat(call.fdTargetDir, kCreateTempName, call.fdTargetDir, kOptionsFileName) == 0;
    if (!bOk) {
        Log("ERROR: Failed to write %s - %s\n", call.sOptionsPath, strerror(errno));
        (void)unlinkat(call.fdTargetDir, kCreateTempName, 0);
        return false;
    }
    (void)fsync(call.fdTargetDir);
    return true;
}

// Once the new vlx.sys is in place: the appended stanza files go, the options files move.
void finishNodeFiles(CreateCall const& call, NodeFiles const& files) {
    for (std::string const& sName : files.stanzas)
        (void)unlinkat(call.fdSourceDir, sName.c_str(), 0);
    for (std::string const& sName : files.options) {
        char sSource[kLongPathSize], sTarget[kLongPathSize];
        if (!formatText(sSource, sizeof sSource, "%s/%s", call.sSourceDir, sName.c_str()) ||
            !formatText(sTarget, sizeof sTarget, "%s/%s", call.sTargetDir, sName.c_str()))
            continue; // checked when found
        (void)copyFile(sSource, sTarget, true, false);
        (void)changeModeAtPath(sTarget, kNewOptionsMode);
    }
}

} // namespace

int createSysFile(char const* sSourceDir, char const* sTargetDir, char const* sNodeName) {
    // An empty name would match every entry of the source directory and add other nodes' stanzas.
    if (sNodeName[0] == '\0') {
        Log("ERROR: createSysFile - no node name - %s\n", strerror(EINVAL));
        return createFailed();
    }
    char sOptionsPath[kLongPathSize];
    if (!formatText(sOptionsPath, sizeof sOptionsPath, "%s/vlx.sys", sTargetDir)) {
        Log("ERROR: Failed to open %s/vlx.sys - %s\n", sTargetDir, strerror(errno));
        return createFailed();
    }
    DirHandle pLock = lockOptionsDirectory(sTargetDir);
    if (!pLock) {
        Log("ERROR: Failed to open %s - %s\n", sOptionsPath, strerror(errno));
        return createFailed();
    }
    CreateCall call{sSourceDir, sTargetDir, sOptionsPath, -1, dirfd(pLock.get()), -1};
    OptionsStream old;
    if (FdHandle pOldFd = openNoFollow(call.fdTargetDir, kOptionsFileName, O_RDONLY)) {
        old = bufferOptionsStream(FilePtr(fdopen(fdOf(pOldFd), "re")));
        if (old.pFile)
            (void)pOldFd.release();
    }
    FILE* pOld = old.pFile.get();
    if (!pOld && errno != ENOENT) {
        Log("ERROR: Failed to open %s - %s\n", sOptionsPath, openErrorText(errno));
        return createFailed();
    }
    int fdOld = pOld ? fileno(pOld) : -1;
    bool bConfigured = pOld && findNodeStanza(pOld, sNodeName);
    if (pOld && !bConfigured)
        (void)backupOptionsFile(call.fdTargetDir, sTargetDir, fdOld);

    DirHandle pSource(opendir(sSourceDir));
    if (!pSource) {
        Log("ERROR: Failed to open %s - %s\n", sSourceDir, strerror(errno));
        return createFailed();
    }
    call.fdSourceDir = dirfd(pSource.get());
    FdHandle pNew;
    if (!bConfigured) {
        pNew = startNewOptionsFile(call, fdOld);
        if (!pNew)
            return createFailed();
        call.fdNew = fdOf(pNew);
    }
    NodeFiles files;
    if (collectNodeFiles(call, pSource.get(), sNodeName, &files) == Outcome::kFailed) {
        if (pNew)
            (void)unlinkat(call.fdTargetDir, kCreateTempName, 0);
        return createFailed();
    }
    // A first vlx.sys is created even when no stanza was found, as an append would.
    if (pNew) {
        if (!files.stanzas.empty() || !pOld) {
            if (!commitNewOptionsFile(call, fdOld))
                return createFailed();
        } else {
            (void)unlinkat(call.fdTargetDir, kCreateTempName, 0);
        }
    }
    finishNodeFiles(call, files);
    printResult(kCreateLabel, files.iResult);
    return files.iResult;
}

int copyWithoutNode(FILE* pOptions, FILE* pNew, char const* sNodeName) {
    int iResult = 0;
    OptionsLine line;
    bool bHaveLine = readOptionsLine(pOptions, &line);
    while (bHaveLine) {
        if (checkStartofStanza(line.sText) && getSubStrMatch(line.sText, sNodeName, nullptr, 0)) {
            Log("Info: Removing node %s.\n", sNodeName);
            iResult = 1;
            while ((bHaveLine = readOptionsLine(pOptions, &line)) &&
                   !checkStartofStanza(line.sText)) {
            }
            if (!bHaveLine)
                break;
        }
        (void)writeOptionsLine(pNew, line); // a failed write shows in ferror(pNew)
        bHaveLine = readOptionsLine(pOptions, &line);
    }
    return iResult;
}

namespace {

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

} // namespace

int removeNodeFromSysFile(char const* sNodeName) {
    Log("Info: Remove node %s from sys file.\n", sNodeName);
    char sClientDir[kRootPathSize], sOptionsPath[kRootPathSize], sNewPath[kRootPathSize];
    if (!composeInstallPath(sClientDir, sizeof sClientDir, InstallDir::kClient, nullptr) ||
        !composeInstallPath(sOptionsPath, sizeof sOptionsPath, InstallDir::kClient,
                            kOptionsFileName) ||
        !composeInstallPath(sNewPath, sizeof sNewPath, InstallDir::kClient, kOptionsRemovalName))
        return 0;
    DirHandle pLock = lockOptionsDirectory(sClientDir);
    if (!pLock)
        return 0;
    OptionsStream options = bufferOptionsStream(FilePtr(fopen(sOptionsPath, "re")));
    FILE* pOptions = options.pFile.get();
    if (pOptions == nullptr)
        return 0;
    (void)backupOptionsFile(dirfd(pLock.get()), sClientDir, fileno(pOptions));
    FILE* pNew = fopen(sNewPath, "we"); // closed by replaceOptionsFile, before its buffer goes
    if (pNew == nullptr)
        return 0;
    std::unique_ptr<char[]> pNewBuffer(new char[kWriteBufferSize]);
    (void)setvbuf(pNew, pNewBuffer.get(), _IOFBF, kWriteBufferSize);
    (void)__fsetlocking(pNew, FSETLOCKING_BYCALLER);
    int iResult = copyWithoutNode(pOptions, pNew, sNodeName);
    if (!replaceOptionsFile(pOptions, pNew, sNewPath, sOptionsPath))
        return 0;
    (void)fsync(dirfd(pLock.get()));
    return iResult;
}
