#include "cleanup/cleanup.h"

#include "base/hostcmd.h"
#include "base/hostkind.h"
#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"
#include "base/wordcheck.h"
#include "firewall/firewall.h"
#include "install/discovery.h"
#include "install/installmap.h"
#include "options/backup.h"
#include "options/linereader.h"
#include "options/optionslock.h"
#include "options/scanner.h"
#include "options/stanza.h"
#include "service/servicectl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kNodePathSize = 1024;
constexpr std::size_t kPathSize = 256;
constexpr std::size_t kPortSize = 32;
constexpr char kError[] = "Error: Could not remove %s - %s\n";
constexpr char kInfo[] = "Info: Could not remove %s - %s\n";

enum class Hosts { kSystemd, kInitScript, kBoth };
enum class Place { kRootFrapi, kRootClient, kInitDir };

// A node file: where it lies, its name (with the node name for %s), and its failure message.
struct NodeFile {
    Hosts eHosts;
    Place ePlace;
    char const* sName;
    char const* sMessage;
};

// In the order of removal.
constexpr NodeFile kNodeFiles[] = {
    {Hosts::kSystemd, Place::kRootFrapi, kUnitTemplateName, kError},
    {Hosts::kInitScript, Place::kInitDir, kInitScriptFormat, kError},
    {Hosts::kInitScript, Place::kRootFrapi, kInitScriptFormat, kInfo},
    {Hosts::kBoth, Place::kRootFrapi, kNodeStanzaFormat, kInfo},
    {Hosts::kBoth, Place::kRootFrapi, kNodeOptionsFormat, kError},
    {Hosts::kBoth, Place::kRootClient, kNodeOptionsFormat, kError},
    {Hosts::kBoth, Place::kRootClient, kNodeErrorLogFormat, kError},
    {Hosts::kBoth, Place::kRootClient, kNodeSchedLogFormat, kError},
};

bool appliesTo(NodeFile const& file, bool bSystemd) {
    return file.eHosts == Hosts::kBoth || (file.eHosts == Hosts::kSystemd) == bSystemd;
}

// Composes the file's path. Returns 0, or ENOENT when it lies below an installation root that is
// not found (sPath then holds the name alone, for the log), or EINVAL when the path does not fit
// (a cut path would name another file).
int composeNodePath(NodeFile const& file, char const* sNodeName, char* sPath, std::size_t iSize) {
    char sName[kPathSize];
    sPath[0] = '\0';
    if (!formatText(sName, sizeof sName, file.sName, sNodeName))
        return EINVAL;
    if (file.ePlace == Place::kInitDir)
        return formatText(sPath, iSize, "%s/%s", kInitScriptDir, sName) ? 0 : EINVAL;
    char const* sRoot = getBRBaseLocation();
    if (sRoot == nullptr)
        return formatText(sPath, iSize, "%s", sName) ? ENOENT : EINVAL;
    InstallDir eDir =
        file.ePlace == Place::kRootFrapi ? InstallDir::kFrapiFiles : InstallDir::kClient;
    return composeInstallPath(sPath, iSize, eDir, sName) ? 0 : EINVAL;
}

