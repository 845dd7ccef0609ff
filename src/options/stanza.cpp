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

#include <algorithm>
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
// Where earlier versions wrote the new vlx.sys; a leftover of a stopped call is removed under
// the lock, as are the file layer's own leftovers.
constexpr char kOldCreateTempName[] = "vlx.sys.new";

int createFailed() {
    printResult(kCreateLabel, 0);
    return 0;
}

// What a createSysFile call found in the source directory; nothing there is changed until the
// new vlx.sys is in place.
struct CheckedFile {
    std::string sName;
    FdHandle pFd;   // the file as it was checked
    struct stat st; // and what it was
};
struct NodeFiles {
    std::vector<CheckedFile> stanzas; // appended: deleted after the rename
    std::vector<CheckedFile> options; // moved into the target directory after the rename
    std::vector<CheckedFile> moved;   // copied to the target by a stopped call: source removed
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
    int fdOld; // the vlx.sys there was, or -1
};

// Keeps the checked file to act on it later by its descriptor, and its name only while the name
// still holds it.
void keepChecked(std::vector<CheckedFile>* pFiles, char const* sName, FdHandle pFd) {
    CheckedFile file{sName, std::move(pFd), {}};
    if (fstat(fdOf(file.pFd), &file.st) == 0)
        pFiles->push_back(std::move(file));
}

// Removes a staged file's name in the source directory while it still holds the file that was
// checked; false (logged) when the name stays.
bool removeStaged(CreateCall const& call, CheckedFile const& file) {
    if (removeName(call.fdSourceDir, file.sName.c_str(), file.st))
        return true;
    Log("ERROR: Failed to remove %s/%s - %s\n", call.sSourceDir, file.sName.c_str(),
        strerror(errno));
    return false;
}

// Node files compared with what a stopped call left are this size at most.
constexpr off_t kMaxComparedSize = 16 * 1024 * 1024;

// True when the two open files are regular files that hold the same bytes.
bool sameContent(int fdA, int fdB) {
    struct stat stA, stB;
    if (fstat(fdA, &stA) != 0 || fstat(fdB, &stB) != 0 || !S_ISREG(stA.st_mode) ||
        !S_ISREG(stB.st_mode) || stA.st_size != stB.st_size || stA.st_size > kMaxComparedSize)
        return false;
    std::vector<char> a(static_cast<std::size_t>(stA.st_size)), b(a.size());
    return pread(fdA, a.data(), a.size(), 0) == static_cast<ssize_t>(a.size()) &&
           pread(fdB, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size()) && a == b;
}

