// The copyFile command: a move of one file onto another, byte for byte, through a temporary file
// renamed over the destination.
#include "sandbox_host.h"

#include "sandbox.h"

#include <dirent.h>
#include <ostream>
#include <sys/stat.h>

namespace {

// Moves files with the copyFile command and checks content, owner, mode, log line and leftovers.
// The tests set up a source and a destination, often planting something as an unprivileged user
// through asUser, and call the command through CopyFile::move. stateOf records a path without
// following links, so a state taken before the call can be compared with the one after it.
// temporaryFiles then shows whether an interrupted or refused copy left its working file behind.
constexpr char kShellErr[] = "/run/vlxsandbox/shell.err";
// Text for building command lines; kUserId is the same id as a number for comparison with stat
// results, and the two must stay equal.
constexpr char kUser[] = "4242"; // uid and gid of the unprivileged user "visitor"
constexpr uid_t kUserId = 4242;
constexpr char kSecret[] = "/etc/vlxsecret"; // a root file the user must not reach
constexpr char kDrop[] = "/srv/drop";        // a directory the user can write

// What a caller sees of a file, its links not followed.
struct FileState {
    char cKind = '-'; // '-' regular file, 'l' link, 'p' FIFO, 'd' directory, '?' other or missing
    std::string sContent;
    mode_t iMode = 0;
    uid_t iUid = 0;
    gid_t iGid = 0;
    // Compares all five fields, so one EXPECT_EQ covers kind, content, mode and ownership.
    bool operator==(FileState const&) const = default;
};

// Lets a failed comparison print both states. The stream goes back to decimal after the mode;
// otherwise uid 4242 would appear as 10222.
std::ostream& operator<<(std::ostream& out, FileState const& st) {
    return out << st.cKind << " " << std::oct << st.iMode << std::dec << " " << st.iUid << ":"
               << st.iGid << " \"" << st.sContent << "\"";
}

// What stateOf returns when lstat fails, so that absence can be expected like any other state.
FileState const kMissing{'?', "", 0, 0, 0};

FileState stateOf(std::string const& sPath) {
    struct stat st;
    FileState state;
    if (lstat(sPath.c_str(), &st) != 0)
        return kMissing;
    state.cKind = S_ISREG(st.st_mode)    ? '-'
                  : S_ISLNK(st.st_mode)  ? 'l'
                  : S_ISFIFO(st.st_mode) ? 'p'
                  : S_ISDIR(st.st_mode)  ? 'd'
                                         : '?';
    // Only regular files are read: opening a FIFO without a writer would block the test, and
    // reading a link would give the content of its target.
    if (state.cKind == '-')
        state.sContent = readFile(sPath);
    // Keeps the set-id and sticky bits along with the permissions and drops the file type, which
    // cKind already holds.
    state.iMode = st.st_mode & 07777;
    state.iUid = st.st_uid;
    state.iGid = st.st_gid;
    return state;
}

// Names in sDir that a copy's temporary file would have.
std::vector<std::string> temporaryFiles(std::string const& sDir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same answer as one without
    // leftovers.
    if (DIR* pDir = opendir(sDir.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            if (std::string(pEntry->d_name).starts_with(".vlxcopy."))
                names.push_back(sDir + "/" + pEntry->d_name);
        }
        closedir(pDir);
    }
    return names;
}

class CopyFile : public ClientHost {
  protected:
    // The "2" is the number of input lines that follow, source first and destination second.
    RunResult move(std::string const& sSource, std::string const& sDest) {
        return run({"copyFile", "2"}, sSource + "\n" + sDest + "\n");
    }
    // The same through a shell that sets the creation mask first.
    RunResult moveWithUmask(char const* sUmask, std::string const& sSource,
                            std::string const& sDest) {
        // The mask survives exec, and exec makes the output and status those of the utility
        // itself.
        return runProgram({"/bin/sh", "-c",
                           std::string("umask ") + sUmask + "; exec " + kSandboxBuildDir +
                               "/vlxutillnx copyFile 2"},
                          sSource + "\n" + sDest + "\n");
    }
    // Runs sCommand through sh as the unprivileged user.
    void asUser(std::string const& sCommand) {
        // The command is put between single quotes, so it must not contain any. Root's
        // supplementary groups are dropped too, as they could otherwise grant access that the user
        // does not have.
        ASSERT_EQ(shell(std::string("setpriv --reuid=") + kUser + " --regid=" + kUser +
                        " --clear-groups sh -c '" + sCommand + "'"),
                  0)
            << sCommand << ": " << readFile(kShellErr);
    }
};

TEST_F(CopyFile, MovesEveryByte) {
    std::string sAllBytes;
    for (int i = 0; i < 256; ++i)
        sAllBytes += static_cast<char>(i);
    // Covers an empty file, every byte value including zero and line ends, bytes that equal EOF
    // when held in a signed char, and a long run of zeros whose end must still arrive.
    std::string const contents[] = {"", sAllBytes, std::string(3, '\xff'),
                                    std::string(200000, '\0') + "end"};
    for (std::string const& sContent : contents) {
        writeFile("/tmp/src", sContent);
        RunResult r = move("/tmp/src", "/var/dst");
        EXPECT_EQ(r.sOut, "Success\n");
        EXPECT_EQ(r.iStatus, 1);
        EXPECT_EQ(readFile("/var/dst"), sContent) << sContent.size() << " bytes";
        EXPECT_FALSE(fileExists("/tmp/src"));
        // Each round starts without a destination, so content left by the round before cannot pass
        // for a copy.
        ASSERT_EQ(shell("rm /var/dst"), 0);
    }
    EXPECT_TRUE(temporaryFiles("/var").empty());
    EXPECT_TRUE(logged("copyFile - Success"));
}

// A new destination is root's with the source's bits less group and world write and the set-id
// bits; an existing one keeps its owner and mode. The creation mask changes neither.
TEST_F(CopyFile, OwnerAndModeOfTheCopy) {
    // For a new destination the expected mode is the source's without 06000 and without 0022: 0666
    // becomes 0644, and 06775 becomes 0755. For an existing one the source's mode has no
    // influence, so 0600 onto 0664 stays 0664.
    struct Case {
        char const* sWhat;
        mode_t iSourceMode;
        char const* sSourceOwner;
        mode_t iDestMode; // 0: no destination before the call
        char const* sDestOwner;
        FileState expected;
    } const cases[] = {
        {"a private file stays private", 0600, "0:0", 0, "", {'-', "new", 0600, 0, 0}},
        {"a plain file", 0644, "0:0", 0, "", {'-', "new", 0644, 0, 0}},
        {"group and world write are dropped", 0666, "4242:4242", 0, "", {'-', "new", 0644, 0, 0}},
        {"set-id bits are dropped", 06775, "4242:4242", 0, "", {'-', "new", 0755, 0, 0}},
        {"group bits stay, the group is root's", 0640, "0:4242", 0, "", {'-', "new", 0640, 0, 0}},
        {"an existing destination keeps its mode",
         0644,
         "0:0",
         0600,
         "0:0",
         {'-', "new", 0600, 0, 0}},
        {"and its owner", 0600, "0:0", 0664, "4242:4242", {'-', "new", 0664, 4242, 4242}},
    };
    for (Case const& c : cases) {
        // A mode that was only requested at creation would vary here: 0644 would shrink to 0600
        // under mask 077. The expected state is the same for all three.
        for (char const* sUmask : {"022", "000", "077"}) {
            std::string const sWhat = std::string(c.sWhat) + ", umask " + sUmask;
            ASSERT_EQ(shell("rm -f /var/dst"), 0);
            writeFile("/tmp/src", "new", c.iSourceMode);
            ASSERT_EQ(shell(std::string("chown ") + c.sSourceOwner + " /tmp/src"), 0);
            ASSERT_EQ(chmod("/tmp/src", c.iSourceMode), 0); // chown drops set-id bits
            if (c.iDestMode != 0) {
                // Much longer than the new content, so a destination that was overwritten without
                // being cut would show a tail of old bytes.
                writeFile("/var/dst", std::string(5000, 'o'), c.iDestMode);
                ASSERT_EQ(shell(std::string("chown ") + c.sDestOwner + " /var/dst"), 0);
            }
            RunResult r = moveWithUmask(sUmask, "/tmp/src", "/var/dst");
            EXPECT_EQ(r.sOut, "Success\n") << sWhat;
            EXPECT_EQ(r.iStatus, 1) << sWhat;
            EXPECT_EQ(stateOf("/var/dst"), c.expected) << sWhat;
            EXPECT_FALSE(fileExists("/tmp/src")) << sWhat;
        }
    }
}

// An unprivileged user who can write a directory of the call plants something there first.
TEST_F(CopyFile, WhatAUserPlantsIsNeverFollowed) {
    ASSERT_EQ(shell(std::string("groupadd -g ") + kUser + " visitor && useradd -M -u " + kUser +
                    " -g visitor visitor"),
              0)
        << readFile(kShellErr);
    // The user plants the destination (a move of /tmp/src to /srv/drop/dst) or the source (a
    // move of /srv/drop/src to /tmp/dst).
    struct Case {
        char const* sWhat;
        bool bPlantsSource;
        // The file "own" lets a case plant a second hard link and shows afterwards whether the
        // copy wrote through it.
        char const* sPlant; // run as the user in the directory, beside a file "own" of theirs
        char const* sLog;   // the line that tells what happened
    } const cases[] = {
        {"destination is a link to a root file", false, "ln -s /etc/vlxsecret dst",
         "copyFile - Success"},
        {"destination is a link to a directory", false, "ln -s /etc dst", "copyFile - Success"},
        {"destination is a second name of the user's file", false, "ln own dst",
         "copyFile - Success"},
        {"destination is a FIFO", false, "mkfifo dst", "copyFile - Success"},
        {"destination is a directory", false, "mkdir dst",
         "ERROR: Failed to copy /tmp/src to /srv/drop/dst - Is a directory"},
        {"source is a link to a root file", true, "ln -s /etc/vlxsecret src",
         "ERROR: Failed to open /srv/drop/src - a symbolic link, not followed"},
        {"source is a FIFO", true, "mkfifo src",
         "ERROR: Failed to copy /srv/drop/src to /tmp/dst - the source is a FIFO, not a regular "
         "file"},
        {"source is a directory", true, "mkdir src",
         "ERROR: Failed to copy /srv/drop/src to /tmp/dst - the source is a directory, not a "
         "regular file"},
        {"source is a second name of the user's file", true, "ln own src",
         "ERROR: Failed to copy /srv/drop/src to /tmp/dst - the source has more than one name (a "
         "hard link), refused"},
    };
    // Root's file must look exactly like this after every case, whether the planted link was the
    // source or the destination.
    FileState const secret{'-', "root:secret\n", 0640, 0, 0};
    FileState const own{'-', "mine\n", 0666, kUserId, kUserId};
    // The same owner and mode as for a new destination. A planted link, FIFO or file with a second
    // name is replaced, not treated as an existing file whose owner and mode are kept.
    FileState const copy{'-', "payload", 0644, 0, 0};
    for (Case const& c : cases) {
        std::string const sSource = c.bPlantsSource ? "/srv/drop/src" : "/tmp/src";
        std::string const sDest = c.bPlantsSource ? "/tmp/dst" : "/srv/drop/dst";
        std::string const& sPlanted = c.bPlantsSource ? sSource : sDest;
        // Recreates the drop directory for each case, owned by the user, so nothing planted
        // earlier remains.
        ASSERT_EQ(shell(std::string("rm -rf /tmp/src /tmp/dst ") + kDrop + " && install -d -o " +
                        kUser + " -g " + kUser + " " + kDrop),
                  0);
        writeFile(kSecret, secret.sContent, secret.iMode);
        if (!c.bPlantsSource)
            writeFile(sSource, copy.sContent, copy.iMode);
        asUser(std::string("cd ") + kDrop + " && echo mine > own && chmod 0666 own && " + c.sPlant);
        // Taken before the call; the failing cases require the planted object to be unchanged
        // afterwards.
        FileState const planted = stateOf(sPlanted);
        // The expected log line also decides the expected result, so a case does not have to state
        // it twice.
        bool const bSucceeds = std::string(c.sLog) == "copyFile - Success";

        RunResult r = move(sSource, sDest);
        EXPECT_EQ(r.sOut, bSucceeds ? "Success\n" : "Failed\n") << c.sWhat;
        EXPECT_EQ(r.iStatus, bSucceeds ? 1 : 0) << c.sWhat;
        EXPECT_TRUE(logged(c.sLog)) << c.sWhat;
        EXPECT_EQ(stateOf(kSecret), secret) << c.sWhat;
        EXPECT_EQ(stateOf(std::string(kDrop) + "/own"), own) << c.sWhat;
        // Following the link to /etc and moving the file into that directory under the
        // destination's name would leave it here.
        EXPECT_FALSE(fileExists("/etc/dst")) << c.sWhat;
        if (bSucceeds) {
            EXPECT_EQ(stateOf(sDest), copy) << c.sWhat;
            EXPECT_FALSE(fileExists(sSource)) << c.sWhat;
        } else {
            EXPECT_EQ(stateOf(sPlanted), planted) << c.sWhat << ": what was planted stays";
            EXPECT_EQ(stateOf(c.bPlantsSource ? sDest : sSource), c.bPlantsSource ? kMissing : copy)
                << c.sWhat << ": no destination is made, the source stays";
        }
        // Both directories are checked because the destination, and with it the temporary file, is
        // in one or the other depending on the case.
        EXPECT_TRUE(temporaryFiles(kDrop).empty()) << c.sWhat;
        EXPECT_TRUE(temporaryFiles("/tmp").empty()) << c.sWhat;
    }
}

// Root's copy must not land in a file that another user left where others can write: it would
// keep that user's owner and mode and give them what root copied.
TEST_F(CopyFile, AnotherUsersFileInADirectoryOthersCanWriteIsRefused) {
    ASSERT_EQ(shell(std::string("groupadd -g ") + kUser + " visitor && useradd -M -u " + kUser +
                    " -g visitor visitor && groupadd -g 1234 tovrex && "
                    "useradd -M -u 1234 -g tovrex tovrex"),
              0)
        << readFile(kShellErr);
    // The cases together describe the rule: a destination is refused when its directory is
    // writable by group or others and it belongs to neither root nor the directory's owner. The
    // sticky bit makes no difference, and in a directory that only its owner can write the user's
    // file is accepted.
    struct Case {
        char const* sWhat;
        char const* sDir;   // made as "mode owner:group"
        char const* sPlant; // run as the user (uid 4242) in the directory, or empty
        bool bRefused;
    } const cases[] = {
        {"the user's 0666 file in a sticky world-writable directory (as /tmp)", "1777 root:root",
         "echo mine > dst && chmod 0666 dst", true},
        {"the user's FIFO there", "1777 root:root", "mkfifo -m 0666 dst", true},
        {"the user's link there", "1777 root:root", "ln -s /etc/vlxsecret dst", true},
        {"the user's file in a sticky directory their group can write", "1770 root:visitor",
         "echo mine > dst && chmod 0666 dst", true},
        {"the user's file in a world-writable directory without the sticky bit", "0777 root:root",
         "echo mine > dst && chmod 0666 dst", true},
        {"the directory owner's file in their sticky directory", "1777 visitor:visitor",
         "echo mine > dst && chmod 0666 dst", false},
        {"the user's file in their own directory", "0755 visitor:visitor",
         "echo mine > dst && chmod 0666 dst", false},
        {"root's file in a sticky world-writable directory", "1777 root:root", "", false},
    };
    // The systemd round runs first because the second round deletes the directory.
    for (bool bSystemd : {true, false}) {
        if (!bSystemd) {
            ASSERT_EQ(shell("rm -rf /etc/systemd"), 0);
        }
        for (Case const& c : cases) {
            std::string const sWhat =
                std::string(c.sWhat) + (bSystemd ? " (systemd host)" : " (init-script host)");
            std::string const sDir = "/srv/shared";
            // The mode must have exactly four digits: "1777 root:root" splits into "1777" and,
            // from position 5, "root:root".
            std::string const sMode = std::string(c.sDir).substr(0, 4);
            std::string const sOwner = std::string(c.sDir).substr(5);
            ASSERT_EQ(shell("rm -rf " + sDir + " && mkdir " + sDir + " && chown " + sOwner + " " +
                            sDir + " && chmod " + sMode + " " + sDir),
                      0)
                << sWhat;
            writeFile("/tmp/src", "root's secret\n", 0600);
            // An empty plant command means that root's own file is already there, with a mode
            // unlike the source's so that keeping it can be seen.
            if (c.sPlant[0] != '\0')
                asUser("cd " + sDir + " && " + c.sPlant);
            else
                writeFile(sDir + "/dst", "root's old\n", 0640);
            FileState const planted = stateOf(sDir + "/dst");
            RunResult r = move("/tmp/src", sDir + "/dst");
            EXPECT_EQ(r.sOut, c.bRefused ? "Failed\n" : "Success\n") << sWhat;
            EXPECT_EQ(r.iStatus, c.bRefused ? 0 : 1) << sWhat;
            if (c.bRefused) {
                EXPECT_EQ(stateOf(sDir + "/dst"), planted) << sWhat << ": what was planted stays";
                EXPECT_EQ(readFile("/tmp/src"), "root's secret\n") << sWhat;
                // The uid is that of the planted object itself, a link included, because stateOf
                // does not follow links.
                EXPECT_TRUE(logged("ERROR: Failed to copy /tmp/src to " + sDir +
                                   "/dst - the "
                                   "destination belongs to uid " +
                                   std::to_string(planted.iUid) +
                                   " in a directory others can write, refused"))
                    << sWhat;
            } else {
                FileState const copied = stateOf(sDir + "/dst");
                EXPECT_EQ(copied.sContent, "root's secret\n") << sWhat;
                // The source is 0600, so keeping the mode means that the user's 0666 file stays
                // 0666 with root's content in it.
                EXPECT_EQ(copied.iMode, planted.iMode) << sWhat << ": keeps its mode";
                EXPECT_EQ(copied.iUid, planted.iUid) << sWhat << ": and its owner";
            }
            EXPECT_TRUE(temporaryFiles(sDir).empty()) << sWhat;
        }
    }
}

TEST_F(CopyFile, MissingSourceFailsAndCreatesNothing) {
    RunResult r = move("/tmp/nosuch", "/tmp/dst");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    // A source that cannot be opened must not leave an empty destination behind.
    EXPECT_FALSE(fileExists("/tmp/dst"));
    EXPECT_TRUE(logged("ERROR: Failed to open /tmp/nosuch - No such file or directory"));
    EXPECT_TRUE(logged("copyFile - Failed"));
}

TEST_F(CopyFile, UnopenableDestinationFailsAndKeepsTheSource) {
    writeFile("/tmp/src", "keep me");
    RunResult r = move("/tmp/src", "/tmp/nodir/dst");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_EQ(readFile("/tmp/src"), "keep me");
    // The directory of the destination is what is missing here; the message names both paths, so
    // it does not say which one failed.
    EXPECT_TRUE(
        logged("ERROR: Failed to open /tmp/src or /tmp/nodir/dst - No such file or directory"));
}

TEST_F(CopyFile, SameFileUnderAnyNameKeepsItsContent) {
    writeFile("/tmp/src", "precious");
    ASSERT_EQ(shell("ln /tmp/src /tmp/hardlink && ln -s /tmp/src /tmp/symlink"), 0);
    // The names reach one file directly, by hard link, by symbolic link and through "..".
    // Comparing the path texts would catch only the first, and going on with the move would put
    // the only copy at risk.
    for (char const* sDest : {"/tmp/src", "/tmp/hardlink", "/tmp/symlink", "/tmp/../tmp/src"}) {
        RunResult r = move("/tmp/src", sDest);
        EXPECT_EQ(r.sOut, "Failed\n") << sDest;
        EXPECT_EQ(r.iStatus, 0) << sDest;
        EXPECT_EQ(readFile("/tmp/src"), "precious") << sDest;
    }
    EXPECT_TRUE(logged("ERROR: Failed to copy /tmp/src to /tmp/hardlink - they are the same file"));
    EXPECT_TRUE(logged("ERROR: Failed to copy /tmp/src to /tmp/symlink - they are the same file"));
}

// A copy that does not fit leaves the destination as it was (or absent), the source, and no
// temporary file.
TEST_F(CopyFile, FullDiskFailsAndKeepsBothFiles) {
    // 64 KiB is 65536 bytes, so the 300000 bytes cannot fit and the copy fails partway through
    // writing.
    ASSERT_EQ(shell("mkdir /tmp/full && mount -n -t tmpfs -o size=64k tmpfs /tmp/full"), 0);
    std::string const sContent(300000, 'x');
    // The round without a destination comes first, as the second one creates the file and it
    // stays.
    for (bool bExisting : {false, true}) {
        writeFile("/tmp/src", sContent);
        FileState const old{'-', "old content", 0640, 0, 0};
        if (bExisting)
            writeFile("/tmp/full/dst", old.sContent, old.iMode);
        RunResult r = move("/tmp/src", "/tmp/full/dst");
        EXPECT_EQ(r.sOut, "Failed\n") << bExisting;
        EXPECT_EQ(r.iStatus, 0) << bExisting;
        EXPECT_EQ(readFile("/tmp/src"), sContent) << bExisting;
        EXPECT_EQ(stateOf("/tmp/full/dst"), bExisting ? old : kMissing) << bExisting;
        EXPECT_TRUE(temporaryFiles("/tmp/full").empty()) << bExisting;
    }
    std::vector<std::string> const log = logMessages();
    // Both rounds write to the same log, so the message must be there once for each.
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "ERROR: Failed to copy /tmp/src to /tmp/full/dst - No space left on "
                         "device"),
              2);
    EXPECT_TRUE(logged("copyFile - Failed"));
}

} // namespace
