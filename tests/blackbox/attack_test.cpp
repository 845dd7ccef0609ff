// What the service account (and any other local user) can put in the utility's way: links and
// swapped directories in the places it owns, ACLs and extended attributes on the files the
// utility rewrites, and what a stopped call leaves. Each attack runs on a systemd host and on an
// init-script host, with a real service account tovrex and another user, acting as them through
// setpriv.
#include "sandbox_host.h"

#include <string>
#include <vector>

namespace {

std::string const kProfile = "/opt/x/tovrex/common/webserver/usr/servers/wsProfile";
std::string const kFrapi = kProfile + "/resources/frapifiles";
std::string const kSys = std::string(kClientDir) + "/vlx.sys";
constexpr char kStanzas[] = "servername dm1\n   httpport 1581\nservername dm2\n   httpport 1582\n";

enum class Host { kSystemd, kInitScript };

class Attack : public ClientHost, public ::testing::WithParamInterface<Host> {
  protected:
    void SetUp() override {
        ClientHost::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(shell("groupadd -g 4321 tovrex && useradd -M -u 1234 -g tovrex tovrex && "
                        "groupadd -g 5432 visitor && useradd -M -u 2345 -g visitor visitor && "
                        "mkdir -p " +
                        kFrapi + " && chown -R tovrex:tovrex /opt/x/tovrex"),
                  0);
        if (GetParam() == Host::kSystemd) {
            installFakeSystemctl();
            writeFile("/etc/systemd/system/vlxcad@.service", "[Unit]\n");
        } else {
            ASSERT_EQ(shell("rm -rf /etc/systemd"), 0);
        }
    }
    // Runs a shell command line as the user.
    int as(char const* sUser, std::string const& sCommand) {
        return shell(std::string("setpriv --reuid=") + sUser + " --regid=" + sUser +
                     " --init-groups sh -c '" + sCommand + "'");
    }
    // The access ACL (hex) and the user.origin attribute of a file, as one text.
    std::string attributes(std::string const& sPath) {
        EXPECT_EQ(shell("python3 -c 'import os,sys; p=sys.argv[1]; print(os.getxattr(p, "
                        "\"system.posix_acl_access\").hex(), os.getxattr(p, \"user.origin\"))' " +
                        sPath + " > /tmp/attributes"),
                  0);
        return readFile("/tmp/attributes");
    }
    // Gives the file an ACL (owner rw, visitor r, group none, mask r, others none) and a user.*
    // attribute.
    void setAttributes(std::string const& sPath) {
        ASSERT_EQ(shell("python3 -c 'import os,struct,sys; p=sys.argv[1]; "
                        "e=[(1,6,0xffffffff),(2,4,2345),(4,0,0xffffffff),(0x10,4,0xffffffff),"
                        "(0x20,0,0xffffffff)]; "
                        "os.setxattr(p, \"system.posix_acl_access\", struct.pack(\"<I\", 2) + "
                        "b\"\".join(struct.pack(\"<HHI\", *x) for x in e)); "
                        "os.setxattr(p, \"user.origin\", b\"kept\")' " +
                        sPath),
                  0)
            << "the sandbox's file system holds ACLs and user.* attributes";
    }
};

INSTANTIATE_TEST_SUITE_P(BothHostKinds, Attack,
                         ::testing::Values(Host::kSystemd, Host::kInitScript),
                         [](auto const& param) {
                             return param.param == Host::kSystemd ? "Systemd" : "InitScript";
                         });

// The service account points frapifiles, or the directory above it, at a directory of root's:
// removing a node removes nothing there, and the log says why.
TEST_P(Attack, NodeFilesAreNotRemovedThroughALinkTheServiceAccountPlaced) {
    struct Case {
        char const* sWhat;
        std::string sSwap; // run as tovrex
    } const cases[] = {
        {"frapifiles a link", "rm -rf " + kFrapi + " && ln -s /srv/victim " + kFrapi},
        {"resources a link", "mv " + kProfile + "/resources " + kProfile + "/old && mkdir " +
                                 kProfile + "/elsewhere && ln -s /srv " + kProfile +
                                 "/elsewhere/resources && ln -s elsewhere/resources " + kProfile +
                                 "/resources"},
    };
    std::vector<std::string> const victims = {"vlxcad@.service", "vlxcad.dm1", "vlx.dm1.sys",
                                              "vlx.dm1.opt"};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.sWhat);
        ASSERT_EQ(shell("rm -rf /srv/victim " + kProfile + "/old " + kProfile + "/elsewhere " +
                        kProfile + "/resources && mkdir -p /srv/victim /srv/frapifiles " + kFrapi +
                        " && chown -R tovrex:tovrex " + kProfile + " && rm -f /tmp/vlxutillnx.txt"),
                  0);
        for (std::string const& sName : victims) {
            writeFile("/srv/victim/" + sName, "root's\n");
            writeFile("/srv/frapifiles/" + sName, "root's\n");
        }
        ASSERT_EQ(as("tovrex", c.sSwap), 0);
        RunResult r = run({"cleanupDmFiles", "1"}, "dm1\n");
        EXPECT_EQ(r.sOut, "Success\n");
        EXPECT_EQ(r.iStatus, 1);
        for (std::string const& sName : victims) {
            EXPECT_EQ(readFile("/srv/victim/" + sName), "root's\n") << sName;
            EXPECT_EQ(readFile("/srv/frapifiles/" + sName), "root's\n") << sName;
        }
        bool bRefusal = false;
        for (std::string const& sLine : logMessages())
            bRefusal =
                bRefusal || sLine.find(" - refused: the symbolic link ") != std::string::npos;
        EXPECT_TRUE(bRefusal) << "the log names the refused link";
    }
    if (GetParam() == Host::kSystemd) {
        EXPECT_EQ(readFile("/etc/systemd/system/vlxcad@.service"), "[Unit]\n");
    }
}