// Removes the file sPath names: its directory is walked to (a link that someone other than root
// could have placed on the way is refused), and the name is removed there only while it holds
// what was checked, never a directory. 0 or the error.
int removeNodeFile(char const* sPath) {
    char const* sName = nullptr;
    FdHandle pDir = openParentDirectory(sPath, &sName);
    struct stat st;
    if (!pDir || fstatat(fdOf(pDir), sName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return removeName(fdOf(pDir), sName, st) ? 0 : errno;
}

// Removes the node's files. False when one of them is still there because its removal failed
// (a file that is missing, or a name that the word check refuses, does not count).
bool removeNodeFiles(char const* sNodeName) {
    bool bRemoved = true;
    bool bSystemd = isSystemdHost();
    bool bSafeName = isSafeWord(sNodeName);
    for (NodeFile const& file : kNodeFiles) {
        if (!appliesTo(file, bSystemd))
            continue;
        char sPath[kNodePathSize];
        int iErr = composeNodePath(file, sNodeName, sPath, sizeof sPath);
        if (iErr == EINVAL) // too long: the log names the file, cut, and nothing is removed
            (void)snprintf(sPath, sizeof sPath, file.sName, sNodeName);
        if (!bSafeName)
            iErr = EINVAL;
        if (iErr == 0) {
            iErr = removeNodeFile(sPath);
            bRemoved = bRemoved && (iErr == 0 || iErr == ENOENT);
        }
        if (iErr != 0)
            Log(file.sMessage, sPath, openErrorText(iErr));
    }
    return bRemoved;
}

// cleanupDmFiles' work; false when a node file could not be removed.
bool cleanNode(char const* sNodeName) {
    if (serviceCommand(sNodeName, "stop", false) == 0)
        Log("Error: Could not stop vlxcad %s\n", sNodeName);
    if (serviceCommand(sNodeName, "disable", false) == 0)
        Log("Error: Could not disable vlxcad %s\n", sNodeName);
    return removeNodeFiles(sNodeName);
}

void removePortRule(char const* sLine, int iToken) {
    char sPort[kPortSize];
    if (getSubStrX(sLine, iToken, sPort, sizeof sPort) == 1)
        setPortNumInFireWall("remove", sPort);
}

// Removes the rules of a port line: webports names two ports, httpport one. False for any other
// line (comment lines included).
bool removePortLineRules(char const* sLine) {
    if (checkComment(sLine))
        return false;
    if (containsNoCase(sLine, "webports")) {
        removePortRule(sLine, 2);
        removePortRule(sLine, 3);
        return true;
    }
    if (containsNoCase(sLine, "httpport")) {
        removePortRule(sLine, 2);
        return true;
    }
    return false;
}

// The node name of a header line for the cleanup of all nodes: the text after the line's last
// tab, or else its last blank, up to the first newline. nullptr when it has neither.
char const* headerNodeName(char* sLine) {
    sLine[strcspn(sLine, "\n")] = '\0';
    char const* sCut = strrchr(sLine, '\t');
    if (sCut == nullptr)
        sCut = strrchr(sLine, ' ');
    return sCut == nullptr ? nullptr : sCut + 1;
}

// True when the client directory holds no vlx.sys (nothing there to move).
bool optionsFileGone(char const* sClientDir) {
    FdHandle pDir = openPath(sClientDir, O_RDONLY | O_DIRECTORY);
    if (!pDir)
        return errno == ENOENT;
    struct stat st;
    return fstatat(fdOf(pDir), kOptionsFileName, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Cleans every node of the locked client directory's vlx.sys, then moves the file aside: a new
// backup (never one of an earlier edit), then the name goes, as long as it holds the file that
// was read and backed up. Returns 1 when no vlx.sys is left (moved, or none there), else 0.
int cleanupOptionsFile(int iDirFd, char const* sClientDir) {
    char sOptionsPath[kPathSize];
    if (!formatText(sOptionsPath, sizeof sOptionsPath, "%s/%s", sClientDir, kOptionsFileName)) {
        Log("ERROR: Failed to open %s/%s - %s\n", sClientDir, kOptionsFileName, strerror(errno));
        return 0;
    }
    OptionsStream options = bufferOptionsStream(
        FilePtr(streamOf(openForReadingAt(iDirFd, kOptionsFileName, sOptionsPath), "re")));
    FILE* pFile = options.pFile.get();
    if (pFile == nullptr) {
        int iErr = errno;
        Log("ERROR: Failed to open %s - %s\n", sOptionsPath, openErrorText(iErr));
        return iErr == ENOENT ? 1 : 0;
    }
    OptionsLine line;
    bool bAllRemoved = true;
    while (readOptionsLine(pFile, &line)) {
        if (checkStartofStanza(line.sText)) {
            if (char const* sNodeName = headerNodeName(line.sText))
                bAllRemoved = cleanNode(sNodeName) && bAllRemoved;
        } else {
            (void)removePortLineRules(line.sText);
        }
    }
    restartFirewall();
    // A node file that stays keeps vlx.sys in place: a new call finds the node and tries again.
    if (!bAllRemoved) {
        Log("Error: cleanupDmAll: a node file stays, so does %s/vlx.sys.\n", sClientDir);
        return 0;
    }
    struct stat st;
    if (!backupOptionsFile(iDirFd, sClientDir, fileno(pFile)))
        return 0;
    if (fstat(fileno(pFile), &st) != 0 || !removeName(iDirFd, kOptionsFileName, st)) {
        Log("ERROR: Failed to remove %s - %s\n", sOptionsPath, strerror(errno));
        return 0;
    }
    (void)fsync(iDirFd);
    return 1;
}

} // namespace

int cleanupDmFiles(char const* sNodeName, bool bResultLine) {
    (void)cleanNode(sNodeName);
    if (bResultLine)
        printResult("cleanup datamover files", 1);
    return 1;
}

int cleanupDm(char const* sNodeName) {
    Log("Info: Remove node %s.\n", sNodeName);
    OptionsStream options = bufferOptionsStream(openClientOptionsFile());
    FilePtr& pFile = options.pFile;
    if (!pFile || !findNodeStanza(pFile.get(), sNodeName)) {
        pFile.reset();
        Log("cleanupDm: Could not find %s in vlx.sys file.\n", sNodeName);
        printResult("cleanup datamover", 0);
        return 0;
    }
    bool bFilesRemoved = cleanNode(sNodeName);
    OptionsLine line;
    while (readOptionsLine(pFile.get(), &line)) {
        if (!removePortLineRules(line.sText) && checkStartofStanza(line.sText))
            break;
    }
    pFile.reset();
    restartFirewall();
    // The answer is the stanza's: Success once it is out of vlx.sys, else Failed. While a node
    // file stays, so does the stanza: a new call finds the node and tries again.
    int iResult = bFilesRemoved ? removeNodeFromSysFile(sNodeName) : 0;
    if (iResult == 0)
        Log("Error: cleanupDm: the stanza of %s stays in vlx.sys.\n", sNodeName);
    printResult("cleanup datamover", iResult);
    return iResult;
}

int cleanupDmAll() {
    // The options file is read and moved under its lock: a concurrent edit lands either before
    // (and is cleaned) or after (in a new file), never half in the backup. One lookup of the
    // installation names both the lock and the file.
    char sClientDir[kPathSize];
    int iResult = 1; // Success unless a vlx.sys stays in place
    if (composeInstallPath(sClientDir, sizeof sClientDir, InstallDir::kClient, nullptr)) {
        DirHandle pLock = lockOptionsDirectory(sClientDir);
        if (pLock)
            iResult = cleanupOptionsFile(dirfd(pLock.get()), sClientDir);
        else
            iResult = optionsFileGone(sClientDir) ? 1 : 0;
    } else {
        Log("ERROR: Failed to open vlx.sys - no installation of the backup client found\n");
    }
    char sUnitTemplate[kPathSize];
    if (isSystemdHost() &&
        formatText(sUnitTemplate, sizeof sUnitTemplate, "%s/%s", kUnitDir, kUnitTemplateName))
        (void)removeNodeFile(sUnitTemplate);
    printResult("cleanup all datamovers", iResult);
    return iResult;
}
