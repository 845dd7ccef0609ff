// Host preparation: setupSudoer (sudo's drop-in directory) and createDbPath (database directories
// of the service account). Every sudoers file a case leaves is checked by the real visudo of the
// sudo package, unpacked into the sandbox host; accounts are made with the real useradd/groupadd.
#include "sandbox_host.h"

#include "sandbox.h"

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace {

constexpr char kSudoers[] = "/etc/sudoers";
constexpr char kDropIn[] = "/etc/sudoers.d/tovrexsudo";
constexpr char kDropInRule[] = "tovrex ALL=(root) NOPASSWD: /usr/bin/true\n";
constexpr char kAppended[] = "\n#includedir /etc/sudoers.d\n";
constexpr char kRootRule[] = "root ALL=(ALL:ALL) ALL\n";
constexpr char kShellErr[] = "/run/vlxsandbox/shell.err";

// Debian's default sudoers file: current sudo reads the drop-in directory with "@includedir".
constexpr char kDebianSudoers[] =
    "Defaults\tenv_reset\n"
    "Defaults\tmail_badpass\n"
    "Defaults\tsecure_path=\"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\"\n"
    "Defaults\tuse_pty\n"
    "root\tALL=(ALL:ALL) ALL\n"
    "%sudo\tALL=(ALL:ALL) ALL\n"
    "@includedir /etc/sudoers.d\n";

std::string utilityCommand(std::string const& sWords) {
    return std::string(kSandboxBuildDir) + "/vlxutillnx " + sWords;
}

// "user:group" of a file, by name where the sandbox's databases know the ids.
std::string ownerOf(std::string const& sPath) {
    struct stat st;
    if (stat(sPath.c_str(), &st) != 0)
        return "(missing)";
    struct passwd const* pUser = getpwuid(st.st_uid);
    std::string sUser = pUser ? pUser->pw_name : std::to_string(st.st_uid);
    struct group const* pGroup = getgrgid(st.st_gid);
    return sUser + ":" + (pGroup ? pGroup->gr_name : std::to_string(st.st_gid));
}

class HostPrep : public ClientHost {};

class Sudoers : public HostPrep {
  protected:
    void SetUp() override {
        HostPrep::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // visudo and Debian's /etc/sudoers.d come from the package file, never from this machine.
        ASSERT_EQ(
            shell("dpkg-deb --fsys-tarfile " + sandboxBuildPath(VLX_SUDO_DEB) +
                  " | tar -x -C / --no-overwrite-dir ./usr ./etc && test -x /usr/sbin/visudo"),
            0)
            << readFile(kShellErr);
        writeFile(kDropIn, kDropInRule, 0644);
    }
    void writeSudoers(std::string const& sContent, mode_t iMode = 0440) {
        writeFile(kSudoers, sContent, iMode);
        writeFile(kDropIn, kDropInRule, 0644);
    }
    // Checks what the utility left: its (empty) output and exit status, then the sudoers file
    // with everything it includes as sudo would read them (syntax, owner and mode).
    void setupSudoerAndCheck() {
        RunResult r = run({"setupSudoer"});
        EXPECT_EQ(r.sOut, "");
        EXPECT_EQ(r.iStatus, 1);
        expectVisudoAccepts("visudo -c");
    }
    void expectVisudoAccepts(std::string const& sCheck) {
        EXPECT_EQ(shell(sCheck + " > /tmp/visudo.out 2>&1"), 0) << readFile("/tmp/visudo.out");
    }
};

struct IncludeCase {
    char const* sName;
    std::string sContent;
    bool bAppends;
};

// A line counts as the include only when it is the directive as sudo reads it (checked against
// the real sudo: "@includedir" may be indented, an indented "#includedir" is a comment), with
// the directory spelled as it is, at most one final slash, and nothing but blanks after it.
TEST_F(Sudoers, AppendsTheIncludeOnceWhenNoLineIsTheDirective) {
    std::string const sRoot = kRootRule;
    IncludeCase const cases[] = {
        {"Debian's default, @includedir", kDebianSudoers, false},
        {"#includedir", sRoot + "#includedir /etc/sudoers.d\n", false},
        {"a final slash", sRoot + "#includedir /etc/sudoers.d/\n", false},
        {"tabs and trailing blanks", sRoot + "@includedir\t \t/etc/sudoers.d/ \t\n", false},
        {"CR LF line ends", "root ALL=(ALL:ALL) ALL\r\n#includedir /etc/sudoers.d \r\n", false},
        {"@includedir indented", sRoot + " \t@includedir /etc/sudoers.d\n", false},
        {"no line end after the directive", sRoot + "#includedir /etc/sudoers.d", false},
        {"#includedir indented (a comment to sudo)", sRoot + "  #includedir /etc/sudoers.d\n",
         true},
        {"another directory beginning alike", sRoot + "@includedir /etc/sudoers.d.disabled\n",
         true},
        {"in capitals", sRoot + "#INCLUDEDIR /ETC/SUDOERS.D\n", true},
        {"directive in capitals", sRoot + "#INCLUDEDIR /etc/sudoers.d\n", true},
        {"directory in capitals", sRoot + "#includedir /ETC/SUDOERS.D\n", true},
        {"commented out", sRoot + "# @includedir /etc/sudoers.d\n##includedir /etc/sudoers.d\n",
         true},
        {"a comment quoting the directive",
         sRoot + "# add \"#includedir /etc/sudoers.d\" to read the drop-ins\n", true},
        {"a trailing comment", sRoot + "@includedir /etc/sudoers.d # drop-ins\n", true},
        {"no blank after the directive", sRoot + "#includedir/etc/sudoers.d\n", true},
        {"#includedir of another directory", sRoot + "#includedir /etc/x.d\n", true},
        {"@includedir of another directory", sRoot + "@includedir /etc/x.d\n", true},
        {"one file of the directory", "#include /etc/sudoers.d/tovrexsudo\n", true},
        {"directive and directory on two lines", "## /etc/sudoers.d\n#includedir /etc/x.d\n", true},
        {"directive and directory 300 bytes apart in one line",
         "## #includedir" + std::string(300, '.') + " /etc/sudoers.d\n", true},
        {"the directive 255 bytes into a comment line",
         "#" + std::string(254, '.') + "#includedir /etc/sudoers.d\n", true},
        {"no include", kRootRule, true},
        {"no line end after the last line", "root ALL=(ALL:ALL) ALL", true},
        {"empty", "", true},
    };
    ASSERT_EQ(shell("mkdir /etc/x.d"), 0);
    for (IncludeCase const& c : cases) {
        SCOPED_TRACE(c.sName);
        writeSudoers(c.sContent);
        std::string const sExpected = c.sContent + (c.bAppends ? kAppended : "");
        setupSudoerAndCheck();
        EXPECT_EQ(readFile(kSudoers), sExpected);
        EXPECT_EQ(fileMode(kSudoers), 0440u);
        EXPECT_EQ(fileMode(kDropIn), 0440u);
        setupSudoerAndCheck(); // the second call finds the include
        EXPECT_EQ(readFile(kSudoers), sExpected);
    }
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
}

TEST_F(Sudoers, IncludeThatVisudoRejectsLeavesTheFileByteForByte) {
    struct Rejected {
        char const* sName;
        char const* sDropIn; // the product's drop-in file
        char const* sMessage;
    };
    // The sudoers file defines an alias that a drop-in must not define again.
    std::string const sContent = std::string(kRootRule) + "Cmnd_Alias TRUECMD = /usr/bin/true\n";
    Rejected const cases[] = {
        {"syntax error in the drop-in", "tovrex ALL=(root NOPASSWD /usr/bin/true\n",
         "Error: visudo -c fails once /etc/sudoers reads /etc/sudoers.d, include not added - "
         "/etc/sudoers.d/tovrexsudo:1:18: syntax error"},
        {"alias defined again", "Cmnd_Alias TRUECMD = /usr/bin/true\n",
         "Error: visudo -c fails once /etc/sudoers reads /etc/sudoers.d, include not added - "
         "/etc/sudoers.d/tovrexsudo:1:35: Alias \"TRUECMD\" already defined"},
    };
    for (Rejected const& c : cases) {
        SCOPED_TRACE(c.sName);
        ASSERT_EQ(shell("rm -f /tmp/vlxutillnx.txt"), 0);
        writeFile(kSudoers, sContent, 0640);
        writeFile(kDropIn, c.sDropIn, 0644);
        RunResult r = run({"setupSudoer"});
        EXPECT_EQ(r.sOut, "");
        EXPECT_EQ(r.iStatus, 1);
        EXPECT_EQ(readFile(kSudoers), sContent);
        EXPECT_EQ(fileMode(kSudoers), 0640u) << "the old file, untouched";
        EXPECT_EQ(fileMode(kDropIn), 0440u);
        EXPECT_EQ(logMessages(), std::vector<std::string>{c.sMessage});
        EXPECT_EQ(shell("! ls -A /etc | grep -q vlxcopy"), 0) << "the new file is gone";
        // sudo reads its rules without a word of complaint (syntax only: the plain check would
        // insist on the mode 0440 that this host does not use).
        expectVisudoAccepts("visudo -c -f /etc/sudoers");
        EXPECT_EQ(shell("sudo -l -U root > /dev/null 2> /tmp/sudo.err"), 0);
        EXPECT_EQ(readFile("/tmp/sudo.err"), "");
    }
}

TEST_F(Sudoers, ChecksTheNewFileBesideTheOldOneWhileTheOldOneIsLocked) {
    // visudo -c -f checks the new file by a name beside /etc/sudoers, root's with mode 0440,
    // while /etc/sudoers is still the old file, locked against other calls of the utility (flock)
    // and against visudo's editing sessions (record lock).
    ASSERT_EQ(shell("mv /usr/sbin/visudo /usr/sbin/visudo.real"), 0);
    writeFile("/usr/sbin/visudo",
              "#!/bin/sh\n"
              "echo \"$1 $2 $(dirname \"$3\")\" >> /tmp/check\n"
              "stat -c %a:%U:%G \"$3\" /etc/sudoers.d/tovrexsudo >> /tmp/check\n"
              "cmp -s /etc/sudoers /tmp/old && echo old file in place >> /tmp/check\n"
              "flock -n /etc/sudoers true || echo flock >> /tmp/check\n"
              "grep -q \"POSIX .*:$(stat -c %i /etc/sudoers) 0 EOF\" /proc/locks &&\n"
              "  echo record lock >> /tmp/check\n"
              "exec /usr/sbin/visudo.real \"$@\"\n",
              0755);
    writeSudoers(kRootRule, 0640);
    writeFile("/tmp/old", kRootRule);
    RunResult r = run({"setupSudoer"});
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile("/tmp/check"), "-c -f /etc\n440:root:root\n440:root:root\n"
                                      "old file in place\nflock\nrecord lock\n");
    EXPECT_EQ(readFile(kSudoers), std::string(kRootRule) + kAppended);
    EXPECT_EQ(fileMode(kSudoers), 0440u);
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
    EXPECT_EQ(shell("! ls -A /etc | grep -q vlxcopy"), 0);
}