// True when vlx.sys ends with a newline and the stanza file's bytes: the stanza was appended by
// a call that stopped before it could delete the file.
bool appendedAlready(int fdOptions, int fdStanza) {
    struct stat stOptions, stStanza;
    if (fdOptions < 0 || fstat(fdOptions, &stOptions) != 0 || fstat(fdStanza, &stStanza) != 0 ||
        !S_ISREG(stStanza.st_mode) || stOptions.st_size <= stStanza.st_size ||
        stStanza.st_size > kMaxComparedSize)
        return false;
    std::size_t iLen = static_cast<std::size_t>(stStanza.st_size);
    std::vector<char> tail(iLen + 1), stanza(iLen);
    return pread(fdOptions, tail.data(), tail.size(), stOptions.st_size - stStanza.st_size - 1) ==
               static_cast<ssize_t>(tail.size()) &&
           pread(fdStanza, stanza.data(), iLen, 0) == static_cast<ssize_t>(iLen) &&
           tail[0] == '\n' && std::equal(stanza.begin(), stanza.end(), tail.begin() + 1);
}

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
Outcome appendStanzaFile(CreateCall const& call, int fdStanza, char const* sPath,
                         char const* sNodeName) {
    // A second descriptor: the caller keeps the first to remove the file later.
    int fdIn = dup(fdStanza);
    OptionsStream in = bufferOptionsStream(FilePtr(fdIn >= 0 ? fdopen(fdIn, "re") : nullptr));
    if (!in.pFile && fdIn >= 0)
        (void)close(fdIn);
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
            if (appendStanzaFile(call, fdOf(pStanza), sPath, sNodeName) != Outcome::kDone)
                return Outcome::kFailed; // the stanza file stays for another try
            keepChecked(&pFiles->stanzas, sName, std::move(pStanza));
            pFiles->iResult = 1;
        } else if (call.fdNew < 0 && strstr(sName, ".sys") != nullptr &&
                   strstr(sName, ".opt") == nullptr) {
            // The node is configured: its stanza file stays, unless it is what a stopped call
            // appended last and did not delete.
            FdHandle pStanza =
                openNoFollow(call.fdSourceDir, sName, O_RDONLY | O_NONBLOCK | O_NOCTTY);
            if (pStanza && appendedAlready(call.fdOld, fdOf(pStanza))) {
                keepChecked(&pFiles->stanzas, sName, std::move(pStanza));
                pFiles->iResult = 1;
            }
        } else if (strstr(sName, ".opt") != nullptr) {
            char sTarget[kLongPathSize];
            if (!formatText(sTarget, sizeof sTarget, "%s/%s", call.sTargetDir, sName) ||
                !formatText(sPath, sizeof sPath, "%s/%s", call.sSourceDir, sName)) {
                Log("ERROR: Failed to move %s/%s - %s\n", call.sSourceDir, sName, strerror(errno));
                return Outcome::kDone;
            }
            pFiles->iResult = 1;
            struct stat st;
            if (fstatat(call.fdTargetDir, sName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                // One is in place already: it stays, and so does the source, unless the source
                // is the same file's bytes, left by a move that stopped before removing it.
                int const iFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
                FdHandle pStaged = openNoFollow(call.fdSourceDir, sName, iFlags);
                FdHandle pTarget = openNoFollow(call.fdTargetDir, sName, iFlags);
                if (pStaged && pTarget && sameContent(fdOf(pStaged), fdOf(pTarget)))
                    keepChecked(&pFiles->moved, sName, std::move(pStaged));
                continue;
            }
            Log("Found file %s\n", sPath);
            bool bRefused = false;
            FdHandle pOptions = openNodeFile(call, sName, sPath, &bRefused);
            if (!pOptions)
                return Outcome::kFailed;
            keepChecked(&pFiles->options, sName, std::move(pOptions));
        }
    }
    return Outcome::kDone;
}

// Starts the new vlx.sys beside the old one, holding the old content (fdOld: -1 for none).
ReplacementHandle startNewOptionsFile(CreateCall const& call, int fdOld) {
    ReplacementHandle pNew = startReplacement(call.fdTargetDir);
    if (!pNew) {
        Log("ERROR: Failed to open %s - %s\n", call.sOptionsPath, strerror(errno));
        return pNew;
    }
    if (fdOld >= 0 && !copyAllData(fdOld, fdOf(pNew->pFile))) {
        Log("ERROR: Failed to write %s - %s\n", call.sOptionsPath, strerror(errno));
        return ReplacementHandle();
    }
    return pNew;
}

// Gives the new file the old one's owner, mode, ACLs and attributes (a first vlx.sys: 0644, the
// caller's) and places it over vlx.sys.
bool commitNewOptionsFile(CreateCall const& call, ReplacementHandle pNew, int fdOld) {
    bool bOk = fdOld >= 0 ? carryOverAttributes(fdOld, call.fdNew)
                          : fchmod(call.fdNew, kNewOptionsMode) == 0;
    if (!bOk || !placeReplacement(std::move(pNew), kOptionsFileName, call.sOptionsPath)) {
        Log("ERROR: Failed to write %s - %s\n", call.sOptionsPath, strerror(errno));
        return false;
    }
    return true;
}

