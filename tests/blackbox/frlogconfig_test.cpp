// The File Restore logging configuration: kept, copied from the installation, or the template.
#include "sandbox_host.h"

#include "sandbox.h"

#include <sys/stat.h>

using namespace std::string_literals;

namespace {

std::string const kProfile = "/opt/x/tovrex/common/webserver/usr/servers/wsProfile";
std::string const kFrGui = kProfile + "/frGUI";
// The file that the command has to provide. If it already exists, it is kept as it is.
std::string const kTarget = kFrGui + "/FRLog.config";
// The copy that came with the web application. It is preferred to the built-in template when the
// target is missing.
std::string const kInstalled = kProfile + "/apps/FR_API.war/FRLog.config";

class FRLogConfig : public ClientHost {
  protected:
    void SetUp() override {
        ClientHost::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(shell("mkdir -p " + kProfile), 0); // the web server's profile
    }
    RunResult create() { return run({"createFRLogConfig"}); }
    // The assertion leaves this function when stat fails, so the owner is not compared with an
    // unfilled structure. A symbolic link is followed, so the owner checked is that of the file it
    // leads to.
    void expectOwner(std::string const& sPath, uid_t iUid, gid_t iGid) {
        struct stat st;
        ASSERT_EQ(stat(sPath.c_str(), &st), 0) << sPath;
        EXPECT_EQ(st.st_uid, iUid) << sPath;
        EXPECT_EQ(st.st_gid, iGid) << sPath;
    }
};

TEST_F(FRLogConfig, WithoutAnyCopyTheTemplateIsWritten) {
    std::string const sReference =
        readFile(std::string(kSandboxBuildDir) + "/fixtures/FRLog.config.template");
    // Guards the comparison below: an empty or shortened reference file would otherwise be taken
    // for the right content.
    ASSERT_EQ(std::count(sReference.begin(), sReference.end(), '\n'), 91);
    RunResult r = create();
    EXPECT_EQ(r.sOut, "");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile(kTarget), sReference);
    // Read, write and search bits as the creation mask (022) leaves them.
    EXPECT_EQ(fileMode(kFrGui), 0755u);
    EXPECT_EQ(fileMode(kTarget), 0644u);
    expectOwner(kTarget, 0, 0); // no service user on this host
    EXPECT_EQ(logMessages(),
              std::vector<std::string>{"getBRBAseLocation - Found location - /opt/x"})
        << "only the installation lookup reports";
}

TEST_F(FRLogConfig, AnExistingFrGuiGetsTheConfigurationWithTheMaskedMode) {
    // The directory is already there, so this run takes the path that creates the file alone.
    ASSERT_EQ(shell("mkdir -m 0755 " + kFrGui), 0);
    RunResult r = create();
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(fileMode(kTarget), 0644u);
}

TEST_F(FRLogConfig, TheInstalledCopyIsTakenByteForByteAndGivenToTheServiceUser) {
    // The user and group numbers differ from each other, so mixing them up would show in
    // expectOwner.
    ASSERT_EQ(shell("groupadd -g 4321 tovrex && useradd -M -u 1234 -g tovrex tovrex"), 0);
    // The s suffix keeps the zero byte and what follows it; a plain literal converted to a string
    // would end there. The carriage return, the 0xff byte and the zero byte would each expose a
    // copy that treats the content as text.
    std::string const sInstalled = "FR.RPC=ON\r\n\xff\x00tail"s;
    writeFile(kInstalled, sInstalled);
    RunResult r = create();
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile(kTarget), sInstalled);
    EXPECT_EQ(readFile(kInstalled), sInstalled);
    expectOwner(kFrGui, 1234, 4321);
    expectOwner(kTarget, 1234, 4321);
}

TEST_F(FRLogConfig, AnExistingConfigurationIsLeftAlone) {
    ASSERT_EQ(shell("groupadd tovrex && useradd -M -g tovrex tovrex"), 0);
    // Everything that could cause a change is in place: the service user exists, an installed copy
    // with other content is there, and the modes 0600 and 0700 differ from the 0644 and 0755 of
    // newly made entries.
    writeFile(kTarget, "mine", 0600);
    ASSERT_EQ(chmod(kFrGui.c_str(), 0700), 0);
    writeFile(kInstalled, "installed");
    EXPECT_EQ(create().iStatus, 1);
    EXPECT_EQ(readFile(kTarget), "mine");
    EXPECT_EQ(fileMode(kTarget), 0600u);
    EXPECT_EQ(fileMode(kFrGui), 0700u);
    expectOwner(kTarget, 0, 0);
}

TEST_F(FRLogConfig, ServiceUserWithoutItsGroupLeavesRootAsOwner) {
    // The user gets the group users as its primary group, and -N keeps useradd from creating one
    // named tovrex. With just the user found, the ownership is not changed even in part.
    ASSERT_EQ(shell("useradd -M -N -g users tovrex"), 0);
    EXPECT_EQ(create().iStatus, 1);
    EXPECT_TRUE(fileExists(kTarget));
    expectOwner(kTarget, 0, 0);
}

TEST_F(FRLogConfig, WithoutInstallationNothingIsCreated) {
    ASSERT_EQ(shell("rpm -e --nodeps QUBnx-BA"), 0);
    // The status is 1 although nothing was written, so the missing directory is the real evidence
    // here.
    EXPECT_EQ(create().iStatus, 1);
    EXPECT_FALSE(fileExists(kFrGui));
}