TEST_F(Sudoers, WithoutVisudoTheIncludeStaysUnchecked) {
    ASSERT_EQ(shell("rm /usr/sbin/visudo"), 0);
    writeSudoers(kRootRule);
    writeFile(kDropIn, "tovrex ALL=(root NOPASSWD /usr/bin/true\n", 0644);
    RunResult r = run({"setupSudoer"});
    EXPECT_EQ(r.sOut, "");
    EXPECT_EQ(r.sErr, "");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile(kSudoers), std::string(kRootRule) + kAppended);
    EXPECT_EQ(fileMode(kSudoers), 0440u);
    EXPECT_EQ(fileMode(kDropIn), 0440u);
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
}

TEST_F(Sudoers, PresentIncludeLeavesTheSudoersFileAsItWas) {
    writeSudoers(kDebianSudoers, 0640);
    RunResult r = run({"setupSudoer"});
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile(kSudoers), kDebianSudoers);
    EXPECT_EQ(fileMode(kSudoers), 0640u);
    EXPECT_EQ(fileMode(kDropIn), 0440u);
    // Syntax only: the plain check would insist on the mode 0440 that this host does not use.
    expectVisudoAccepts("visudo -c -f /etc/sudoers");
}

TEST_F(Sudoers, WithoutASudoersFileNothingIsCreatedOrChanged) {
    ASSERT_EQ(shell("rm /etc/sudoers"), 0);
    RunResult r = run({"setupSudoer"});
    EXPECT_EQ(r.sOut, "");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_FALSE(fileExists(kSudoers));
    EXPECT_EQ(fileMode(kDropIn), 0644u);
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
}

