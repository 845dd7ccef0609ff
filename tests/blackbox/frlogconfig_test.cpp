// The File Restore logging configuration: kept, copied from the installation, or the template.
#include "sandbox_host.h"

#include "sandbox.h"

#include <sys/stat.h>

using namespace std::string_literals;

namespace {

std::string const kProfile = "/opt/x/tovrex/common/webserver/usr/servers/wsProfile";
std::string const kFrGui = kProfile + "/frGUI";
std::string const kTarget = kFrGui + "/FRLog.config";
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
    ASSERT_EQ(std::count(sReference.begin(), sReference.end(), '\n'), 91);
    RunResult r = create();
    EXPECT_EQ(r.sOut, "");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile(kTarget), sReference);
    // Read, write and search bits as the creation mask (022) leaves them.
    EXPECT_EQ(fileMode(kFrGui), 0755u);
    expectOwner(kTarget, 0, 0); // no service user on this host
    EXPECT_EQ(logMessages(),
              std::vector<std::string>{"getBRBAseLocation - Found location - /opt/x"})
        << "only the installation lookup reports";
}

TEST_F(FRLogConfig, TheInstalledCopyIsTakenByteForByteAndGivenToTheServiceUser) {
    ASSERT_EQ(shell("groupadd -g 4321 tovrex && useradd -M -u 1234 -g tovrex tovrex"), 0);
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
    ASSERT_EQ(shell("useradd -M -N -g users tovrex"), 0);
    EXPECT_EQ(create().iStatus, 1);
    EXPECT_TRUE(fileExists(kTarget));
    expectOwner(kTarget, 0, 0);
}

TEST_F(FRLogConfig, WithoutInstallationNothingIsCreated) {
    ASSERT_EQ(shell("rpm -e --nodeps QUBnx-BA"), 0);
    EXPECT_EQ(create().iStatus, 1);
    EXPECT_FALSE(fileExists(kFrGui));
}

} // namespace