// Moves a checked node options file into the target directory: its content is read from the
// descriptor that was checked, the copy is the caller's with mode 0644 before it takes its name,
// and the name in the source directory goes only while it still holds that file. False when the
// file is not moved (logged).
bool moveOptionsFile(CreateCall const& call, CheckedFile const& file) {
    char sSource[kLongPathSize], sTarget[kLongPathSize];
    if (!formatText(sSource, sizeof sSource, "%s/%s", call.sSourceDir, file.sName.c_str()) ||
        !formatText(sTarget, sizeof sTarget, "%s/%s", call.sTargetDir, file.sName.c_str()))
        return false; // checked when found
    ReplacementHandle pCopy = startReplacement(call.fdTargetDir);
    int fdCopy = pCopy ? fdOf(pCopy->pFile) : -1;
    if (!pCopy || !copyAllData(fdOf(file.pFd), fdCopy) ||
        fchown(fdCopy, geteuid(), getegid()) != 0 || fchmod(fdCopy, kNewOptionsMode) != 0 ||
        !placeReplacement(std::move(pCopy), file.sName.c_str(), sTarget)) {
        Log("ERROR: Failed to copy %s to %s - %s\n", sSource, sTarget, strerror(errno));
        return false;
    }
    return removeStaged(call, file);
}

// Finishes the move of an options file that a stopped call copied into the target directory:
// the copy gets mode 0644 (an earlier version gave it afterwards), the staged name goes.
bool finishStoppedMove(CreateCall const& call, CheckedFile const& file) {
    FdHandle pTarget = openForReadingAt(call.fdTargetDir, file.sName.c_str(), file.sName.c_str());
    struct stat st;
    if (!pTarget || fstat(fdOf(pTarget), &st) != 0 ||
        ((st.st_mode & 07777) != kNewOptionsMode && fchmod(fdOf(pTarget), kNewOptionsMode) != 0)) {
        Log("ERROR: Failed to chmod %s/%s to %04o - %s\n", call.sTargetDir, file.sName.c_str(),
            static_cast<unsigned>(kNewOptionsMode), strerror(errno));
        return false;
    }
    return removeStaged(call, file);
}

// Once the new vlx.sys is in place: the appended stanza files go, the options files move.
// Returns 0 when one of them stays where it was, else the result of the search.
int finishNodeFiles(CreateCall const& call, NodeFiles const& files) {
    for (CheckedFile const& file : files.stanzas)
        if (!removeStaged(call, file))
            return 0;
    int iResult = files.iResult;
    for (CheckedFile const& file : files.options)
        if (!moveOptionsFile(call, file))
            iResult = 0;
    for (CheckedFile const& file : files.moved)
        if (!finishStoppedMove(call, file))
            iResult = 0;
    return iResult;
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
    CreateCall call{sSourceDir, sTargetDir, sOptionsPath, -1, dirfd(pLock.get()), -1, -1};
    (void)unlinkat(call.fdTargetDir, kOldCreateTempName, 0);
    removeLeftoverCopies(call.fdTargetDir);
    OptionsStream old = bufferOptionsStream(FilePtr(
        streamOf(openForReadingAt(call.fdTargetDir, kOptionsFileName, sOptionsPath), "re")));
    FILE* pOld = old.pFile.get();
    if (!pOld && errno != ENOENT) {
        Log("ERROR: Failed to open %s - %s\n", sOptionsPath, openErrorText(errno));
        return createFailed();
    }
    int fdOld = pOld ? fileno(pOld) : -1;
    call.fdOld = fdOld;
    bool bConfigured = pOld && findNodeStanza(pOld, sNodeName);
    if (pOld && !bConfigured)
        (void)backupOptionsFile(call.fdTargetDir, sTargetDir, fdOld);

    FdHandle pSourceFd = openPath(sSourceDir, O_RDONLY | O_DIRECTORY);
    DirHandle pSource(pSourceFd ? fdopendir(fdOf(pSourceFd)) : nullptr);
    if (!pSource) {
        Log("ERROR: Failed to open %s - %s\n", sSourceDir, openErrorText(errno));
        return createFailed();
    }
    (void)pSourceFd.release(); // closed with the listing
    call.fdSourceDir = dirfd(pSource.get());
    ReplacementHandle pNew;
    if (!bConfigured) {
        pNew = startNewOptionsFile(call, fdOld);
        if (!pNew)
            return createFailed();
        call.fdNew = fdOf(pNew->pFile);
    }
    NodeFiles files;
    if (collectNodeFiles(call, pSource.get(), sNodeName, &files) == Outcome::kFailed)
        return createFailed(); // the new file is dropped
    // A first vlx.sys is created even when no stanza was found, as an append would.
    if (pNew && (!files.stanzas.empty() || !pOld) &&
        !commitNewOptionsFile(call, std::move(pNew), fdOld))
        return createFailed();
    int iResult = finishNodeFiles(call, files);
    printResult(kCreateLabel, iResult);
    return iResult;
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

// Ends the new content's stream, gives the new file the options file's owner, mode, ACLs and
// attributes and places it over the options file: a crash or full disk leaves the old file or the
// new one, never a mix.
bool replaceOptionsFile(FILE* pOptions, FILE* pNew, ReplacementHandle pReplacement,
                        char const* sOptionsPath) {
    int iErr = 0;
    if (ferror(pOptions) != 0 || fflush(pNew) != 0 || ferror(pNew) != 0)
        iErr = errno != 0 ? errno : EIO;
    if (fclose(pNew) != 0 && iErr == 0)
        iErr = errno;
    if (iErr == 0 && (!carryOverAttributes(fileno(pOptions), fdOf(pReplacement->pFile)) ||
                      !placeReplacement(std::move(pReplacement), kOptionsFileName, sOptionsPath)))
        iErr = errno;
    if (iErr != 0) {
        Log("ERROR: Failed to write %s - %s\n", sOptionsPath, strerror(iErr));
        return false;
    }
    return true;
}

} // namespace