TEST_F(Sudoers, MissingDropInFileIsLoggedAndNotCreated) {
    for (char const* sContent : {kDebianSudoers, kRootRule}) {
        writeSudoers(sContent);
        ASSERT_EQ(shell("rm -f /etc/sudoers.d/tovrexsudo /tmp/vlxutillnx.txt"), 0);
        setupSudoerAndCheck();
        EXPECT_FALSE(fileExists(kDropIn));
        EXPECT_EQ(logMessages(),
                  std::vector<std::string>{"Error: Failed to chmod /etc/sudoers.d/tovrexsudo to "
                                           "0440 - No such file or directory"});
    }
    EXPECT_EQ(readFile(kSudoers), std::string(kRootRule) + kAppended);
}

TEST_F(Sudoers, CallsStartedTogetherAppendOneLine) {
    constexpr int kCalls = 16;
    writeSudoers(kRootRule);
    // All calls start while another holder locks the file, so every one of them has opened it
    // and waits at its first lock; then they are let go at once. The holder is a flock process
    // that lives until it is released: /proc/locks shows a lock (and the calls blocked on it)
    // only while the process that took it lives. The case fails unless all the calls are seen
    // waiting there.
    std::string const sCalls = std::to_string(kCalls);
    std::string const sScript = "mkfifo /tmp/held /tmp/release\n"
                                "flock -x /etc/sudoers sh -c 'echo > /tmp/held; read x < "
                                "/tmp/release' &\n"
                                "read x < /tmp/held\n"
                                "for i in $(seq " +
                                sCalls + "); do " + utilityCommand("setupSudoer") +
                                " & done\n"
                                "n=0\n"
                                "while [ $(grep -c -- '-> FLOCK' /proc/locks) -lt " +
                                sCalls +
                                " ] && [ $n -lt 200 ]; do\n"
                                "  sleep 0.05; n=$((n + 1))\n"
                                "done\n"
                                "waiting=$(grep -c -- '-> FLOCK' /proc/locks)\n"
                                "echo > /tmp/release\n"
                                "wait\n"
                                "[ $waiting -ge " +
                                sCalls +
                                " ] || { echo \"$waiting calls seen waiting for the lock\" >&2; "
                                "exit 3; }\n";
    ASSERT_EQ(shell(sScript), 0) << readFile(kShellErr);
    EXPECT_EQ(readFile(kSudoers), std::string(kRootRule) + kAppended);
    EXPECT_EQ(fileMode(kSudoers), 0440u);
    expectVisudoAccepts("visudo -c");
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
}

