#include "hostprep/sudoers.h"

#include "base/filehelpers.h"
#include "base/hostcmd.h"
#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kSudoersDir[] = "/etc";
constexpr char kSudoersPath[] = "/etc/sudoers";
constexpr char kDropInPath[] = "/etc/sudoers.d/tovrexsudo";
// The leading newline ends a last line that lacks its line end, so the directive always stands
// on a line of its own.
constexpr char kIncludeLine[] = "\n#includedir /etc/sudoers.d\n";
static_assert(sizeof kIncludeLine - 1 == 28);
// Checks a candidate sudoers file and every file it includes. Its text (standard output and
// error) is read for the log, never passed on to the caller.
constexpr char kCheckCommand[] = "visudo -c -f %s 2>&1";
constexpr mode_t kSudoersMode = 0440;
constexpr std::size_t kPathSize = 512;
constexpr int kNotFound = 127; // the shell's exit status for a command it cannot find
constexpr std::size_t kLineSize = 256;

bool isBlank(int c) {
    return c == ' ' || c == '\t';
}

int skipBlanks(FILE* pFile, int c) {
    while (isBlank(c))
        c = getc(pFile);
    return c;
}

// Reads on while the characters from c on spell sText. c ends as the character after the text,
// or as the first one that differs (then false).
bool readText(FILE* pFile, int* pC, char const* sText) {
    for (; *sText != '\0'; ++sText, *pC = getc(pFile)) {
        if (*pC != static_cast<unsigned char>(*sText))
            return false;
    }
    return true;
}

// Reads one line through its line end (a line of any length) and tells whether it is the
// directive that makes sudo read the drop-in directory: "@includedir" after optional blanks or
// "#includedir" at the line start (indented, sudo takes it for a comment), in lower case, then
// blanks, "/etc/sudoers.d" with at most one final slash, and nothing but blanks up to the line
// end (LF, CR LF or the end of the file). Other spellings that sudo reads too (a path written
// otherwise, a trailing comment) do not count: the include is appended and checked then.
bool readIncludeLine(FILE* pFile) {
    int c = getc(pFile);
    bool const bIndented = isBlank(c);
    c = skipBlanks(pFile, c);
    bool bInclude = false;
    if (c == '@' || (c == '#' && !bIndented)) {
        c = getc(pFile);
        if (readText(pFile, &c, "includedir") && isBlank(c)) {
            c = skipBlanks(pFile, c);
            if (readText(pFile, &c, "/etc/sudoers.d")) {
                if (c == '/')
                    c = getc(pFile);
                c = skipBlanks(pFile, c);
                if (c == '\r')
                    c = getc(pFile);
                bInclude = c == '\n' || c == EOF;
            }
        }
    }
    while (c != '\n' && c != EOF)
        c = getc(pFile);
    return bInclude;
}

bool includePresent(FILE* pSudoers) {
    while (!feof(pSudoers) && !ferror(pSudoers)) {
        if (readIncludeLine(pSudoers))
            return true;
    }
    return false;
}