// frGUI and FRLog.config belong to tovrex after the first call; whatever tovrex (or, where it
// cannot, the test as root) puts under those names before the next call, that call writes and
// gives away nothing outside: root's files and directories keep content, owner and mode.
TEST_F(FRLogConfig, WhatTovrexPutsUnderItsNamesIsRefused) {
    std::string const kSecret = "/opt/vlx-secret"; // on the filesystem of frGUI: hard-linkable
    std::string const kRootDir = "/etc/vlxroot";
    std::string const kPreload = "/etc/ld.so.preload";
    // One state left behind between two calls. The first call creates the configuration and gives
    // it to tovrex, then sAsRoot and sAsTovrex change the names, and sCommand runs against the
    // result. One entry uses setupFirewall, which writes the same file and must refuse in the same
    // way.
    struct Plant {
        char const* sWhat;
        std::string sAsRoot;   // preparation tovrex cannot do itself
        std::string sAsTovrex; // what tovrex does between the two calls
        char const* sCommand;  // the second call
        std::string sLogged;
        std::string sAbsent = ""; // a name that the second call must not make
    } const plants[] = {
        {"configuration a link to a root file that does not exist yet", "",
         "rm " + kTarget + " && ln -s " + kPreload + " " + kTarget, "createFRLogConfig",
         "Error: Cannot open " + kTarget + " - a symbolic link, not followed"},
        {"configuration a link to a root file", "",
         "rm " + kTarget + " && ln -s " + kSecret + " " + kTarget, "setupFirewall",
         "Error: Cannot open " + kTarget + " - a symbolic link, not followed"},
        // protected_hardlinks keeps tovrex from linking a file it cannot read and write
        {"configuration a second name of a root file",
         "rm " + kTarget + " && ln " + kSecret + " " + kTarget, "", "createFRLogConfig",
         "Error: " + kTarget + " is a file with more than one name (a hard link) - refused"},
        {"configuration a FIFO (no writer: the call must not wait)", "",
         "rm " + kTarget + " && mkfifo " + kTarget, "createFRLogConfig",
         "Error: " + kTarget + " is a FIFO - refused"},
        {"frGUI a link to a root directory, in a profile that tovrex may write",
         "chown tovrex:tovrex " + kProfile,
         "rm -r " + kFrGui + " && ln -s " + kRootDir + " " + kFrGui, "createFRLogConfig",
         "Error: Cannot open " + kFrGui + " - a symbolic link, not followed"},
        {"configuration removed, the installed copy a link to a root file",
         "mkdir -p " + kProfile + "/apps/FR_API.war && chown tovrex:tovrex " + kProfile +
             "/apps/FR_API.war",
         "rm " + kTarget + " && ln -s " + kSecret + " " + kInstalled, "createFRLogConfig",
         "Error: Cannot open " + kInstalled + " - a symbolic link, not followed", kTarget},
    };
    ASSERT_EQ(shell("groupadd -g 4321 tovrex && useradd -M -u 1234 -g tovrex tovrex"), 0);
    for (Plant const& p : plants) {
        SCOPED_TRACE(p.sWhat);
        // Undoes the previous entry. If frGUI was left as a link, rm removes the link and not the
        // directory behind it. The profile goes back to root because one entry hands it to tovrex.
        ASSERT_EQ(shell("rm -rf " + kFrGui + " " + kProfile + "/apps /tmp/vlxutillnx.txt " +
                        kPreload + " " + kRootDir + " && mkdir -m 0755 " + kRootDir +
                        " && chown root:root " + kProfile),
                  0);
        writeFile(kSecret, "secret\n", 0600);
        ASSERT_EQ(create().iStatus, 1);
        // The entries rely on tovrex owning the file by now, so this is a precondition as much as
        // a check.
        expectOwner(kTarget, 1234, 4321);
        if (!p.sAsRoot.empty()) {
            ASSERT_EQ(shell(p.sAsRoot), 0) << readFile("/run/vlxsandbox/shell.err");
        }
        if (!p.sAsTovrex.empty()) {
            // Runs with the user and group numbers of tovrex and without extra groups, so the step
            // succeeds just where tovrex has the rights for it. The command stands in single
            // quotes and therefore must not contain any.
            ASSERT_EQ(shell("setpriv --reuid=1234 --regid=4321 --clear-groups sh -c '" +
                            p.sAsTovrex + "'"),
                      0)
                << readFile("/run/vlxsandbox/shell.err");
        }
        RunResult r = run({p.sCommand});
        EXPECT_EQ(r.sOut, "");
        // A refusal changes neither the output nor the status; the log line is what reports it.
        EXPECT_EQ(r.iStatus, 1);
        EXPECT_TRUE(logged(p.sLogged)) << testing::PrintToString(logMessages());
        EXPECT_EQ(readFile(kSecret), "secret\n");
        EXPECT_EQ(fileMode(kSecret), 0600u);
        expectOwner(kSecret, 0, 0);
        EXPECT_FALSE(fileExists(kPreload));
        EXPECT_EQ(fileMode(kRootDir), 0755u);
        expectOwner(kRootDir, 0, 0);
        EXPECT_FALSE(fileExists(kRootDir + "/FRLog.config"));
        // Set for the entry with the linked installed copy: after that refusal the template is not
        // written in its place, so the target stays missing.
        if (!p.sAbsent.empty()) {
            EXPECT_FALSE(fileExists(p.sAbsent));
        }
    }
}

} // namespace