TEST_F(Sudoers, WaitsForAnEditingSessionOfVisudo) {
    struct Edit {
        char const* sName;
        char const* sLine; // the line the editor adds
        bool bAppends;
    };
    Edit const edits[] = {
        {"the session adds a rule", "Defaults env_keep += \"LANG\"", true},
        {"the session adds the include itself", "@includedir /etc/sudoers.d", false},
    };
    for (Edit const& e : edits) {
        SCOPED_TRACE(e.sName);
        writeSudoers(kRootRule);
        // The editor works on visudo's copy, which visudo renames over the file at the end; the
        // included files that visudo offers afterwards are left as they are.
        writeFile("/tmp/editor",
                  std::string("#!/bin/sh\n"
                              "eval copy=\\${$#}\n"
                              "[ \"$copy\" = /etc/sudoers.tmp ] || exit 0\n"
                              "touch /tmp/editing\n"
                              "while [ ! -e /tmp/go ]; do sleep 0.05; done\n"
                              "printf '%s\\n' '") +
                      e.sLine + "' >> \"$copy\"\n",
                  0755);
        // The utility starts while visudo holds the file; the editor goes on once the utility
        // waits for visudo's lock (or has ended without waiting).
        std::string const sScript =
            "rm -f /tmp/editing /tmp/go\n"
            "EDITOR=/tmp/editor visudo > /tmp/session.out 2>&1 &\n"
            "while [ ! -e /tmp/editing ]; do sleep 0.05; done\n" +
            utilityCommand("setupSudoer") +
            " & utility=$!\n"
            "n=0\n"
            "while kill -0 $utility 2>/dev/null && ! grep -q -- '-> POSIX' /proc/locks &&\n"
            "      [ $n -lt 200 ]; do\n"
            "  sleep 0.05; n=$((n + 1))\n"
            "done\n"
            "touch /tmp/go\n"
            "wait\n";
        ASSERT_EQ(shell(sScript), 0) << readFile(kShellErr);
        EXPECT_EQ(readFile(kSudoers),
                  std::string(kRootRule) + e.sLine + "\n" + (e.bAppends ? kAppended : ""))
            << readFile("/tmp/session.out");
        EXPECT_EQ(fileMode(kSudoers), 0440u);
        expectVisudoAccepts("visudo -c");
    }
}