// The service account points the web profile at /etc: root creates no frGUI there and gives
// nothing to the service account.
TEST_P(Attack, FrGuiIsNotCreatedThroughALinkedWebProfile) {
    ASSERT_EQ(as("tovrex", "mv " + kProfile + " " + kProfile + ".old && ln -s /etc " + kProfile),
              0);
    RunResult r = run({"setupFirewall"});
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_FALSE(fileExists("/etc/frGUI"));
    EXPECT_FALSE(fileExists("/etc/frGUI/FRLog.config"));
}

// The service account makes bootstrap.properties a FIFO or a link to an endless device while the
// firewall runs: setupFirewall neither waits nor spins, adds no port, and still writes the File
// Restore logging configuration. (The guard turns a hang into a failure; it decides nothing else.)
TEST_P(Attack, AFifoOrDeviceAsBootstrapPropertiesIsRefused) {
    writeFile("/etc/redhat-release", "Red Hat Enterprise Linux release 8.6 (Ootpa)\n");
    if (GetParam() == Host::kSystemd) {
        writeFile("/etc/systemd/system/firewalld.service",
                  "[Unit]\nDescription=firewalld - dynamic firewall daemon\n\n[Service]\n"
                  "ExecStart=/usr/sbin/firewalld --nofork --nopid\n");
        ASSERT_EQ(shellWithFakes("systemctl start firewalld.service"), 0);
    } else {
        writeFile("/run/vlxsandbox/fakes/iptables.running", "");
    }
    std::string const sProperties = kProfile + "/bootstrap.properties";
    struct Case {
        char const* sWhat;
        std::string sPlant; // run as tovrex
        std::string sLogged;
    } const cases[] = {
        {"a FIFO", "mkfifo " + sProperties, "Error: " + sProperties + " is a FIFO - refused"},
        {"a link to /dev/zero", "ln -s /dev/zero " + sProperties,
         "Error: " + sProperties +
             " - refused: the symbolic link bootstrap.properties is not root's"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.sWhat);
        ASSERT_EQ(shell("rm -rf " + sProperties + " " + kProfile + "/frGUI /tmp/vlxutillnx.txt"),
                  0);
        ASSERT_EQ(as("tovrex", c.sPlant), 0);
        EXPECT_EQ(shellWithFakes("timeout 120 /run/vlxsandbox/build/vlxutillnx setupFirewall"), 1)
            << "124: it hung";
        EXPECT_TRUE(logged(c.sLogged));
        for (std::string const& sLine : logMessages())
            EXPECT_EQ(sLine.find("SetupFirewall: Adding ports"), std::string::npos) << sLine;
        EXPECT_TRUE(fileExists(kProfile + "/frGUI/FRLog.config"));
    }
}

