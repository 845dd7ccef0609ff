// Installation discovery with the real rpm and the backup client test package.
#include "sandbox_host.h"

#include "sandbox.h"

#include <algorithm>

namespace {

class Discovery : public SandboxHost {
  protected:
    long countCalls(std::string const& sCall) {
        std::vector<std::string> calls = hostCalls();
        return std::count(calls.begin(), calls.end(), sCall);
    }
};

TEST_F(Discovery, InstalledPackageGivesLocationAndVersion) {
    installClientPackage();
    enableLogging();
    RunResult location = run({"getBRLocation"});
    EXPECT_EQ(location.sOut, "Success /opt/x/client/ba/bin\n");
    EXPECT_EQ(location.iStatus, 1);
    RunResult version = run({"getBRVersion"});
    EXPECT_EQ(version.sOut, "Success 8.1.20\n");
    EXPECT_EQ(version.iStatus, 1);
    std::vector<std::string> const expectedLog = {
        "getBRLocation - Found location - /opt/x/client/ba/bin",
        "getBRVersion - Found version - 8.1.20",
    };
    EXPECT_EQ(logMessages(), expectedLog);
    // Each command runs its own query; its first log line then loads the settings, whose root
    // lookup queries once more.
    EXPECT_EQ(readFile(kSandboxCallLog), "rpm -ql QUBnx-BA\n"
                                         "rpm -ql QUBnx-BA\n"
                                         "rpm -q --qf %{VERSION}\n QUBnx-BA\n"
                                         "rpm -ql QUBnx-BA\n");
}

TEST_F(Discovery, MissingPackageFailsBothQueries) {
    writeFile("/etc/rpm/macros", "%_dbpath /var/lib/rpm\n");
    for (char const* sCommand : {"getBRLocation", "getBRVersion"}) {
        RunResult r = run({sCommand});
        EXPECT_EQ(r.sOut, "Failed\n") << sCommand;
        EXPECT_EQ(r.iStatus, 0) << sCommand;
    }
    EXPECT_EQ(countCalls("rpm -ql QUBnx-BA"), 3) << "the failed root lookup is not kept";
    EXPECT_FALSE(fileExists(kLogConfig));
}

TEST_F(Discovery, RemovedPackageIsNotFound) {
    installClientPackage();
    ASSERT_EQ(shell("rpm -e --nodeps QUBnx-BA"), 0);
    EXPECT_EQ(run({"getBRVersion"}).sOut, "Failed\n");
    EXPECT_EQ(run({"getBRLocation"}).sOut, "Failed\n");
}

TEST_F(Discovery, RootIsCutAtTheFirstClientDirectory) {
    installClientPackage("/srv/client/x");
    writeFile("/srv/client/ba/bin/placeholder", "");
    RunResult r = run({"getBRLocation"});
    EXPECT_EQ(r.sOut, "Success /srv/client/x/client/ba/bin\n");
    // The root is /srv: the configuration file is looked for below it.
    EXPECT_EQ(readFile("/srv/client/ba/bin/vlxutillnx.conf"),
              "LOGGING false\nLOGFILE /tmp/vlxutillnx.txt\n");
}

TEST_F(Discovery, RootLookupRunsOncePerProcessOnceFound) {
    installClientPackage();
    enableLogging();
    // setLogOn asks for the root before any log call: its lookup logs a line, whose first log
    // call loads the settings, which need the root as well: the kept one.
    EXPECT_EQ(run({"setLogOn"}).iStatus, 1);
    EXPECT_EQ(countCalls("rpm -ql QUBnx-BA"), 1);
    std::vector<std::string> const expectedLog = {"getBRBAseLocation - Found location - /opt/x"};
    EXPECT_EQ(logMessages(), expectedLog);
}

TEST_F(Discovery, HostToolsRunInTheCLocale) {
    installClientPackage();
    run({"getBRVersion"}, "", {"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8", "LC_MESSAGES=fr_FR"});
    std::vector<std::string> const locales = splitLines(readFile("/run/vlxsandbox/locale.log"));
    EXPECT_EQ(locales, std::vector<std::string>(2, "rpm LC_ALL=C"))
        << "the query and the root lookup";
}

// A tool gets a fixed environment, nothing of the caller's (a PATH that finds planted tools first,
// the loader's and the shell's variables), and no descriptor but its standard streams.
TEST_F(Discovery, HostToolsGetAFixedEnvironmentAndOnlyTheirStandardStreams) {
    installClientPackage();
    for (char const* sTool : {"rpm", "grep", "sh"})
        writeFile(std::string("/tmp/evil/") + sTool, "#!/bin/sh\ntouch /tmp/pwned\n", 0755);
    writeFile("/tmp/evil/env.sh", "touch /tmp/pwned\n");
    std::string const sUtility = std::string(kSandboxBuildDir) + "/vlxutillnx";
    ASSERT_EQ(shell("exec 7</etc/hostname 8>/tmp/held; env PATH=/tmp/evil:$PATH "
                    "LD_LIBRARY_PATH=/tmp/evil LD_PRELOAD= BASH_ENV=/tmp/evil/env.sh "
                    "ENV=/tmp/evil/env.sh IFS=x SHELLOPTS=xtrace CDPATH=/tmp/evil LANG=de_DE "
                    "LC_ALL=de_DE " +
                    sUtility + " getBRVersion > /tmp/out"),
              1);
    EXPECT_EQ(readFile("/tmp/out"), "Success 8.1.20\n");
    EXPECT_FALSE(fileExists("/tmp/pwned"));
    EXPECT_EQ(readFile("/run/vlxsandbox/rpm.env"),
              "LC_ALL=C\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n");
    EXPECT_EQ(readFile("/run/vlxsandbox/rpm.fds"), "0\n1\n2\n");
}

} // namespace