TEST_F(Sudoers, FailedWritesLeaveTheFileAsItWas) {
    // The copy of the old bytes, then the write of the include line, fails as on a full disk
    // (the utility alone is traced, so visudo and the shell write as usual): /etc/sudoers stays
    // the old file, and no temporary file is left beside it. Then a call adds the include.
    writeSudoers(kRootRule, 0640);
    for (char const* sCall : {"copy_file_range", "write"}) {
        SCOPED_TRACE(sCall);
        ASSERT_EQ(shell("rm -f /tmp/vlxutillnx.txt"), 0);
        ASSERT_EQ(shell(std::string("strace -o /tmp/strace.out -e trace=") + sCall + " -e inject=" +
                        sCall + ":error=ENOSPC:when=1 " + utilityCommand("setupSudoer") +
                        " > /dev/null; grep -q 'ENOSPC (No space left on device) (INJECTED)' "
                        "/tmp/strace.out"),
                  0)
            << readFile("/tmp/strace.out");
        EXPECT_EQ(readFile(kSudoers), kRootRule);
        EXPECT_EQ(fileMode(kSudoers), 0640u);
        EXPECT_TRUE(logged("Error: Failed to append to /etc/sudoers - No space left on device"))
            << readFile("/tmp/strace.out");
        EXPECT_EQ(shell("! ls -A /etc | grep -q vlxcopy"), 0);
    }
    setupSudoerAndCheck();
    EXPECT_EQ(readFile(kSudoers), std::string(kRootRule) + kAppended);
    EXPECT_EQ(fileMode(kSudoers), 0440u);
}

class DbPath : public HostPrep {
  protected:
    RunResult createDbPath(std::string const& sPath) {
        return run({"createDbPath", "1"}, sPath + "\n");
    }
};

