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

constexpr char kSudoersPath[] = "/etc/sudoers";
constexpr char kDropInPath[] = "/etc/sudoers.d/tovrexsudo";
// The leading newline ends a last line that lacks its line end, so the directive always stands
// on a line of its own.
constexpr char kIncludeLine[] = "\n#includedir /etc/sudoers.d\n";
static_assert(sizeof kIncludeLine - 1 == 28);
// Checks the sudoers file, every file it includes and their modes. Its text (standard output
// and error) is read for the log, never passed on to the caller.
constexpr char kCheckCommand[] = "visudo -c 2>&1";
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

bool isFileAtPath(int fd, char const* sPath) {
    struct stat stOpen, stPath;
    return fstat(fd, &stOpen) == 0 && stat(sPath, &stPath) == 0 && stOpen.st_dev == stPath.st_dev &&
           stOpen.st_ino == stPath.st_ino;
}

// Opens the sudoers file for reading and locks it against other calls of the utility (exclusive
// flock) and against visudo (record lock). visudo ends an edit by renaming its copy over the
// file: when that happened while we waited, the file at the path is opened and locked anew.
// Empty when the file cannot be opened (silently) or locked (logged).
FilePtr openLockedSudoers() {
    for (;;) {
        FilePtr pSudoers(fopen(kSudoersPath, "re"));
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
        if (isFileAtPath(fd, kSudoersPath))
            return pSudoers;
    }
}

// Runs visudo -c on the file as it stands now. True when it passes or when visudo is not
// installed; otherwise false with its first complaint (or what went wrong) in sReason.
bool sudoAcceptsSudoers(char* sReason, std::size_t iReasonSize) {
    HostPipe pCheck = openHostPipe(kCheckCommand);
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

// Writes the include line at the end of the file under the record write lock. A line that
// cannot be written whole (a full disk) is cut back off, so the file never ends in half a
// directive. True when it was written; *pOldSize is the length before.
bool writeInclude(int fd, off_t* pOldSize) {
    struct stat st;
    if (!lockRecords(fd, F_WRLCK) || fstat(fd, &st) != 0) {
        Log("Error: Failed to lock %s - %s\n", kSudoersPath, strerror(errno));
        return false;
    }
    *pOldSize = st.st_size;
    if (!writeAll(fd, kIncludeLine, sizeof kIncludeLine - 1)) {
        int iWriteErrno = errno;
        (void)!ftruncate(fd, st.st_size);
        Log("Error: Failed to append to %s - %s\n", kSudoersPath, strerror(iWriteErrno));
        return false;
    }
    return true;
}

// Appends the include line with mode 0660 while it is written, gives both files mode 0440, then
// lets visudo check the result (visudo -c insists on mode 0440) while the file is still locked:
// the include stays only when sudo can read all it brings in, else it is cut back off and the
// file is as it was. A file that cannot be opened for appending is left alone without a word.
void appendInclude() {
    // Modes are changed on the descriptor: closing another descriptor of the file would drop
    // this process's record locks on it.
    int fd = open(kSudoersPath, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0)
        (void)changeMode(fd, 0660, kSudoersPath);
    off_t iOldSize = 0;
    bool const bAppended = fd >= 0 && writeInclude(fd, &iOldSize);
    if (fd >= 0)
        (void)changeMode(fd, 0440, kSudoersPath);
    (void)changeModeAtPath(kDropInPath, 0440);
    char sReason[kLineSize];
    if (bAppended && !sudoAcceptsSudoers(sReason, sizeof sReason)) {
        if (ftruncate(fd, iOldSize) == 0)
            Log("Error: visudo -c fails once %s reads /etc/sudoers.d, include not added - %s\n",
                kSudoersPath, sReason);
        else
            Log("Error: visudo -c fails once %s reads /etc/sudoers.d, include not removed - %s "
                "- %s\n",
                kSudoersPath, sReason, strerror(errno));
    }
    if (fd >= 0)
        (void)close(fd); // drops the record locks, those of the read side too
}

} // namespace

void setupSudoer() {
    FilePtr pSudoers = openLockedSudoers();
    if (!pSudoers)
        return;
    if (includePresent(pSudoers.get())) {
        pSudoers.reset();
        (void)changeModeAtPath(kDropInPath, 0440);
        return;
    }
    appendInclude();
    pSudoers.reset(); // releases the flock
}
