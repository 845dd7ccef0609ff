// Adding a node's stanza to an options file and taking it out again.
#include "sandbox_host.h"

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <regex>
#include <sys/stat.h>

namespace {

// The options file in the default target directory. Several shell commands below spell that
// directory out as /opt/x/client/ba/bin, so they have to change together with kClientDir.
std::string const kSys = std::string(kClientDir) + "/vlx.sys";

class Stanza : public ClientHost {
  protected:
    // The utility reads its arguments from standard input, one per line, and the number after the
    // command name is the count of those lines. create("dm1") sends /tmp/src, the client directory
    // and dm1 in that order, hence "3".
    RunResult create(std::string const& sNode, std::string const& sSource = "/tmp/src",
                     std::string const& sTarget = kClientDir) {
        return run({"createSysFile", "3"}, sSource + "\n" + sTarget + "\n" + sNode + "\n");
    }
    // Unlike create, this passes no directory: the command finds the options file itself. A test
    // that needs special conditions for a removal must therefore set them up in the client
    // directory, as the full-disk test does with its mount.
    RunResult remove(std::string const& sNode) {
        return run({"removeNodeFromSysFile", "1"}, sNode + "\n");
    }
    // Backups vlx.sys.<seconds>.backup and vlx.sys.<seconds>_<n>.backup in sDir, as names in
    // their order.
    std::vector<std::string> backups(std::string const& sDir = kClientDir) {
        std::vector<std::string> names;
        // regex_match has to cover the whole name, so vlx.sys itself, vlx.sys.new and the like are
        // not counted. The optional group accepts exactly six digits after the underscore.
        std::regex const backupName(R"(vlx\.sys\.[0-9]+(_[0-9]{6})?\.backup)");
        // A directory that cannot be opened gives an empty list, the same result as a directory
        // without backups.
        if (DIR* pDir = opendir(sDir.c_str())) {
            while (dirent* pEntry = readdir(pDir)) {
                if (std::regex_match(pEntry->d_name, backupName))
                    names.push_back(pEntry->d_name);
            }
            closedir(pDir);
        }
        // readdir returns entries in no particular order. Sorting by bytes puts '.' before '_', so
        // vlx.sys.1700000000.backup comes ahead of vlx.sys.1700000000_000001.backup, and names
        // with equally long seconds end up in order of time.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The one backup: taken within the call's seconds, with vlx.sys's mode, holding sContent.
    void expectOneBackup(std::string const& sContent, time_t iBefore, time_t iAfter, mode_t iMode) {
        std::vector<std::string> names = backups();
        // A failed ASSERT returns from this helper alone, which keeps names[0] from being read on
        // an empty list; the calling test runs on. The macro also requires the helper to return
        // void.
        ASSERT_EQ(names.size(), 1u);
        // "vlx.sys." is 8 characters long, and stol stops at the first character that is no digit:
        // vlx.sys.1700000000.backup gives 1700000000, with or without a _<n> part.
        long iSeconds = std::stol(names[0].substr(8));
        // Both bounds are inclusive because the name carries whole seconds: a quick call can
        // start, take its backup and return within the same one.
        EXPECT_GE(iSeconds, iBefore);
        EXPECT_LE(iSeconds, iAfter);
        std::string const sPath = std::string(kClientDir) + "/" + names[0];
        EXPECT_EQ(readFile(sPath), sContent);
        EXPECT_EQ(fileMode(sPath), iMode);
    }
};

// Owner of a file as "uid:gid".
std::string fileOwner(std::string const& sPath) {
    struct stat st;
    // A file that cannot be examined yields "none", which equals no uid:gid pair, so a comparison
    // with an expected owner fails with a readable value.
    if (stat(sPath.c_str(), &st) != 0)
        return "none";
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

std::string const kDm1Stanza = "servername dm1\n   httpport 1581\n";

TEST_F(Stanza, CreateWithoutOptionsFileCreatesItAndMovesTheNodeFiles) {
    writeFile("/tmp/src/vlx.dm1.sys", kDm1Stanza);
    writeFile("/tmp/src/vlx.dm1.opt", "opt of dm1\n", 0600);
    writeFile("/tmp/src/vlx.dm2.sys", "servername dm2\n");
    ASSERT_EQ(shell("umask 077; rm -f " + kSys), 0);
    RunResult r = create("dm1");
    EXPECT_EQ(r.sOut, "Success\n");
    // The utility's status runs against the shell convention: 1 goes with "Success" and 0 with
    // "Failed". The tests below rely on this throughout.
    EXPECT_EQ(r.iStatus, 1);
    // A missing options file is treated like an empty one: the newline that separates old text
    // from the new stanza is still written, so the file begins with an empty line.
    EXPECT_EQ(readFile(kSys), "\n" + kDm1Stanza);
    EXPECT_EQ(fileMode(kSys), 0644u);
    EXPECT_EQ(readFile(std::string(kClientDir) + "/vlx.dm1.opt"), "opt of dm1\n");
    // The source was written with mode 0600, so 0644 here shows that the move does not carry the
    // source's mode over.
    EXPECT_EQ(fileMode(std::string(kClientDir) + "/vlx.dm1.opt"), 0644u);
    EXPECT_FALSE(fileExists("/tmp/src/vlx.dm1.sys"));
    EXPECT_FALSE(fileExists("/tmp/src/vlx.dm1.opt"));
    // "vlx.dm2.sys" does not contain "dm1", so the call for dm1 must leave it in the source
    // directory.
    EXPECT_TRUE(fileExists("/tmp/src/vlx.dm2.sys"));
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(logged("createSysFile /tmp/src /opt/x/client/ba/bin"));
    EXPECT_TRUE(logged("Found file /tmp/src/vlx.dm1.sys"));
    EXPECT_TRUE(logged("createSysFile - Success"));
}

TEST_F(Stanza, CreateAppendsAfterABackupOfTheOldFile) {
    std::string const sOld = "* options\nservername dm0\n";
    // Mode 0600 and owner 12:34 differ from what a newly created options file gets (0644 in the
    // test above), so a rewrite that forgot to copy them would show up.
    writeFile(kSys, sOld, 0600);
    ASSERT_EQ(shell("chown 12:34 " + kSys), 0);
    writeFile("/tmp/src/vlx.dm1.sys", kDm1Stanza);
    time_t iBefore = time(nullptr);
    RunResult r = create("dm1");
    time_t iAfter = time(nullptr);
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(readFile(kSys), sOld + "\n" + kDm1Stanza);
    EXPECT_EQ(fileMode(kSys), 0600u) << "the old file's mode and owner";
    EXPECT_EQ(fileOwner(kSys), "12:34");
    expectOneBackup(sOld, iBefore, iAfter, 0600);
    EXPECT_EQ(fileOwner(std::string(kClientDir) + "/" + backups()[0]), "12:34");
    EXPECT_FALSE(fileExists(std::string(kClientDir) + "/vlx.sys.new"));
    // The leading ! inverts the status of the whole pipeline, so 0 means grep found nothing. The
    // -A makes ls show names that begin with a dot, which the temporary copies .vlxcopy.* do.
    EXPECT_EQ(shell("! ls -A /opt/x/client/ba/bin | grep -q vlxcopy"), 0) << "none left";
}

TEST_F(Stanza, CreateMatchesEntryNamesBySubstringAndSuffixesWithCase) {
    writeFile(kSys, "servername dm0\n");
    // The node name is found in the entry name regardless of case, so DM1 matches dm1, while the
    // suffix has to be lower case: the .SYS and .OPT entries below are passed over.
    writeFile("/tmp/src/vlx.DM1.sys", "servername dm1\n");
    writeFile("/tmp/src/vlx.dm10.sys", "servername dm10\n");
    writeFile("/tmp/src/vlx.dm1.SYS", "servername upper\n");
    writeFile("/tmp/src/vlx.dm1.OPT", "upper opt\n");
    RunResult r = create("dm1");
    EXPECT_EQ(r.sOut, "Success\n");
    std::string const sSys = readFile(kSys);
    // The newline in front pins the match to a line start, and the one behind keeps "servername
    // dm1" from being satisfied by the dm10 header.
    EXPECT_NE(sSys.find("\nservername dm1\n"), std::string::npos);
    EXPECT_NE(sSys.find("\nservername dm10\n"), std::string::npos) << "dm10 contains dm1";
    EXPECT_EQ(sSys.find("upper"), std::string::npos);
    EXPECT_TRUE(fileExists("/tmp/src/vlx.dm1.SYS"));
    EXPECT_TRUE(fileExists("/tmp/src/vlx.dm1.OPT"));
}

TEST_F(Stanza, CreateForAConfiguredNodeAppendsNothingButPlacesItsOptionsFile) {
    // The header says DM1 and the call says dm1: the test for an already configured node ignores
    // case too. Nothing is appended, so the stanza file stays in the source directory and no
    // backup is taken.
    std::string const sOld = "servername DM1\n   httpport 1\n";
    writeFile(kSys, sOld);
    writeFile("/tmp/src/vlx.dm1.sys", kDm1Stanza);
    writeFile("/tmp/src/vlx.dm1.opt", "new opt\n");
    RunResult r = create("dm1");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile(kSys), sOld);
    EXPECT_TRUE(fileExists("/tmp/src/vlx.dm1.sys"));
    EXPECT_EQ(readFile(std::string(kClientDir) + "/vlx.dm1.opt"), "new opt\n");
    EXPECT_TRUE(backups().empty());

    // An options file already in place stays, and so does the source; it still counts.
    writeFile("/tmp/src/vlx.dm1.opt", "newer opt\n");
    r = create("dm1");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(readFile(std::string(kClientDir) + "/vlx.dm1.opt"), "new opt\n");
    EXPECT_EQ(readFile("/tmp/src/vlx.dm1.opt"), "newer opt\n");
}

TEST_F(Stanza, CreateFailures) {
    std::string const sOld = "servername dm0\n";
    struct Case {
        char const* sWhat;
        std::string sNode;
        std::string sSource;
        std::string sLog;
        // Backups expected after the failed call. The backup is made before the source directory
        // is searched, so a missing entry or directory still leaves one; an empty node name is
        // rejected earlier and leaves none.
        size_t iBackups;
    } const cases[] = {
        {"no matching entry", "dm7", "/tmp/src", "createSysFile - Failed", 1},
        {"no source directory", "dm7", "/tmp/nodir",
         "ERROR: Failed to open /tmp/nodir - No such file or directory", 1},
        {"no node name", "", "/tmp/src", "ERROR: createSysFile - no node name - Invalid argument",
         0},
    };
    for (Case const& c : cases) {
        // The backup count is checked per case, so those of the previous round have to go first.
        ASSERT_EQ(shell("rm -f /opt/x/client/ba/bin/vlx.sys.*.backup"), 0);
        writeFile(kSys, sOld, 0600);
        writeFile("/tmp/src/vlx.dm1.sys", kDm1Stanza);
        RunResult r = create(c.sNode, c.sSource);
        EXPECT_EQ(r.sOut, "Failed\n") << c.sWhat;
        EXPECT_EQ(r.iStatus, 0) << c.sWhat;
        EXPECT_EQ(readFile(kSys), sOld) << c.sWhat;
        EXPECT_TRUE(fileExists("/tmp/src/vlx.dm1.sys")) << c.sWhat;
        EXPECT_TRUE(logged(c.sLog)) << c.sWhat;
        EXPECT_EQ(backups().size(), c.iBackups) << c.sWhat;
    }
    // A missing vlx.sys in an existing directory is created, as the first test shows, but a
    // missing target directory is an error. The stanza file from the last round is still in
    // /tmp/src, so the target is the sole cause of the failure.
    RunResult r = create("dm1", "/tmp/src", "/tmp/notarget");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_TRUE(logged("ERROR: Failed to open /tmp/notarget/vlx.sys - No such file or directory"));
}

TEST_F(Stanza, CreateOnAFullDiskLeavesTheOptionsFileAsItWas) {
    // The small file system holds 65536 bytes. The old file and its backup fit easily, while the
    // stanza of more than 200000 bytes cannot, so the write of the new options file is what fails.
    ASSERT_EQ(shell("mkdir -p /tmp/full && mount -n -t tmpfs -o size=64k tmpfs /tmp/full"), 0);
    std::string const sOld = "servername dm0\n";
    writeFile("/tmp/full/vlx.sys", sOld);
    std::string const sBig = "servername dm1\n" + std::string(200000, '*') + "\n";
    writeFile("/tmp/src/vlx.dm1.sys", sBig);
    RunResult r = create("dm1", "/tmp/src", "/tmp/full");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_EQ(readFile("/tmp/full/vlx.sys"), sOld);
    EXPECT_EQ(readFile("/tmp/src/vlx.dm1.sys"), sBig) << "the stanza file stays for another try";
    EXPECT_TRUE(logged("ERROR: Failed to write /tmp/full/vlx.sys - No space left on device"));
}

// "defaultserver dm1" names the node on a line that is no server header; it has to survive the
// removal of dm1.
std::string const kHead = "* system options\ndefaultserver dm1\n";
// The comment and the empty line at the end belong to this stanza, because a stanza reaches from
// its header to the next header or the end of the file.
std::string const kS1 = "servername dm1\n   httpport 1581\n* end of dm1\n\n";
// Keyword and name are in mixed case, so that removing "dm2" also proves that headers are matched
// without regard to case.
std::string const kS2 = "SErvername DM2\n   httpport 2581\n";
std::string const kS3 = "servername dm3\n   httpport 3581\n";

TEST_F(Stanza, RemoveTakesOutTheNodesStanzas) {
    // Removal drops lines from a matching header up to the next header, which is kept without
    // being compared. With kS1 twice in a row the second header ends the first stanza and stays,
    // so one copy remains; with kS2 in between, both copies are met as fresh headers and go.
    struct Case {
        char const* sWhat;
        std::string sBefore;
        char const* sNode;
        std::string sAfter;
        int iStatus;
    } const cases[] = {
        {"in the middle, comments before the next header included", kHead + kS1 + kS2 + kS3, "dm1",
         kHead + kS2 + kS3, 1},
        {"the last one, in another case", kHead + kS1 + kS3 + kS2, "dm2", kHead + kS1 + kS3, 1},
        {"two in a row: the second header is kept untested", kHead + kS1 + kS1 + kS3, "dm1",
         kHead + kS1 + kS3, 1},
        {"two apart: both go", kHead + kS1 + kS2 + kS1 + kS3, "dm1", kHead + kS2 + kS3, 1},
        {"no stanza of the node", kHead + kS1 + kS2, "dm9", kHead + kS1 + kS2, 0},
        {"lines before the first header never go", kHead + kS2, "defaultserver", kHead + kS2, 0},
    };
    for (Case const& c : cases) {
        ASSERT_EQ(shell("rm -f /opt/x/client/ba/bin/vlx.sys.*.backup"), 0);
        writeFile(kSys, c.sBefore, 0640);
        ASSERT_EQ(shell("chown 12:34 " + kSys), 0);
        time_t iBefore = time(nullptr);
        RunResult r = remove(c.sNode);
        time_t iAfter = time(nullptr);
        // The output repeats the request whether or not anything was removed. The outcome is in
        // the status: 1 if a stanza went, 0 if the node had none.
        EXPECT_EQ(r.sOut, std::string("removeNodeFromSysFile ") + c.sNode + "\n") << c.sWhat;
        EXPECT_EQ(r.iStatus, c.iStatus) << c.sWhat;
        EXPECT_EQ(readFile(kSys), c.sAfter) << c.sWhat;
        EXPECT_EQ(fileMode(kSys), 0640u) << c.sWhat;
        struct stat st;
        ASSERT_EQ(stat(kSys.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 12u) << c.sWhat;
        EXPECT_EQ(st.st_gid, 34u) << c.sWhat;
        EXPECT_FALSE(fileExists(std::string(kClientDir) + "/vlx.new")) << c.sWhat;
        // This holds for the cases with status 0 as well: the backup is made even when the file
        // turns out to have no stanza of the node. The helper accepts exactly one, hence the
        // cleanup at the top of the loop.
        expectOneBackup(c.sBefore, iBefore, iAfter, 0640);
    }
    EXPECT_TRUE(logged("Info: Remove node dm1 from sys file."));
    EXPECT_TRUE(logged("Info: Removing node dm1."));
}

TEST_F(Stanza, RemoveWithoutInstallationOrOptionsFile) {
    // With no options file there is nothing to edit, and the call must not leave an empty vlx.sys
    // or its working file behind.
    RunResult r = remove("dm1");
    EXPECT_EQ(r.sOut, "removeNodeFromSysFile dm1\n");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_FALSE(fileExists(kSys));
    EXPECT_FALSE(fileExists(std::string(kClientDir) + "/vlx.new"));

    // With the package gone from the rpm database, removal stops before it touches the file: the
    // stanza stays although it matches, and there is no backup either.
    ASSERT_EQ(shell("rpm -e --nodeps QUBnx-BA"), 0);
    writeFile(kSys, kS1);
    r = remove("dm1");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_EQ(readFile(kSys), kS1);
    EXPECT_TRUE(backups().empty());
}

TEST_F(Stanza, RemoveOnAFullDiskLeavesTheOptionsFileAsItWas) {
    // The file comes to 40079 bytes, which fits once into the 65536 bytes mounted below but not
    // twice. The removal therefore already runs out of space while it makes the backup.
    std::string const sBefore = kS1 + std::string(40000, '#') + "\n" + kS2;
    writeFile("/tmp/keep", sBefore);
    // Mounting hides what the directory held before, so the options file has to be copied in
    // afterwards, from a place outside the mount.
    ASSERT_EQ(shell("mount -n -t tmpfs -o size=64k tmpfs /opt/x/client/ba/bin && "
                    "cp /tmp/keep /opt/x/client/ba/bin/vlx.sys"),
              0);
    enableLogging();
    RunResult r = remove("dm2");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_EQ(readFile(kSys), sBefore);
    EXPECT_FALSE(fileExists(std::string(kClientDir) + "/vlx.new"));
    EXPECT_TRUE(backups().empty()) << "no half backup is left";
    EXPECT_TRUE(logged("ERROR: Failed to write /opt/x/client/ba/bin/vlx.sys - No space left on "
                       "device"));
    EXPECT_EQ(shell("! ls -A /opt/x/client/ba/bin | grep -q vlxcopy"), 0) << "none left";
}

TEST_F(Stanza, ConcurrentAddsAndRemovesLoseAndDuplicateNothing) {
    // A long file keeps each removal's read-and-rewrite busy while other calls start.
    std::string sInitial = kHead;
    for (int i = 0; i < 50000; ++i)
        sInitial += "* filler line of the options file " + std::to_string(i) + "\n";
    std::string sScript;
    for (int i = 1; i <= 8; ++i)
        sInitial += "servername r0" + std::to_string(i) + "\n   httpport 1\n";
    sInitial += kS3;
    writeFile(kSys, sInitial);
    for (int i = 1; i <= 16; ++i) {
        // Two digits keep one name from being part of another: entries are matched by substring,
        // and n1 would also match n10. Each node has a source directory of its own, so parallel
        // calls do not pick up each other's files.
        std::string sNode = (i < 10 ? "n0" : "n") + std::to_string(i);
        writeFile("/tmp/src/" + sNode + "/vlx." + sNode + ".sys", "servername " + sNode + "\n");
        // Each pipeline goes into the background so that the calls overlap; run is not used for
        // this. The doubled backslashes reach the shell as \n, which printf turns into the line
        // ends the utility reads.
        sScript += "printf '/tmp/src/" + sNode + "\\n" + kClientDir + "\\n" + sNode +
                   "\\n' | /run/vlxsandbox/build/vlxutillnx createSysFile 3 >/dev/null &\n";
        if (i <= 8)
            sScript += "echo r0" + std::to_string(i) +
                       " | /run/vlxsandbox/build/vlxutillnx removeNodeFromSysFile 1 >/dev/null &\n";
    }
    // A plain wait collects all 24 background pipelines but returns 0 whatever their status, so
    // the assertion covers just the script. Whether the edits worked is judged from the file
    // below.
    ASSERT_EQ(shell(sScript + "wait"), 0);
    std::string const sSys = readFile(kSys);
    for (int i = 1; i <= 16; ++i) {
        std::string sHeader =
            "servername " + std::string(i < 10 ? "n0" : "n") + std::to_string(i) + "\n";
        std::size_t iFirst = sSys.find(sHeader);
        EXPECT_NE(iFirst, std::string::npos) << sHeader;
        // If the first search found nothing, iFirst + 1 wraps to 0 and this search runs over the
        // whole file, again without a hit, so a lost node is reported once and not also as a
        // duplicate.
        EXPECT_EQ(sSys.find(sHeader, iFirst + 1), std::string::npos) << sHeader << " twice";
    }
    EXPECT_EQ(sSys.find("servername r0"), std::string::npos);
    // rfind with position 0 can match nowhere but at the start, so this checks that the file still
    // begins with kHead.
    EXPECT_EQ(sSys.rfind(kHead, 0), 0u);
    EXPECT_NE(sSys.find(kS3), std::string::npos);
}

// A comment of 255 bytes and more: its text after byte 255 starts like a header of dm1.
std::string const kLongComment = std::string(1, '*').append(254, 'x') + "SErvername dm1\n";

// kLongComment is one '*' and 254 'x', so the header text starts at offset 255. Code that reads
// lines in pieces of 255 bytes would see "SErvername dm1" at the start of a piece and take it for
// a header.
TEST_F(Stanza, EditsClassifyWholeLinesAndKeepOtherLinesByteForByte) {
    using namespace std::string_literals;
    // Texts with a NUL byte carry the s suffix, which keeps their full length; a plain literal
    // would be cut at the NUL when converted to std::string. After each removal the list and port
    // commands read the edited file, so they must agree with it on what a header is.
    struct Case {
        char const* sWhat;
        std::string sBefore;
        char const* sNode;
        std::string sAfter;
        int iStatus;
        std::string sList;     // getDmNodeList on the file after
        char const* sPortNode; // getHttpPort of this node on the file after
        std::string sPort;
    } const cases[] = {
        {"a header's text after byte 255 of a comment is no header",
         "servername dm0\n   httpport 1000\n" + kLongComment +
             "   tcpport 1500\n   httpport 1581\nservername dm2\n   httpport 2581\n",
         "dm1",
         "servername dm0\n   httpport 1000\n" + kLongComment +
             "   tcpport 1500\n   httpport 1581\nservername dm2\n   httpport 2581\n",
         0, "1\tdm0\n2\tdm2\n", "dm1", "Failed\n"},
        {"the long comment goes with its stanza",
         "servername dm0\n" + kLongComment + "   httpport 1581\nservername dm2\n   httpport 2581\n",
         "dm0", "servername dm2\n   httpport 2581\n", 1, "1\tdm2\n", "dm2", "Success 2581\n"},
        {"a NUL byte inside a kept line",
         "servername dm1\n   httpport 1581\nservername dm2\n   tcp\0port 2500\n   httpport 2581\n"s,
         "dm1", "servername dm2\n   tcp\0port 2500\n   httpport 2581\n"s, 1, "1\tdm2\n", "dm2",
         "Success 2581\n"},
        {"CR LF line ends, bytes above 0x7F, no line end on the last line",
         "servername dm1\n  httpport 1\r\n* caf\xC3\xA9 \xFF\r\nservername dm2\n  tcpport 2\r\n"
         "  httpport 2581",
         "dm1", "servername dm2\n  tcpport 2\r\n  httpport 2581", 1, "1\tdm2\n", "dm2",
         "Success 2581\n"},
        {"a header of 5000 bytes names the node at its end",
         "servername " + std::string(5000, 'a') + " dm1\n  httpport 1\nservername dm2\n", "dm1",
         "servername dm2\n", 1, "1\tdm2\n", "dm1", "Failed\n"},
    };
    for (Case const& c : cases) {
        writeFile(kSys, c.sBefore, 0640);
        RunResult r = remove(c.sNode);
        EXPECT_EQ(r.sOut, std::string("removeNodeFromSysFile ") + c.sNode + "\n") << c.sWhat;
        EXPECT_EQ(r.iStatus, c.iStatus) << c.sWhat;
        // In the case with the 5000-byte name, dm1 is a later word of the header and the stanza
        // still goes, so removal looks at the whole header line and not just at its first word.
        EXPECT_EQ(readFile(kSys), c.sAfter) << c.sWhat;
        EXPECT_EQ(run({"getDmNodeList"}).sOut, c.sList) << c.sWhat;
        EXPECT_EQ(run({"getHttpPort", "1"}, std::string(c.sPortNode) + "\n").sOut, c.sPort)
            << c.sWhat;
    }
}

TEST_F(Stanza, CreateKeepsTheOldBytesAndFindsHeadersOnlyAtALineStart) {
    using namespace std::string_literals;
    // dm1 is named only inside the long comment: not configured. The last line has no line end.
    std::string const sOld = "servername dm0\r\n" + kLongComment + "* \xFE\0 x\n  httpport 1"s;
    writeFile(kSys, sOld, 0600);
    writeFile("/tmp/src/vlx.dm1.sys", kDm1Stanza);
    RunResult r = create("dm1");
    EXPECT_EQ(r.sOut, "Success\n");
    // The old text has no final line end, so the separating newline closes its last line and no
    // empty line appears. After a text that ends in a newline, the same separator makes an empty
    // line.
    EXPECT_EQ(readFile(kSys), sOld + "\n" + kDm1Stanza);
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(readFile(std::string(kClientDir) + "/" + backups()[0]), sOld);
}

TEST_F(Stanza, CreateStoppedAtAnyPointLeavesTheOldOrTheNewFileAndARetrySucceeds) {
    // A large append: the utility is killed once a growing number of bytes is in its new file
    // (a condition on the file, polled through the descriptor the utility holds, as the new file
    // has no name until it is complete), and vlx.sys must then be exactly the old or the new one.
    std::string sOld = kHead;
    // The old file is at least 4 MiB and the stanza at least 20 MiB, so writing the new file takes
    // long enough to be interrupted at many different sizes.
    while (sOld.size() < (4u << 20))
        sOld += "* an old line of the options file, kept byte for byte\n";
    std::string sStanza = "servername dm1\n   httpport 1581\n";
    while (sStanza.size() < (20u << 20))
        sStanza += "* a line of a large stanza file of the node\n";
    std::string const sNew = sOld + "\n" + sStanza;
    writeFile("/tmp/old", sOld);
    writeFile("/tmp/new", sNew);
    writeFile("/tmp/stanza", sStanza);
    writeFile(kSys, sOld, 0600);
    ASSERT_EQ(shell("chown 12:34 " + kSys), 0);
    writeFile("/tmp/src/vlx.dm1.sys", sStanza);
    // The threshold runs from 0 to 39 * 600000 = 23400000 bytes, below the 25165824 or more of the
    // complete file. A missing new file counts as -1, so even the threshold 0 waits until it
    // exists. $! is the pipeline's last process, the utility itself. After a finished edit, the
    // old file with its mode and owner and the consumed stanza file are put back for the next
    // round.
    std::string const sScript = R"SH(
dir=/opt/x/client/ba/bin
utility=/run/vlxsandbox/build/vlxutillnx
torn=0 finished=0
new_size() { # the size of the new file the utility $1 writes, or -1
  local size
  size=$(find /proc/$1/fd \( -lname "$dir/#*" -o -lname "$dir/.vlxcopy.*" \) \
         -exec stat -L -c %s {} + 2>/dev/null)
  echo ${size:--1}
}
# Forty stops spread over the write; whether a stop falls into it depends on how fast the
# machine is, so more rounds follow (at most 160) until one has.
for i in $(seq 0 159); do
  [ $i -ge 40 ] && [ $torn -ge 1 ] && break
  want=$(((i % 40) * 600000))
  printf '/tmp/src\n%s\ndm1\n' $dir | $utility createSysFile 3 >/dev/null & pid=$!
  inwrite=0
  while kill -0 $pid 2>/dev/null; do
    size=$(new_size $pid)
    [ "$size" -ge "$want" ] && { inwrite=1; break; }
  done
  kill -9 $pid 2>/dev/null; wait $pid
  if cmp -s $dir/vlx.sys /tmp/old; then
    [ $inwrite = 1 ] && torn=$((torn + 1))
  elif cmp -s $dir/vlx.sys /tmp/new; then
    finished=$((finished + 1))
    cat /tmp/old > $dir/vlx.sys.keep && chmod 600 $dir/vlx.sys.keep &&
      chown 12:34 $dir/vlx.sys.keep && mv $dir/vlx.sys.keep $dir/vlx.sys
    cp /tmp/stanza /tmp/src/vlx.dm1.sys
  else
    echo "stop $i: vlx.sys is neither the old nor the new file" > /tmp/torn.report; exit 1
  fi
  [ "$(stat -c %a:%u:%g $dir/vlx.sys)" = 600:12:34 ] ||
    { echo "stop $i: mode or owner changed" > /tmp/torn.report; exit 1; }
  rm -f $dir/vlx.sys.*.backup
done
echo "$torn $finished" > /tmp/torn.report
)SH";
    writeFile("/tmp/torn.sh", sScript);
    // On a bad stop the script writes its reason to the report and exits with 1, so the report
    // serves as the failure message.
    ASSERT_EQ(shell("bash /tmp/torn.sh"), 0) << readFile("/tmp/torn.report");
    std::string const sReport = readFile("/tmp/torn.report");
    // The report reads "<torn> <finished>", and stoi stops at the space: "12 28" gives 12. At
    // least one kill must have come during the write with the old file still in place, or the
    // rounds proved nothing.
    EXPECT_GE(std::stoi(sReport), 1) << "no stop fell into the write: " << sReport;

    RunResult r = create("dm1");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(r.iStatus, 1);
    // EXPECT_TRUE with == keeps a failure short: EXPECT_EQ would print both strings, about 24 MiB
    // each.
    EXPECT_TRUE(readFile(kSys) == sNew) << "the retry appends the stanza once";
    EXPECT_EQ(fileMode(kSys), 0600u);
    EXPECT_EQ(fileOwner(kSys), "12:34");
    EXPECT_FALSE(fileExists("/tmp/src/vlx.dm1.sys"));
    EXPECT_FALSE(fileExists(std::string(kClientDir) + "/vlx.sys.new"));
    EXPECT_EQ(shell("! ls -A /opt/x/client/ba/bin | grep -q vlxcopy"), 0) << "none left";
}

TEST_F(Stanza, EditsWithinOneSecondKeepEveryBackupWithTheFilesModeAndOwner) {
    // The clock cannot be set: the plain backup names of the next ten minutes are taken
    // beforehand, so even slow calls on a loaded machine find their second's first name taken.
    std::string const sEarlier = "an earlier backup\n";
    constexpr int kTakenSeconds = 600;
    time_t iNow = time(nullptr);
    // Names for iNow to iNow + 599 are taken. An edit in that span has to fall back to a name with
    // a counter and must not overwrite the file it finds.
    for (int i = 0; i < kTakenSeconds; ++i)
        writeFile(std::string(kClientDir) + "/vlx.sys." + std::to_string(iNow + i) + ".backup",
                  sEarlier);
    std::string const s0 = kHead;
    writeFile(kSys, s0, 0600);
    ASSERT_EQ(shell("chown 12:34 " + kSys), 0);
    writeFile("/tmp/src/vlx.dm1.sys", kDm1Stanza);
    ASSERT_EQ(create("dm1").sOut, "Success\n");
    std::string const s1 = s0 + "\n" + kDm1Stanza;
    writeFile("/tmp/src/vlx.dm2.sys", "servername dm2\n");
    ASSERT_EQ(create("dm2").sOut, "Success\n");
    std::string const s2 = s1 + "\nservername dm2\n";
    EXPECT_EQ(remove("dm1").iStatus, 1);
    // Removing dm1 also takes the empty line between its stanza and the dm2 header. The empty line
    // before the dm1 header belongs to the text above it and stays.
    EXPECT_EQ(readFile(kSys), s0 + "\nservername dm2\n");

    std::vector<std::string> contents;
    int iEarlier = 0;
    for (std::string const& sName : backups()) {
        std::string const sPath = std::string(kClientDir) + "/" + sName;
        std::string const sContent = readFile(sPath);
        if (sContent == sEarlier) {
            ++iEarlier;
            continue;
        }
        contents.push_back(sContent);
        // The counter depends on how the three edits fall: 000001 to 000003 if they share one
        // second, 000001 again for an edit in a new second. Either way, sorting by name gives the
        // order of the edits.
        EXPECT_TRUE(std::regex_match(sName, std::regex(R"(vlx\.sys\.[0-9]+_00000[1-3]\.backup)")))
            << sName;
        EXPECT_EQ(fileMode(sPath), 0600u) << sName;
        EXPECT_EQ(fileOwner(sPath), "12:34") << sName;
    }
    EXPECT_EQ(iEarlier, kTakenSeconds);
    // A backup holds the text from before its edit: s0 before dm1 was added, s1 before dm2 was
    // added, and s2 before dm1 was removed.
    EXPECT_EQ(contents, (std::vector<std::string>{s0, s1, s2})) << "in the order of the edits";
}

TEST_F(Stanza, CreateReadsNodeFilesOnlyAsRegularFilesWithOneName) {
    std::string const sOld = "servername dm0\n";
    struct Case {
        char const* sWhat;
        std::string sSetup; // shell commands shaping /tmp/src after the plain files are there
        std::string sLog;
    } const cases[] = {
        {"stanza file through a link",
         "mv /tmp/src/vlx.dm1.sys /tmp/real && ln -s /tmp/real /tmp/src/vlx.dm1.sys",
         "ERROR: Failed to open /tmp/src/vlx.dm1.sys - a symbolic link, not followed"},
        {"stanza file with a second name", "ln /tmp/src/vlx.dm1.sys /tmp/src/second",
         "Error: /tmp/src/vlx.dm1.sys is a file with more than one name (a hard link) - refused"},
        {"options file through a link",
         "mv /tmp/src/vlx.dm1.opt /tmp/real && ln -s /tmp/real /tmp/src/vlx.dm1.opt",
         "ERROR: Failed to open /tmp/src/vlx.dm1.opt - a symbolic link, not followed"},
        {"options file with a second name", "ln /tmp/src/vlx.dm1.opt /tmp/src/second",
         "Error: /tmp/src/vlx.dm1.opt is a file with more than one name (a hard link) - refused"},
    };
    for (Case const& c : cases) {
        // The last round may have left links in these places. A vlx.dm1.opt already in the client
        // directory would be kept, which would spoil the check that none was placed there.
        ASSERT_EQ(shell("rm -rf /tmp/src /tmp/real " + std::string(kClientDir) + "/vlx.dm1.opt"),
                  0);
        writeFile(kSys, sOld);
        writeFile("/tmp/src/vlx.dm1.sys", kDm1Stanza);
        writeFile("/tmp/src/vlx.dm1.opt", "opt of dm1\n");
        ASSERT_EQ(shell(c.sSetup), 0) << c.sWhat;
        RunResult r = create("dm1");
        EXPECT_EQ(r.sOut, "Failed\n") << c.sWhat;
        EXPECT_EQ(r.iStatus, 0) << c.sWhat;
        // In the two options-file cases the stanza file itself is in order, and still nothing is
        // appended: a refusal of either file has to stop the call before it changes the options
        // file.
        EXPECT_EQ(readFile(kSys), sOld) << c.sWhat;
        EXPECT_TRUE(fileExists("/tmp/src/vlx.dm1.sys")) << c.sWhat;
        EXPECT_TRUE(fileExists("/tmp/src/vlx.dm1.opt")) << c.sWhat;
        EXPECT_FALSE(fileExists(std::string(kClientDir) + "/vlx.dm1.opt")) << c.sWhat;
        EXPECT_FALSE(fileExists(std::string(kClientDir) + "/vlx.sys.new")) << c.sWhat;
        EXPECT_TRUE(logged(c.sLog)) << c.sWhat;
    }
}

// The service account stages the node's files in a directory it owns, as the product does; what
// it writes into the stanza file must not decide over other nodes, other processes or ports
// outside the node's own stanza.
TEST_F(Stanza, CreateAppendsOnlyOneStanzaOfTheNodeItsFileWasNamedFor) {
    ASSERT_EQ(shell("useradd -M -U tovrex && mkdir -m 0755 /srv/stage && "
                    "chown tovrex:tovrex /srv/stage"),
              0);
    std::string const sOld = "* options\nservername dm0\n   httpport 1000\n";
    struct Case {
        char const* sWhat;
        std::string sStanza;
        char const* sRule; // empty: appended
    } const cases[] = {
        {"a second header of an unrelated node",
         "servername dm1\n   httpport 1581\nSErvername java\n   tcpport 22\n",
         "it holds a second server header"},
        {"a header of an unrelated node", "SErvername java\n   tcpport 3306\n",
         "its server header names another node"},
        {"option lines before the header", "   tcpport 443\nservername dm1\n",
         "it holds text before its server header"},
        {"another node after the node name", "servername dm1 java\n",
         "its server header has words after the node name"},
        {"no header at all", "* staged\n", "it holds no server header"},
        {"comments before the header and any ports of its own",
         "* staged\n\nSErvername DM1\n   tcpport 22\n   webports 443 3306\n", ""},
    };
    // The order matters: the second round deletes /etc/systemd and nothing restores it, so the
    // systemd round has to come first. The expected results are the same on both kinds of host.
    for (bool bSystemd : {true, false}) {
        if (!bSystemd) {
            ASSERT_EQ(shell("rm -rf /etc/systemd"), 0);
        }
        for (Case const& c : cases) {
            std::string const sWhat =
                std::string(c.sWhat) + (bSystemd ? " (systemd host)" : " (init-script host)");
            ASSERT_EQ(shell("rm -f /srv/stage/* /opt/x/client/ba/bin/vlx.dm1.opt"), 0);
            writeFile(kSys, sOld);
            writeFile("/tmp/stanza", c.sStanza);
            // The files are written under the account's own ids, so they belong to it as in real
            // staging. The text goes through /tmp/stanza and cat, which spares quoting its line
            // breaks inside the nested shell command.
            ASSERT_EQ(shell("setpriv --reuid=tovrex --regid=tovrex --clear-groups sh -c "
                            "'cat /tmp/stanza > /srv/stage/vlx.dm1.sys && "
                            "echo opt > /srv/stage/vlx.dm1.opt'"),
                      0)
                << sWhat;
            RunResult r = create("dm1", "/srv/stage");
            bool const bRefused = c.sRule[0] != '\0';
            EXPECT_EQ(r.sOut, bRefused ? "Failed\n" : "Success\n") << sWhat;
            EXPECT_EQ(r.iStatus, bRefused ? 0 : 1) << sWhat;
            // An accepted file is appended whole, including comments before its header. The header
            // SErvername DM1 fits vlx.dm1.sys because case is ignored here as well.
            EXPECT_EQ(readFile(kSys), bRefused ? sOld : sOld + "\n" + c.sStanza) << sWhat;
            EXPECT_EQ(fileExists("/srv/stage/vlx.dm1.sys"), bRefused) << sWhat;
            // Both node files share one fate: a refused stanza also keeps the options file in the
            // staging directory, though nothing is wrong with that file.
            EXPECT_EQ(fileExists("/srv/stage/vlx.dm1.opt"), bRefused) << sWhat << ": moved or not";
            EXPECT_EQ(fileExists(std::string(kClientDir) + "/vlx.dm1.opt"), !bRefused) << sWhat;
            EXPECT_FALSE(fileExists(std::string(kClientDir) + "/vlx.sys.new")) << sWhat;
            if (bRefused) {
                EXPECT_TRUE(
                    logged(std::string("ERROR: Refused /srv/stage/vlx.dm1.sys - ") + c.sRule))
                    << sWhat;
            }
        }
    }
}

// A FIFO planted as a node file is refused at once: root never waits in its open.
TEST_F(Stanza, CreateRefusesAFifoAsANodeFileAtOnce) {
    std::string const sOld = "servername dm0\n";
    for (char const* sName : {"vlx.dm1.sys", "vlx.dm1.opt"}) {
        ASSERT_EQ(shell("rm -rf /tmp/src && mkdir /tmp/src"), 0);
        writeFile(kSys, sOld);
        // Opening a FIFO for reading normally blocks until a writer opens it, and no writer ever
        // comes here. If the utility opened it that way, the create call below would hang instead
        // of reporting a failure.
        ASSERT_EQ(shell(std::string("mkfifo /tmp/src/") + sName), 0);
        RunResult r = create("dm1");
        EXPECT_EQ(r.sOut, "Failed\n") << sName;
        EXPECT_EQ(r.iStatus, 0) << sName;
        EXPECT_EQ(readFile(kSys), sOld) << sName;
        EXPECT_TRUE(logged(std::string("Error: /tmp/src/") + sName + " is a FIFO - refused"))
            << sName;
    }
}

} // namespace
