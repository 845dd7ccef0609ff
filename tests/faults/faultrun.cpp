// vlxfaults: fails each system call of a changing command in turn and checks what is left.
//
//   vlxfaults --list
//   vlxfaults [--count] [--sample N --seed S] [--utility PROGRAM] CASE...
//
// For each case: a clean run under strace in a fresh sandbox host records the command's calls
// and the new state. Then, once per point (a kill on entry to any call of the utility itself, and
// ENOSPC and EIO at any call that changes a file), a fresh sandbox host gets the same old state,
// the command runs with that one fault, and:
//   - every file below the watched places is exactly old or exactly new (bytes, mode, owner);
//     a file left there besides may be read by root alone or by no more readers than the file
//     with its bytes, and must be gone after the re-run (an empty directory: only gone);
//   - every backup of vlx.sys holds the options file as it was, with its mode and owner;
//   - an answer that the run still gave is true: Success only with the new state of the case's
//     key files, Failed only with their old state;
//   - a plain re-run answers as a run over that state must (Success, or what a second run over
//     the new state answers) and leaves exactly the new state.
// With --sample, N points of each case, picked with the seed, stand for all of them; --utility
// names another program of the build directory to try (a build of another version); --count
// only records each case and prints how many points it has.
// Prints one line per case: name, points, violations, points that ran another way than recorded.
// The exit status is 0 when no violation was found.
#include "sandbox.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kClient[] = "/opt/x/client/ba/bin";
constexpr char kProfile[] = "/opt/x/tovrex/common/webserver/usr/servers/wsProfile";
constexpr char kFrapi[] =
    "/opt/x/tovrex/common/webserver/usr/servers/wsProfile/resources/frapifiles";
constexpr char kStdinFile[] = "/run/vlxsandbox/stdin";
constexpr char kStdoutFile[] = "/run/vlxsandbox/stdout";
constexpr char kTraceFile[] = "/run/vlxsandbox/trace";
constexpr char kShellErr[] = "/run/vlxsandbox/shell.err";
constexpr uid_t kServiceUid = 1234;
constexpr gid_t kServiceGid = 4321;
// A run that has not ended after this long is reported as hanging (it waits for something that
// will never come); no run of these commands takes a second.
constexpr int kHangMilliseconds = 120 * 1000;
constexpr std::size_t kCallsShown = 8; // before and after the call that --call names
constexpr std::size_t kShownViolations = 12;

std::string g_sSetupError;             // the first failure of a case's preparation
std::string g_sUtility = "vlxutillnx"; // the program of the build directory that is tried

// ---- the sandbox host's files ----

void writeFile(std::string const& sPath, std::string const& sContent, mode_t iMode = 0644,
               uid_t iUid = 0, gid_t iGid = 0) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path(), ec);
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sContent;
    out.close();
    if (!out || chmod(sPath.c_str(), iMode) != 0 || chown(sPath.c_str(), iUid, iGid) != 0)
        g_sSetupError = "cannot write " + sPath;
}