TEST_F(DbPath, GivesTheNewDirectoryToTheServiceAccountAndGroup) {
    struct Host {
        char const* sName;
        char const* sAccounts; // shell commands that make the host's accounts
        bool bSuccess;
        char const* sOwner;
        char const* sMessage; // the error logged, if any
    };
    Host const hosts[] = {
        {"account with its own group", "useradd -M -U tovrex", true, "tovrex:tovrex", nullptr},
        {"account in another primary group", "groupadd tovrex && useradd -M -N -g users tovrex",
         true, "tovrex:tovrex", nullptr},
        {"account without the group", "useradd -M -N -g users tovrex", false, "root:root",
         "Error: Could get the group id for /srv/db - Success"},
        {"group without the account", "groupadd tovrex", false, "root:root",
         "Error: Could get the user id for /srv/db - Success"},
        {"neither", "true", false, "root:root",
         "Error: Could get the user id for /srv/db - Success"},
    };
    for (Host const& h : hosts) {
        SCOPED_TRACE(h.sName);
        ASSERT_EQ(shell("userdel tovrex 2>/dev/null; groupdel tovrex 2>/dev/null; "
                        "rm -rf /srv/db /tmp/vlxutillnx.txt; " +
                        std::string(h.sAccounts)),
                  0)
            << readFile(kShellErr);
        RunResult r = createDbPath("/srv/db");
        EXPECT_EQ(r.sOut, h.bSuccess ? "Success\n" : "Failed\n");
        EXPECT_EQ(r.iStatus, h.bSuccess ? 1 : 0);
        EXPECT_EQ(fileMode("/srv/db"), 0754u) << "0774 less the umask 022";
        EXPECT_EQ(ownerOf("/srv/db"), h.sOwner);
        if (h.sMessage != nullptr) {
            EXPECT_TRUE(logged(h.sMessage));
        }
        EXPECT_TRUE(logged(h.bSuccess ? "createDbPath - Success" : "createDbPath - Failed"));
    }
}

TEST_F(DbPath, CreatesOnlyANewLastComponent) {
    struct PathCase {
        char const* sPath;
        bool bSuccess;
        char const* sMessage;
    };
    // /srv/stage belongs to a plain user, who made its entries "link" and "dangling" before the
    // call: mkdir does not follow them, and nothing that they lead to is changed or made.
    PathCase const cases[] = {
        {"/srv/old", false, "Error: Could create directory /srv/old - File exists"},
        {"/srv/file", false, "Error: Could create directory /srv/file - File exists"},
        {"/srv/no/db", false,
         "Error: Could create directory /srv/no/db - No such file or directory"},
        {"/srv/stage/link", false, "Error: Could create directory /srv/stage/link - File exists"},
        {"/srv/stage/dangling", false,
         "Error: Could create directory /srv/stage/dangling - File exists"},
        {"db", true, nullptr},          // relative to the working directory, /tmp
        {"/srv/slash/", true, nullptr}, // names /srv/slash, as for mkdir
    };
    ASSERT_EQ(shell("useradd -M -U tovrex && useradd -M -U stager && mkdir -m 0700 /srv/old && "
                    "mkdir /srv/stage && chown stager:stager /srv/stage && "
                    "setpriv --reuid=$(id -u stager) --regid=$(id -g stager) --clear-groups "
                    "sh -c 'ln -s /etc/shadow /srv/stage/link && "
                    "ln -s /etc/vlxnew /srv/stage/dangling'"),
              0)
        << readFile(kShellErr);
    writeFile("/srv/old/keep", "kept");
    writeFile("/srv/file", "kept");
    std::string const sShadow = readFile("/etc/shadow"), sShadowOwner = ownerOf("/etc/shadow");
    mode_t const iShadowMode = fileMode("/etc/shadow");
    for (PathCase const& c : cases) {
        SCOPED_TRACE(c.sPath);
        RunResult r = createDbPath(c.sPath);
        EXPECT_EQ(r.sOut, c.bSuccess ? "Success\n" : "Failed\n");
        EXPECT_EQ(r.iStatus, c.bSuccess ? 1 : 0);
        if (c.sMessage != nullptr) {
            EXPECT_TRUE(logged(c.sMessage));
        }
    }
    EXPECT_EQ(fileMode("/srv/old"), 0700u);
    EXPECT_EQ(ownerOf("/srv/old"), "root:root");
    EXPECT_EQ(readFile("/srv/old/keep"), "kept");
    EXPECT_EQ(readFile("/srv/file"), "kept");
    EXPECT_FALSE(fileExists("/srv/no"));
    EXPECT_EQ(ownerOf("/tmp/db"), "tovrex:tovrex");
    EXPECT_EQ(ownerOf("/srv/slash"), "tovrex:tovrex");
    EXPECT_EQ(readFile("/etc/shadow"), sShadow);
    EXPECT_EQ(ownerOf("/etc/shadow"), sShadowOwner);
    EXPECT_EQ(fileMode("/etc/shadow"), iShadowMode);
    EXPECT_FALSE(fileExists("/etc/vlxnew"));
}