int removeNodeFromSysFile(char const* sNodeName) {
    Log("Info: Remove node %s from sys file.\n", sNodeName);
    char sClientDir[kRootPathSize], sOptionsPath[kRootPathSize];
    if (!composeInstallPath(sClientDir, sizeof sClientDir, InstallDir::kClient, nullptr) ||
        !composeInstallPath(sOptionsPath, sizeof sOptionsPath, InstallDir::kClient,
                            kOptionsFileName))
        return 0;
    DirHandle pLock = lockOptionsDirectory(sClientDir);
    if (!pLock)
        return 0;
    int fdDir = dirfd(pLock.get());
    (void)unlinkat(fdDir, kOptionsRemovalName, 0);
    removeLeftoverCopies(fdDir);
    FdHandle pOptionsFd = openForReadingAt(fdDir, kOptionsFileName, sOptionsPath);
    if (!pOptionsFd) {
        Log("ERROR: Failed to open %s - %s\n", sOptionsPath, openErrorText(errno));
        return 0;
    }
    OptionsStream options = bufferOptionsStream(FilePtr(streamOf(std::move(pOptionsFd), "re")));
    FILE* pOptions = options.pFile.get();
    if (pOptions == nullptr)
        return 0;
    (void)backupOptionsFile(fdDir, sClientDir, fileno(pOptions));
    ReplacementHandle pReplacement = startReplacement(fdDir);
    // The stream writes through its own descriptor; closed by replaceOptionsFile, before its
    // buffer goes.
    FILE* pNew = pReplacement ? fdopen(dup(fdOf(pReplacement->pFile)), "we") : nullptr;
    if (pNew == nullptr) {
        Log("ERROR: Failed to write %s - %s\n", sOptionsPath, strerror(errno));
        return 0;
    }
    std::unique_ptr<char[]> pNewBuffer(new char[kWriteBufferSize]);
    (void)setvbuf(pNew, pNewBuffer.get(), _IOFBF, kWriteBufferSize);
    (void)__fsetlocking(pNew, FSETLOCKING_BYCALLER);
    int iResult = copyWithoutNode(pOptions, pNew, sNodeName);
    if (!replaceOptionsFile(pOptions, pNew, std::move(pReplacement), sOptionsPath))
        return 0;
    return iResult;
}