// Waits for a whole-file record lock of the given type: the lock visudo takes while it edits
// (a read lock on our side already keeps visudo out).
bool lockRecords(int fd, short iType) {
    struct flock lock = {};
    lock.l_type = iType;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool isFileAtName(int fd, int iDirFd, char const* sName) {
    struct stat stOpen, stName;
    return fstat(fd, &stOpen) == 0 && fstatat(iDirFd, sName, &stName, AT_SYMLINK_NOFOLLOW) == 0 &&
           stOpen.st_dev == stName.st_dev && stOpen.st_ino == stName.st_ino;
}

// Opens the sudoers file of the directory iDirFd for reading and locks it against other calls of
// the utility (exclusive flock) and against visudo (record lock). visudo ends an edit by renaming
// its copy over the file, and so does the utility: when that happened while we waited, the file
// under the name is opened and locked anew. Empty when the file cannot be opened (silently) or
// locked (logged).
FilePtr openLockedSudoers(int iDirFd, char const* sName) {
    for (;;) {
        FilePtr pSudoers(streamOf(openForReadingAt(iDirFd, sName, kSudoersPath), "re"));
        if (!pSudoers)
            return pSudoers;
        int fd = fileno(pSudoers.get());
        int iRes;
        while ((iRes = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (iRes != 0 || !lockRecords(fd, F_RDLCK)) {
            Log("Error: Failed to lock %s - %s\n", kSudoersPath, strerror(errno));
            return FilePtr();
        }
        if (isFileAtName(fd, iDirFd, sName))
            return pSudoers;
    }
}

// Runs visudo -c -f on the candidate sPath (a name of ours, no character the shell reads). True
// when it passes or when visudo is not installed; otherwise false with its first complaint (or
// what went wrong) in sReason.
bool sudoAcceptsSudoers(char const* sPath, char* sReason, std::size_t iReasonSize) {
    char sCommand[kPathSize];
    if (!formatText(sCommand, sizeof sCommand, kCheckCommand, sPath)) {
        (void)formatText(sReason, iReasonSize, "cannot run visudo - %s", strerror(errno));
        return false;
    }
    HostPipe pCheck = openHostPipe(sCommand);
    if (!pCheck) {
        (void)formatText(sReason, iReasonSize, "cannot run visudo - %s", strerror(errno));
        return false;
    }
    // Files that pass are reported as "<file>: parsed OK"; the first other line (its first 255
    // bytes) says why the check fails. Every line is read, so visudo never waits on a full pipe.
    sReason[0] = '\0';
    char sLine[kLineSize];
    bool bLineStart = true;
    while (fgets(sLine, sizeof sLine, pCheck.get()) != nullptr) {
        std::size_t iLen = strcspn(sLine, "\r\n");
        bool const bPieceStartsLine = bLineStart;
        bLineStart = strchr(sLine, '\n') != nullptr;
        sLine[iLen] = '\0';
        constexpr char kOk[] = ": parsed OK";
        bool const bOk =
            iLen >= sizeof kOk - 1 && strcmp(sLine + iLen - (sizeof kOk - 1), kOk) == 0;
        if (sReason[0] == '\0' && bPieceStartsLine && !bOk && iLen > 0)
            (void)formatText(sReason, iReasonSize, "%s", sLine);
    }
    int iStatus = closeHostPipe(std::move(pCheck));
    if (iStatus != -1 && WIFEXITED(iStatus) &&
        (WEXITSTATUS(iStatus) == 0 || WEXITSTATUS(iStatus) == kNotFound))
        return true;
    if (sReason[0] == '\0') {
        if (iStatus != -1 && WIFEXITED(iStatus))
            (void)formatText(sReason, iReasonSize, "visudo exit status %d", WEXITSTATUS(iStatus));
        else if (iStatus != -1 && WIFSIGNALED(iStatus))
            (void)formatText(sReason, iReasonSize, "visudo killed by signal %d", WTERMSIG(iStatus));
        else
            (void)formatText(sReason, iReasonSize, "visudo did not end normally");
    }
    return false;
}

// Writes the candidate: the old file's bytes and the include line, root's with mode 0440 (the
// old file's ACLs and attributes carried over first). Logged when it fails.
bool writeCandidate(int fdOld, int fdNew) {
    if (!copyAllData(fdOld, fdNew) || !writeAll(fdNew, kIncludeLine, sizeof kIncludeLine - 1)) {
        Log("Error: Failed to append to %s - %s\n", kSudoersPath, strerror(errno));
        return false;
    }
    if (!carryOverAttributes(fdOld, fdNew) || changeOwner(fdNew, 0, 0, kSudoersPath) != 0 ||
        changeMode(fdNew, kSudoersMode, kSudoersPath) != 0) {
        Log("Error: Failed to append to %s - %s\n", kSudoersPath, strerror(errno));
        return false;
    }
    return true;
}

// Writes the new sudoers file beside the old one (the old bytes and the include line), lets
// visudo check it by its temporary name while the old file stays locked, and renames it over the
// old file only when sudo can read all it brings in: a failed check, a full disk or a stop at any
// point leaves the old file as it was (or the new one in place). The drop-in file gets mode 0440
// before the check.
void replaceWithInclude(int iDirFd, char const* sName, int fdOld) {
    removeLeftoverCopies(iDirFd);
    ReplacementHandle pNew = startReplacement(iDirFd);
    if (!pNew) {
        Log("Error: Failed to append to %s - %s\n", kSudoersPath, strerror(errno));
        return;
    }
    bool const bWritten = writeCandidate(fdOld, fdOf(pNew->pFile));
    (void)changeModeAtPath(kDropInPath, kSudoersMode);
    if (!bWritten)
        return;
    char sCandidate[kPathSize];
    if (!nameReplacement(pNew.get()) ||
        !formatText(sCandidate, sizeof sCandidate, "%s/%s", kSudoersDir, pNew->sName)) {
        Log("Error: Failed to append to %s - %s\n", kSudoersPath, strerror(errno));
        return;
    }
    char sReason[kLineSize];
    if (!sudoAcceptsSudoers(sCandidate, sReason, sizeof sReason)) {
        Log("Error: visudo -c fails once %s reads /etc/sudoers.d, include not added - %s\n",
            kSudoersPath, sReason);
        return;
    }
    if (!placeReplacement(std::move(pNew), sName, kSudoersPath))
        Log("Error: Failed to append to %s - %s\n", kSudoersPath, strerror(errno));
}

} // namespace

int sudoersIncludesDropIns() {
    FilePtr pSudoers(streamOf(openForReading(kSudoersPath), "re"));
    if (!pSudoers)
        return -1;
    return includePresent(pSudoers.get()) ? 1 : 0;
}

int sudoersDropInMode() {
    char const* sName = nullptr;
    FdHandle pDir = openParentDirectory(kDropInPath, &sName);
    struct stat st;
    if (!pDir || fstatat(fdOf(pDir), sName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

void setupSudoer() {
    char const* sName = nullptr;
    FdHandle pDir = openParentDirectory(kSudoersPath, &sName);
    FilePtr pSudoers = pDir ? openLockedSudoers(fdOf(pDir), sName) : FilePtr();
    if (!pSudoers)
        return;
    if (includePresent(pSudoers.get())) {
        pSudoers.reset();
        (void)changeModeAtPath(kDropInPath, kSudoersMode);
        return;
    }
    replaceWithInclude(fdOf(pDir), sName, fileno(pSudoers.get()));
    pSudoers.reset(); // releases the locks
}