// The owner of the parent directory swaps the new directory, still under its temporary name
// .db.vlxnew, for a link to /etc/shadow while the utility looks the account up (where the owner
// used to be given by path). The hook: an account database module, built here and named first
// for passwd in nsswitch.conf, runs /tmp/hook at each lookup by name and then lets the files
// module answer; the hook swaps once the directory exists, that is in the utility's lookup after
// its mkdir.
TEST_F(DbPath, ANameSwappedDuringTheLookupIsNotChanged) {
    writeFile("/tmp/nss/hook.c",
              "#include <nss.h>\n"
              "#include <pwd.h>\n"
              "#include <stdlib.h>\n"
              "enum nss_status _nss_vlxhook_getpwnam_r(char const* n, struct passwd* p, char* b,\n"
              "                                        size_t l, int* e) {\n"
              "    (void)n, (void)p, (void)b, (void)l, (void)e;\n"
              "    return system(\"/tmp/hook\") == 0 ? NSS_STATUS_NOTFOUND : NSS_STATUS_UNAVAIL;\n"
              "}\n");
    writeFile("/tmp/hook",
              "#!/bin/sh\n"
              "[ -d /srv/stage/.db.vlxnew ] && [ ! -e /tmp/swapped ] || exit 0\n"
              ": >/tmp/swapped\n"
              "exec setpriv --reuid=2345 --regid=2345 --clear-groups sh -c "
              "'mv /srv/stage/.db.vlxnew /srv/stage/made && "
              "ln -s /etc/shadow /srv/stage/.db.vlxnew'\n",
              0755);
    ASSERT_EQ(shell("useradd -M -U tovrex && groupadd -g 2345 stager && "
                    "useradd -M -u 2345 -g stager stager && mkdir /srv/stage && "
                    "chown stager:stager /srv/stage && "
                    "cc -shared -fPIC -o /tmp/nss/libnss_vlxhook.so.2 /tmp/nss/hook.c && "
                    "sed -i 's/^passwd:/passwd: vlxhook/' /etc/nsswitch.conf"),
              0)
        << readFile(kShellErr);
    std::string const sShadow = readFile("/etc/shadow"), sShadowOwner = ownerOf("/etc/shadow");
    mode_t const iShadowMode = fileMode("/etc/shadow");
    RunResult r = run({"createDbPath", "1"}, "/srv/stage/db\n", {"LD_LIBRARY_PATH=/tmp/nss"});
    ASSERT_TRUE(fileExists("/tmp/swapped")) << "the hook did not run";
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_TRUE(logged("Error: /srv/stage/db no longer names the directory that was created - "
                       "refused"))
        << testing::PrintToString(logMessages());
    EXPECT_EQ(readFile("/etc/shadow"), sShadow);
    EXPECT_EQ(ownerOf("/etc/shadow"), sShadowOwner);
    EXPECT_EQ(fileMode("/etc/shadow"), iShadowMode);
    EXPECT_EQ(ownerOf("/srv/stage/made"), "root:root") << "moved away: not given to tovrex";
    EXPECT_FALSE(fileExists("/srv/stage/db")) << "nothing is renamed to the name";
}

} // namespace