// ACLs and extended attributes stay on every file the utility rewrites: vlx.sys added to and cut,
// its backups, and a copy over an existing file. The other user named in the ACL keeps reading,
// and no one else starts to.
TEST_P(Attack, AclsAndAttributesSurviveEveryRewrite) {
    writeFile(kSys, kStanzas, 0640);
    setAttributes(kSys);
    std::string const sBefore = attributes(kSys);
    writeFile("/tmp/src/vlx.dm3.sys", "servername dm3\n");
    RunResult r = run({"createSysFile", "3"}, "/tmp/src\n" + std::string(kClientDir) + "\ndm3\n");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(attributes(kSys), sBefore) << "after an addition";
    r = run({"removeNodeFromSysFile", "1"}, "dm1\n");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile(kSys), "servername dm2\n   httpport 1582\n\nservername dm3\n");
    EXPECT_EQ(attributes(kSys), sBefore) << "after a removal";
    EXPECT_EQ(shell("for b in " + std::string(kClientDir) +
                    "/vlx.sys.*.backup; do python3 -c 'import os,sys; "
                    "assert os.getxattr(sys.argv[1], \"user.origin\") == b\"kept\"' $b || exit 1; "
                    "done"),
              0)
        << "every backup keeps them";
    EXPECT_EQ(as("visitor", "cat " + kSys + " > /dev/null"), 0);
    EXPECT_NE(as("tovrex", "cat " + kSys + " > /dev/null 2>&1"), 0);

    writeFile("/srv/dest", "old\n", 0640);
    setAttributes("/srv/dest");
    writeFile("/srv/source", "new\n");
    r = run({"copyFile", "2"}, "/srv/source\n/srv/dest\n");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(readFile("/srv/dest"), "new\n");
    EXPECT_EQ(attributes("/srv/dest"), sBefore) << "after a copy over it";
}

// A stopped call's temporary files (named as the file layer names them, or as earlier versions
// did) do not outlive the next call in their directory.
TEST_P(Attack, LeftoversOfAStoppedCallGoWithTheNextCall) {
    writeFile(kSys, kStanzas, 0600);
    for (char const* sName : {".vlxcopy.Ab12Cd", "vlx.new", "vlx.sys.new"})
        writeFile(std::string(kClientDir) + "/" + sName, "stopped\n", 0600);
    writeFile("/srv/.vlxcopy.Zz9Yy8", "stopped\n", 0600);
    RunResult r = run({"removeNodeFromSysFile", "1"}, "dm1\n");
    EXPECT_EQ(r.iStatus, 1);
    writeFile("/tmp/src/vlx.dm3.sys", "servername dm3\n");
    r = run({"createSysFile", "3"}, "/tmp/src\n" + std::string(kClientDir) + "\ndm3\n");
    EXPECT_EQ(r.sOut, "Success\n");
    writeFile("/srv/source", "new\n");
    r = run({"copyFile", "2"}, "/srv/source\n/srv/dest\n");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(shell(std::string("! ls -A ") + kClientDir +
                    " /srv | grep -E 'vlxcopy|^vlx\\.new$|"
                    "^vlx\\.sys\\.new$'"),
              0);
}

// Without vlx.sys, the removal of a node says why it failed.
TEST_P(Attack, RemovalWithoutOptionsFileSaysWhy) {
    RunResult r = run({"removeNodeFromSysFile", "1"}, "dm1\n");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_TRUE(
        logged("ERROR: Failed to open /opt/x/client/ba/bin/vlx.sys - No such file or directory"));
}

} // namespace
