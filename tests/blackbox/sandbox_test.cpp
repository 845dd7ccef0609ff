// The sandbox host itself: what a case writes stays in it, and nothing runs outside it.
#include "sandbox_host.h"

#include "sandbox.h"

#include <fstream>
#include <gtest/gtest-spi.h>
#include <net/if.h>

namespace {

class Sandbox : public SandboxHost {};

TEST_F(Sandbox, WritesStayInsideAndTheRootIsReadOnly) {
    std::string const sMarker = "/etc/vlxsandbox-marker-" + std::to_string(getpid());
    writeFile(sMarker, "inside");
    writeFile("/tmp/marker", "inside");
    EXPECT_EQ(shell("rm -rf /etc/systemd /usr/share/doc && touch /var/x /root/x /srv/x /home/x"),
              0);
    EXPECT_NE(shell("touch /vlxsandbox-root-marker"), 0) << "the root must be read-only";
    EXPECT_NE(shell("touch /run/vlxsandbox/build/marker"), 0) << "the build must be read-only";
    EXPECT_TRUE(fileExists("/run/vlxsandbox/build/vlxutillnx"));
    std::string sError;
    ASSERT_TRUE(leaveSandbox(&sError)) << sError;
    EXPECT_FALSE(fileExists(sMarker));
    EXPECT_FALSE(fileExists("/var/x"));
    EXPECT_TRUE(fileExists("/usr/share/doc"));
}

TEST_F(Sandbox, OnlyTheLoopbackInterfaceIsThere) {
    struct if_nameindex* pNames = if_nameindex();
    ASSERT_NE(pNames, nullptr);
    std::vector<std::string> names;
    for (struct if_nameindex* p = pNames; p->if_name != nullptr; ++p)
        names.push_back(p->if_name);
    if_freenameindex(pNames);
    EXPECT_EQ(names, std::vector<std::string>{"lo"});
}

TEST_F(Sandbox, NothingRunsOrIsWrittenOutsideIt) {
    std::string sError;
    ASSERT_TRUE(leaveSandbox(&sError)) << sError;
    EXPECT_FALSE(insideSandbox(&sError));
    RunResult r;
    EXPECT_NONFATAL_FAILURE(r = run({"help"}), "refusing to run outside the sandbox host");
    EXPECT_EQ(r.iStatus, -1);
    EXPECT_FATAL_FAILURE(writeFile("/tmp/vlxsandbox-outside", "x"), "refusing to write");
}

} // namespace