std::string readFile(std::string const& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RunOutcome {
    bool bExited = false;
    int iStatus = -1; // exit status, or the signal when it did not exit
    bool bHung = false;
    int iStartError = 0; // errno of a fork that failed: the program never ran
    std::string sOut;
};

// Waits for the child; a child that has not ended after kHangMilliseconds is killed with its
// process group and reported as hanging.
RunOutcome waitChild(pid_t iPid) {
    RunOutcome outcome;
    int fdPid = static_cast<int>(syscall(SYS_pidfd_open, iPid, 0));
    if (fdPid >= 0) {
        struct pollfd pfd = {fdPid, POLLIN, 0};
        int iReady;
        while ((iReady = poll(&pfd, 1, kHangMilliseconds)) < 0 && errno == EINTR) {
        }
        if (iReady == 0) {
            outcome.bHung = true;
            (void)kill(-iPid, SIGKILL);
        }
        (void)close(fdPid);
    }
    int iWait = 0;
    while (waitpid(iPid, &iWait, 0) < 0 && errno == EINTR) {
    }
    outcome.bExited = WIFEXITED(iWait);
    outcome.iStatus = outcome.bExited ? WEXITSTATUS(iWait) : WTERMSIG(iWait);
    return outcome;
}

// Runs argv in the sandbox (own process group, /tmp as its directory, umask 022, no address
// randomisation, so that the calls of two runs are the same), standard input from sInput.
RunOutcome spawn(std::vector<std::string> argv, std::string const& sInput,
                 char const* sPath = kSandboxPath) {
    std::string sError;
    if (!insideSandbox(&sError)) {
        (void)fprintf(stderr, "vlxfaults: refusing to run outside the sandbox host: %s\n",
                      sError.c_str());
        abort();
    }
    writeFile(kStdinFile, sInput);
    std::vector<std::string> env = {std::string("PATH=") + sPath, "HOME=/root"};
    pid_t iPid = startInSandbox(std::move(argv), std::move(env),
                                {kStdinFile, kStdoutFile, kShellErr, true}, &sError);
    if (iPid < 0) {
        RunOutcome failed;
        failed.iStartError = errno;
        return failed;
    }
    RunOutcome outcome = waitChild(iPid);
    outcome.sOut = readFile(kStdoutFile);
    return outcome;
}

void shell(std::string const& sCommand) {
    RunOutcome r = spawn({"/bin/sh", "-c", sCommand}, "", "/usr/sbin:/usr/bin:/sbin:/bin");
    if ((!r.bExited || r.iStatus != 0) && g_sSetupError.empty())
        g_sSetupError = "failed: " + sCommand + ": " + readFile(kShellErr);
}

// ---- what a command leaves ----

struct Entry {
    char cType = '-'; // '-' file, 'd' directory, 'l' link, '?' other
    mode_t iMode = 0;
    uid_t iUid = 0;
    gid_t iGid = 0;
    std::string sContent; // a file's bytes, a link's target
    bool operator==(Entry const&) const = default;
};

using Snapshot = std::map<std::string, Entry>;

std::string describe(Entry const* p) {
    if (p == nullptr)
        return "absent";
    char sMode[16];
    (void)snprintf(sMode, sizeof sMode, "%04o", static_cast<unsigned>(p->iMode));
    std::string s = std::string(1, p->cType) + " " + sMode + " " + std::to_string(p->iUid) + ":" +
                    std::to_string(p->iGid);
    if (p->cType == '-' || p->cType == 'l')
        s += " " + std::to_string(p->sContent.size()) + " bytes";
    return s;
}

bool readEntry(std::string const& sPath, Entry* pEntry) {
    struct stat st;
    if (lstat(sPath.c_str(), &st) != 0)
        return false;
    pEntry->iMode = st.st_mode & 07777;
    pEntry->iUid = st.st_uid;
    pEntry->iGid = st.st_gid;
    if (S_ISREG(st.st_mode)) {
        pEntry->cType = '-';
        pEntry->sContent = readFile(sPath);
    } else if (S_ISDIR(st.st_mode)) {
        pEntry->cType = 'd';
    } else if (S_ISLNK(st.st_mode)) {
        pEntry->cType = 'l';
        std::error_code ec;
        pEntry->sContent = std::filesystem::read_symlink(sPath, ec).string();
    } else {
        pEntry->cType = '?';
    }
    return true;
}

Snapshot snapshot(std::vector<std::string> const& places) {
    Snapshot shot;
    for (std::string const& sPlace : places) {
        Entry entry;
        if (!readEntry(sPlace, &entry))
            continue;
        shot[sPlace] = entry;
        if (entry.cType != 'd')
            continue;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(sPlace, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (readEntry(it->path().string(), &entry))
                shot[it->path().string()] = entry;
        }
    }
    return shot;
}

bool isBackupName(std::string const& sPath) {
    static std::regex const backup(R"(.*/vlx\.sys\.[0-9]+(_[0-9]{6})?\.backup)");
    return std::regex_match(sPath, backup);
}

std::string directoryOf(std::string const& sPath) {
    return sPath.substr(0, sPath.rfind('/'));
}

Entry const* find(Snapshot const& shot, std::string const& sPath);

// Every backup of vlx.sys must be the options file as it was when the backup was made: old, or
// new when a run over the new state made it (with the file's mode and owner). Old backups of a
// directory count as one entry, "vlx.sys.<seconds>.backup", so that states made in other seconds
// compare; backups of the new file are no difference and are left out.
Snapshot foldBackups(Snapshot const& shot, Snapshot const& old, Snapshot const& fresh,
                     std::vector<std::string>* pBad) {
    Snapshot folded;
    for (auto const& [sPath, entry] : shot) {
        if (!isBackupName(sPath)) {
            folded[sPath] = entry;
            continue;
        }
        std::string sSys = directoryOf(sPath) + "/vlx.sys";
        Entry const* pOld = find(old, sSys);
        Entry const* pNew = find(fresh, sSys);
        if (pNew != nullptr && *pNew == entry && !(pOld != nullptr && *pOld == entry))
            continue;
        if (pBad != nullptr && !(pOld != nullptr && *pOld == entry))
            pBad->push_back("backup " + sPath + " is " + describe(&entry) + ", vlx.sys was " +
                            describe(pOld));
        folded[directoryOf(sPath) + "/vlx.sys.<seconds>.backup"] = entry;
    }
    return folded;
}

Entry const* find(Snapshot const& shot, std::string const& sPath) {
    auto it = shot.find(sPath);
    return it == shot.end() ? nullptr : &it->second;
}

bool sameEntry(Entry const* a, Entry const* b) {
    return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
}

// ---- the cases ----

enum class Answer { kResultLine, kAlwaysOne };

struct FaultCase {
    std::string sName;
    std::function<void()> prepare;
    std::vector<std::string> words;
    std::string sInput;
    std::vector<std::string> places;      // what is looked at: files and whole directories
    Answer eAnswer = Answer::kResultLine; // how the command answers
    std::vector<std::string> successKey;  // new when the command answers Success
    std::vector<std::string> failedKey;   // old when it answers Failed
    bool bImage = true; // the prepared host is copied for each point (else prepared anew)
};

// Everything the preparations below write, but the sudo package's files: taken after the first
// preparation of a case and written back into the sandbox host of each point, which is much
// faster than installing the package and adding the account each time.
constexpr char const* kImagePlaces[] = {
    "/var/lib/rpm",       "/etc/rpm",           "/opt/x",       "/srv",        "/etc/passwd",
    "/etc/group",         "/etc/shadow",        "/etc/gshadow", "/etc/init.d", "/etc/systemd",
    "/usr/bin/systemctl", "/etc/redhat-release"};

std::vector<std::string> imagePlaces() {
    return {std::begin(kImagePlaces), std::end(kImagePlaces)};
}

void restoreImage(Snapshot const& image) {
    std::error_code ec;
    if (image.count("/etc/systemd") == 0)
        std::filesystem::remove_all("/etc/systemd", ec);
    for (auto const& [sPath, entry] : image) {
        char const* s = sPath.c_str();
        if (entry.cType == 'd') {
            if (mkdir(s, entry.iMode) != 0 && errno != EEXIST)
                g_sSetupError = "cannot make " + sPath;
        } else if (entry.cType == 'l') {
            (void)unlink(s);
            if (symlink(entry.sContent.c_str(), s) != 0)
                g_sSetupError = "cannot link " + sPath;
        } else if (entry.cType == '-') {
            writeFile(sPath, entry.sContent, entry.iMode, entry.iUid, entry.iGid);
        }
        if (entry.cType != 'l' && chmod(s, entry.iMode) != 0)
            g_sSetupError = "cannot set the mode of " + sPath;
        if (lchown(s, entry.iUid, entry.iGid) != 0)
            g_sSetupError = "cannot set the owner of " + sPath;
    }
}

std::string const kSys = std::string(kClient) + "/vlx.sys";
std::string const kOptions = "* data mover nodes\n"
                             "SErvername dm1\n"
                             "   webports 9101 9102\n"
                             "   HTTPPORT 9103\n"
                             "servername dm2\n"
                             "   webports 9201\n"
                             "   httpport 9203\n";

void installClient() {
    writeFile("/etc/rpm/macros", "%_dbpath /var/lib/rpm\n");
    std::string sBuild = VLX_BUILD_DIR;
    shell(std::string("rpm -i --nodeps --prefix /opt/x ") + kSandboxBuildDir +
          std::string(VLX_TESTPKG_RPM).substr(sBuild.size()) + " 2>/dev/null");
}

void clientHost(bool bLogConfig = true) {
    installClient();
    if (bLogConfig)
        writeFile(std::string(kClient) + "/vlxutillnx.conf",
                  "LOGGING true\nLOGFILE /tmp/vlxutillnx.txt\n");
}

void serviceAccount() {
    shell("groupadd -g " + std::to_string(kServiceGid) + " tovrex && useradd -M -u " +
          std::to_string(kServiceUid) + " -g tovrex tovrex");
}

// The options file with nodes dm1 and dm2, read by its group only.
void optionsFile() {
    writeFile(kSys, kOptions, 0640, 0, kServiceGid);
}

void stagedNode() {
    writeFile("/srv/stage/vlx.dm3.sys", "servername dm3\n   httpport 9303\n", 0600);
    writeFile("/srv/stage/vlx.dm3.opt", "nodename dm3\n", 0600);
}

// Both nodes with their files; the service and firewall tools are the fakes.
void nodeHost(bool bSystemd) {
    clientHost();
    optionsFile();
    writeFile("/etc/redhat-release", "Red Hat Enterprise Linux release 7.9 (Maipo)\n");
    for (std::string const sNode : {"dm1", "dm2"}) {
        for (std::string const& sPath :
             {"/etc/init.d/vlxcad." + sNode, std::string(kFrapi) + "/vlxcad." + sNode,
              std::string(kFrapi) + "/vlx." + sNode + ".sys",
              std::string(kFrapi) + "/vlx." + sNode + ".opt",
              std::string(kClient) + "/vlx." + sNode + ".opt",
              std::string(kClient) + "/vlxerror." + sNode + ".log",
              std::string(kClient) + "/vlxsched." + sNode + ".log"})
            writeFile(sPath, sNode + "\n");
    }
    writeFile(std::string(kFrapi) + "/vlxcad@.service", "template\n");
    if (bSystemd) {
        writeFile("/usr/bin/systemctl",
                  readFile(std::string(kSandboxBuildDir) + "/hosttools/systemctl"), 0755);
        writeFile("/etc/systemd/system/vlxcad@.service",
                  "[Unit]\nDescription=Data mover node %i\n[Service]\n"
                  "ExecStart=/opt/x/client/ba/bin/vlxcad -node=%i\n");
    } else {
        shell("rm -rf /etc/systemd");
    }
}

void sudoHost() {
    clientHost();
    std::string sBuild = VLX_BUILD_DIR;
    shell("dpkg-deb --fsys-tarfile " + std::string(kSandboxBuildDir) +
          std::string(VLX_SUDO_DEB).substr(sBuild.size()) +
          " | tar -x -C / --no-overwrite-dir ./usr ./etc && test -x /usr/sbin/visudo");
    writeFile("/etc/sudoers",
              "Defaults env_reset\nroot ALL=(ALL:ALL) ALL\n#includedir /etc/other.d\n", 0440);
    writeFile("/etc/sudoers.d/tovrexsudo", "tovrex ALL=(root) NOPASSWD: /bin/true\n", 0644);
}

std::vector<FaultCase> faultCases() {
    std::string const sClient = kClient;
    std::string const sStage = "/srv/stage";
    std::string const sFrGui = std::string(kProfile) + "/frGUI";
    std::vector<std::string> const nodePlaces = {sClient, kFrapi, "/etc/init.d",
                                                 "/etc/systemd/system"};
    std::vector<FaultCase> cases;
    for (bool bFirst : {true, false}) {
        cases.push_back(
            {bFirst ? "createSysFile.first" : "createSysFile.appended",
             [bFirst] {
                 clientHost();
                 if (!bFirst)
                     optionsFile();
                 stagedNode();
             },
             {"createSysFile", "3"},
             sStage + "\n" + sClient + "\ndm3\n",
             {sClient, sStage},
             Answer::kResultLine,
             {kSys, sClient + "/vlx.dm3.opt", sStage + "/vlx.dm3.opt", sStage + "/vlx.dm3.sys"},
             {sStage + "/vlx.dm3.opt"}});
    }
    cases.push_back({"removeNodeFromSysFile",
                     [] {
                         clientHost();
                         optionsFile();
                     },
                     {"removeNodeFromSysFile", "1"},
                     "dm1\n",
                     {sClient},
                     Answer::kResultLine,
                     {kSys},
                     {kSys}});
    for (bool bSystemd : {true, false}) {
        std::string sKind = bSystemd ? ".systemd" : ".initscript";
        cases.push_back({"cleanupDm" + sKind,
                         [bSystemd] { nodeHost(bSystemd); },
                         {"cleanupDm", "1"},
                         "dm1\n",
                         nodePlaces,
                         Answer::kResultLine,
                         {kSys},
                         {kSys}});
        cases.push_back({"cleanupDmAll" + sKind,
                         [bSystemd] { nodeHost(bSystemd); },
                         {"cleanupDmAll"},
                         "",
                         nodePlaces,
                         Answer::kResultLine,
                         {kSys, sClient + "/vlx.sys.<seconds>.backup"},
                         {kSys}});
    }
    for (bool bExisting : {false, true}) {
        cases.push_back({bExisting ? "copyFile.existing" : "copyFile.new",
                         [bExisting] {
                             clientHost();
                             writeFile("/srv/in/data", std::string(5000, 'n') + "\n", 0644);
                             if (bExisting)
                                 writeFile("/srv/out/data", "old destination\n", 0640, 0,
                                           kServiceGid);
                             else
                                 std::filesystem::create_directories("/srv/out");
                         },
                         {"copyFile", "2"},
                         "/srv/in/data\n/srv/out/data\n",
                         {"/srv/in", "/srv/out"},
                         Answer::kResultLine,
                         {"/srv/in/data", "/srv/out/data"},
                         {"/srv/in/data", "/srv/out/data"}});
    }
    cases.push_back({"setupSudoer",
                     sudoHost,
                     {"setupSudoer"},
                     "",
                     {"/etc/sudoers", "/etc/sudoers.d"},
                     Answer::kAlwaysOne,
                     {},
                     {},
                     false});
    cases.push_back({"createDbPath",
                     [] {
                         clientHost();
                         serviceAccount();
                         std::filesystem::create_directories("/srv/db");
                     },
                     {"createDbPath", "1"},
                     "/srv/db/kdb\n",
                     {"/srv/db"},
                     Answer::kResultLine,
                     {"/srv/db/kdb"},
                     {"/srv/db/kdb"}});
    for (bool bInstalled : {true, false}) {
        cases.push_back({bInstalled ? "createFRLogConfig.installed" : "createFRLogConfig.template",
                         [bInstalled] {
                             clientHost();
                             serviceAccount();
                             std::string sApps = std::string(kProfile) + "/apps/FR_API.war";
                             if (bInstalled)
                                 writeFile(sApps + "/FRLog.config", "FR.RPC = ON\n", 0644);
                             else
                                 std::filesystem::create_directories(sApps);
                         },
                         {"createFRLogConfig"},
                         "",
                         {kProfile},
                         Answer::kAlwaysOne,
                         {},
                         {}});
    }
    for (bool bOn : {true, false}) {
        for (bool bConfig : {true, false}) {
            std::string sName =
                std::string(bOn ? "setLogOn" : "setLogOff") + (bConfig ? ".config" : ".noconfig");
            cases.push_back({sName,
                             [bOn, bConfig] {
                                 clientHost(false);
                                 if (bConfig)
                                     writeFile(
                                         std::string(kClient) + "/vlxutillnx.conf",
                                         std::string(bOn ? "LOGGING false\n" : "LOGGING true \n") +
                                             "LOGFILE /tmp/vlxutillnx.txt\n",
                                         0640, 0, kServiceGid);
                             },
                             {bOn ? "setLogOn" : "setLogOff"},
                             "",
                             {sClient},
                             Answer::kAlwaysOne,
                             {},
                             {}});
        }
    }
    return cases;
}

// ---- one case ----

struct Recording {
    std::vector<TraceCall> calls;
    Snapshot old, fresh;         // before and after the clean run (backups folded)
    Snapshot rawFresh;           // after the clean run as it was
    Snapshot image;              // the prepared host (imagePlaces), when the case is replayed
    bool bRepeatSucceeds = true; // what a second run over the new state answers
};

std::vector<std::string> utilityArgv(FaultCase const& fc, std::string const& sInject) {
    std::vector<std::string> argv = {"/usr/bin/strace", "-o", kTraceFile};
    if (!sInject.empty()) {
        argv.push_back("-e");
        argv.push_back(sInject);
    }
    argv.push_back(std::string(kSandboxBuildDir) + "/" + g_sUtility);
    argv.insert(argv.end(), fc.words.begin(), fc.words.end());
    return argv;
}

RunOutcome runPlain(FaultCase const& fc) {
    std::vector<std::string> argv = {std::string(kSandboxBuildDir) + "/" + g_sUtility};
    argv.insert(argv.end(), fc.words.begin(), fc.words.end());
    return spawn(argv, fc.sInput);
}

bool enter(std::string* pError) {
    g_sSetupError.clear();
    if (!enterSandbox(VLX_BUILD_DIR, pError)) {
        std::string sIgnored;
        (void)leaveSandbox(&sIgnored);
        return false;
    }
    return true;
}

void leave() {
    std::string sError;
    if (!leaveSandbox(&sError)) {
        (void)fprintf(stderr, "vlxfaults: cannot leave the sandbox host: %s\n", sError.c_str());
        abort();
    }
}

bool succeeded(RunOutcome const& r) {
    return r.bExited && r.iStatus == 1;
}

// How a run that did not succeed ended, for a violation's line.
std::string howEnded(RunOutcome const& r) {
    if (r.iStartError != 0)
        return std::string("could not be started: ") + strerror(r.iStartError);
    if (r.bHung)
        return "hung";
    if (!r.bExited)
        return std::string("ended by signal ") + strsignal(r.iStatus);
    return "exited " + std::to_string(r.iStatus) + ": " + r.sOut + readFile(kShellErr);
}

// The clean run under strace and a second plain run after it.
bool record(FaultCase const& fc, Recording* pRec, std::string* pError) {
    if (!enter(pError))
        return false;
    fc.prepare();
    bool bOk = g_sSetupError.empty();
    if (bOk) {
        if (fc.bImage)
            pRec->image = snapshot(imagePlaces());
        Snapshot old = snapshot(fc.places);
        RunOutcome r = spawn(utilityArgv(fc, ""), fc.sInput);
        pRec->calls = parseTrace(readFile(kTraceFile));
        std::vector<std::string> bad;
        Snapshot fresh = snapshot(fc.places);
        pRec->old = foldBackups(old, old, fresh, &bad);
        pRec->fresh = foldBackups(fresh, old, fresh, &bad);
        pRec->rawFresh = fresh;
        RunOutcome again = runPlain(fc);
        pRec->bRepeatSucceeds = succeeded(again);
        if (!succeeded(r))
            *pError = "the clean run did not succeed: " + r.sOut;
        else if (!bad.empty())
            *pError = "the clean run: " + bad.front();
        else if (foldBackups(snapshot(fc.places), old, fresh, nullptr) != pRec->fresh)
            *pError = "a second run changed the new state";
        bOk = pError->empty();
    } else {
        *pError = g_sSetupError;
    }
    leave();
    return bOk;
}

std::string pointName(FaultPoint const& point) {
    return std::string(faultKindName(point.eKind)) + " at " + point.sCall + " #" +
           std::to_string(point.iWhen) + " (call " + std::to_string(point.iIndex) + ")";
}

// True when everyone who can read the leftover file can read the reference too.
bool readersWithin(Entry const& leftover, Entry const& reference) {
    bool bOtherRef = (reference.iMode & 04) != 0;
    if ((leftover.iMode & 04) != 0 && !bOtherRef)
        return false;
    if ((leftover.iMode & 040) != 0 && !bOtherRef &&
        !(reference.iGid == leftover.iGid && (reference.iMode & 040) != 0))
        return false;
    return leftover.iUid == 0 || leftover.iUid == reference.iUid || bOtherRef;
}

// A file left behind must give no one a read that its bytes did not give before or after: it
// may be read by root alone, or by no more than the file that holds the same bytes. (It must be
// gone after the re-run as well; an empty directory left behind only that.)
bool harmlessLeftover(Entry const& leftover, Recording const& rec) {
    if (leftover.cType != '-')
        return leftover.cType == 'd';
    if (leftover.iUid == 0 && (leftover.iMode & 077) == 0)
        return true;
    for (Snapshot const* p : {&rec.old, &rec.fresh})
        for (auto const& [sPath, entry] : *p)
            if (entry.cType == '-' && entry.sContent == leftover.sContent &&
                readersWithin(leftover, entry))
                return true;
    return false;
}

// Each file old or new; anything else left behind harmless.
void checkStates(Snapshot const& now, Recording const& rec, std::vector<std::string>* pBad) {
    std::vector<std::string> paths;
    for (Snapshot const* p : {&now, &rec.old, &rec.fresh})
        for (auto const& [sPath, entry] : *p)
            paths.push_back(sPath);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (std::string const& sPath : paths) {
        Entry const* pNow = find(now, sPath);
        Entry const* pOld = find(rec.old, sPath);
        Entry const* pNew = find(rec.fresh, sPath);
        if (sameEntry(pNow, pOld) || sameEntry(pNow, pNew))
            continue;
        if (pOld == nullptr && pNew == nullptr) {
            if (!harmlessLeftover(*pNow, rec))
                pBad->push_back("left behind, readable by more than its bytes were: " + sPath +
                                " " + describe(pNow));
            continue;
        }
        pBad->push_back(sPath + " is " + describe(pNow) + ", neither old (" + describe(pOld) +
                        ") nor new (" + describe(pNew) + ")");
    }
}

bool allAs(Snapshot const& now, Snapshot const& state, std::vector<std::string> const& key) {
    return std::all_of(key.begin(), key.end(), [&](std::string const& sPath) {
        return sameEntry(find(now, sPath), find(state, sPath));
    });
}

// The violations of one point, each a line; empty when it keeps every rule. *pbDiverged tells
// that the run took another way than the recorded one before reaching the point.
std::vector<std::string> runPoint(FaultCase const& fc, Recording const& rec,
                                  FaultPoint const& point, bool* pbDiverged) {
    std::vector<std::string> bad;
    std::string sError;
    if (!enter(&sError))
        return {"cannot enter a sandbox host: " + sError};
    if (fc.bImage)
        restoreImage(rec.image);
    else
        fc.prepare();
    if (!g_sSetupError.empty()) {
        leave();
        return {"preparation: " + g_sSetupError};
    }
    Snapshot old = snapshot(fc.places);
    RunOutcome r = spawn(utilityArgv(fc, injectOption(point)), fc.sInput);
    if (r.iStartError != 0)
        bad.push_back("the faulted run " + howEnded(r));
    *pbDiverged = !reachedPoint(rec.calls, parseTrace(readFile(kTraceFile)), point);
    Snapshot now = foldBackups(snapshot(fc.places), old, rec.rawFresh, &bad);
    if (r.bHung)
        bad.push_back("the faulted run hung");
    else if (!r.bExited && r.iStatus != SIGKILL)
        bad.push_back(std::string("the faulted run ended by signal ") + strsignal(r.iStatus));
    checkStates(now, rec, &bad);
    if (r.bExited && fc.eAnswer == Answer::kResultLine) {
        if (r.iStatus == 1 && !allAs(now, rec.fresh, fc.successKey))
            bad.push_back("answered Success without the new state");
        else if (r.iStatus == 0 && !allAs(now, rec.old, fc.failedKey))
            bad.push_back("answered Failed without the old state");
        else if (r.iStatus != 0 && r.iStatus != 1)
            bad.push_back("exit status " + std::to_string(r.iStatus));
    } else if (r.bExited && r.iStatus != 1) {
        bad.push_back("exit status " + std::to_string(r.iStatus) + " where it is always 1");
    }
    bool bDoneBefore = allAs(now, rec.fresh, fc.successKey);
    RunOutcome again = runPlain(fc);
    bool bExpected = bDoneBefore ? rec.bRepeatSucceeds : true;
    if (succeeded(again) != bExpected)
        bad.push_back("the re-run " + (succeeded(again) ? "answered Success" : howEnded(again)));
    Snapshot after = foldBackups(snapshot(fc.places), old, rec.rawFresh, &bad);
    // A backup that a faulted run could not make is not made up by the re-run (which backs up
    // the file as it finds it): its absence counts only where the backup is the change itself.
    for (auto const& [sPath, entry] : rec.fresh) {
        if (sPath.ends_with("/vlx.sys.<seconds>.backup") && after.count(sPath) == 0 &&
            std::find(fc.successKey.begin(), fc.successKey.end(), sPath) == fc.successKey.end())
            after[sPath] = entry;
    }
    if (after != rec.fresh) {
        std::vector<std::string> diff;
        for (Snapshot const* p : {static_cast<Snapshot const*>(&after), &rec.fresh})
            for (auto const& [sPath, entry] : *p)
                if (!sameEntry(find(after, sPath), find(rec.fresh, sPath)))
                    diff.push_back(sPath + " " + describe(find(after, sPath)) +
                                   " (new: " + describe(find(rec.fresh, sPath)) + ")");
        diff.erase(std::unique(diff.begin(), diff.end()), diff.end());
        for (std::string const& s : diff)
            bad.push_back("after the re-run: " + s);
    }
    leave();
    return bad;
}

struct CaseResult {
    std::size_t iPoints = 0;
    std::size_t iViolating = 0;
    std::size_t iDiverged = 0;
    std::size_t iUnrepeated = 0;
};

// The recorded calls around one, on standard error: what a point at that call interrupts.
void showCallsAround(std::vector<TraceCall> const& calls, std::size_t iCall) {
    std::size_t iFrom = iCall > kCallsShown ? iCall - kCallsShown : 0;
    for (std::size_t i = iFrom; i < calls.size() && i <= iCall + kCallsShown; ++i)
        (void)fprintf(stderr, "%s%zu %s(%s) = %ld\n", i == iCall ? "> " : "  ", i,
                      calls[i].sName.c_str(), calls[i].sArgs.c_str(), calls[i].iResult);
}

// Which points a run tries: all, a seeded sample of them, or those at one call of the trace.
struct Selection {
    std::size_t iSample = 0;
    unsigned iSeed = 0;
    long iCall = -1;
    bool bCountOnly = false;
};

CaseResult runCase(FaultCase const& fc, Selection const& sel) {
    CaseResult result;
    Recording rec;
    std::string sError;
    if (!record(fc, &rec, &sError)) {
        (void)fprintf(stderr, "%s: %s\n", fc.sName.c_str(), sError.c_str());
        result.iViolating = 1;
        return result;
    }
    std::vector<FaultPoint> points = faultPoints(rec.calls);
    if (sel.iCall >= 0)
        showCallsAround(rec.calls, static_cast<std::size_t>(sel.iCall));
    if (sel.iCall >= 0)
        std::erase_if(points, [&](FaultPoint const& point) {
            return point.iIndex != static_cast<std::size_t>(sel.iCall);
        });
    if (sel.iSample > 0 && sel.iSample < points.size()) {
        std::mt19937 random(sel.iSeed);
        std::shuffle(points.begin(), points.end(), random);
        points.resize(sel.iSample);
    }
    result.iPoints = points.size();
    if (sel.bCountOnly)
        return result;
    std::size_t iShown = 0;
    for (FaultPoint const& point : points) {
        bool bDiverged = false;
        std::vector<std::string> bad = runPoint(fc, rec, point, &bDiverged);
        result.iDiverged += bDiverged ? 1 : 0;
        if (bad.empty())
            continue;
        // Every run of a point is the same run (same calls, same addresses): a violation that a
        // second try in a fresh sandbox host does not show came from the machine (a fork refused
        // under load), not from the command. It is listed, not counted.
        bool bRepeatDiverged = false;
        bool bRepeated = !runPoint(fc, rec, point, &bRepeatDiverged).empty();
        if (bRepeated)
            ++result.iViolating;
        else
            ++result.iUnrepeated;
        if (iShown++ < kShownViolations) {
            (void)fprintf(stderr, "%s: %s%s%s\n", fc.sName.c_str(), pointName(point).c_str(),
                          bDiverged ? " (the run took another way)" : "",
                          bRepeated ? "" : " (not repeated by a second try)");
            for (std::string const& s : bad)
                (void)fprintf(stderr, "    %s\n", s.c_str());
        }
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<FaultCase> cases = faultCases();
    Selection sel;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string sArg = argv[i];
        if (sArg == "--count") {
            sel.bCountOnly = true;
        } else if (sArg == "--list") {
            for (FaultCase const& fc : cases)
                (void)printf("%s\n", fc.sName.c_str());
            return 0;
        } else if (sArg == "--utility" && i + 1 < argc) {
            g_sUtility = argv[++i];
        } else if ((sArg == "--sample" || sArg == "--seed" || sArg == "--call") && i + 1 < argc) {
            unsigned long iValue = strtoul(argv[++i], nullptr, 10);
            if (sArg == "--sample")
                sel.iSample = iValue;
            else if (sArg == "--seed")
                sel.iSeed = static_cast<unsigned>(iValue);
            else
                sel.iCall = static_cast<long>(iValue);
        } else {
            names.push_back(sArg);
        }
    }
    if (names.empty()) {
        (void)fprintf(stderr,
                      "usage: %s --list | [--count] [--sample N --seed S] [--call K] [--utility P] "
                      "CASE...\n",
                      argv[0]);
        return 2;
    }
    if (geteuid() != 0) {
        (void)fprintf(stderr, "vlxfaults: the sandbox host needs root\n");
        return 77;
    }
    int iExit = 0;
    for (std::string const& sName : names) {
        auto it = std::find_if(cases.begin(), cases.end(),
                               [&](FaultCase const& fc) { return fc.sName == sName; });
        if (it == cases.end()) {
            (void)fprintf(stderr, "vlxfaults: no case %s\n", sName.c_str());
            return 2;
        }
        CaseResult result = runCase(*it, sel);
        (void)printf("%-28s %7zu %10zu %8zu %10zu\n", sName.c_str(), result.iPoints,
                     result.iViolating, result.iDiverged, result.iUnrepeated);
        (void)fflush(stdout);
        if (result.iViolating > 0)
            iExit = 1;
    }
    return iExit;
}
