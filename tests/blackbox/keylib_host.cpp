#include "keylib_host.h"

#include "sandbox.h"

namespace {

constexpr char kDoubleDir[] = "/run/zktdouble";
constexpr char kShellError[] = "/run/vlxsandbox/shell.err";

// Makes one shell word of any text: a single quote closes the quoting, is added escaped, and
// reopens it, so a'b becomes 'a'\''b'.
std::string quoted(std::string const& sText) {
    std::string sOut = "'";
    for (char c : sText)
        sOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return sOut + "'";
}

} // namespace

void KeyLibHost::SetUp() {
    ClientHost::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is tested
    // here before anything is installed.
    if (IsSkipped() || HasFatalFailure())
        return;
    installKeyLibrary("libzkt8km_64.so");
}

void KeyLibHost::installKeyLibrary(std::string const& sBuildFile) {
    ASSERT_EQ(shell(std::string("install -D -m 0755 ") + kSandboxBuildDir + "/" + sBuildFile + " " +
                    kKeyLibPath),
              0)
        << readFile(kShellError);
}

void KeyLibHost::installDouble(std::string const& sVariant, std::string const& sBehaviour) {
    installKeyLibrary("testlibs/" + sVariant + ".so");
    writeFile(std::string(kDoubleDir) + "/behaviour", sBehaviour);
    // Emptied so that doubleCalls() reports only calls made after this installation.
    writeFile(std::string(kDoubleDir) + "/calls", "");
}

std::vector<std::string> KeyLibHost::doubleCalls() {
    return splitLines(readFile(std::string(kDoubleDir) + "/calls"));
}

void KeyLibHost::storeSecret(std::string const& sLabel, std::string const& sSecret) {
    RunResult r = runBuildProgram("zktkeytool", {"store", kKdbPath, sLabel}, sSecret);
    ASSERT_EQ(r.iStatus, 0) << r.sErr;
}

RunResult KeyLibHost::storeDriver(std::string const& sVerb, std::string const& sLabel,
                                  std::string const& sInput) {
    return runBuildProgram("kdbdriver", {sVerb, sLabel}, sInput);
}

std::vector<std::string> KeyLibHost::commandLog() {
    std::vector<std::string> lines;
    for (std::string const& sLine : logMessages()) {
        // rfind with position 0 tests for a prefix only, so a message that merely contains "arg "
        // further on is kept.
        bool bDispatcher = sLine.rfind("2-----", 0) == 0 || sLine.rfind(kSandboxBuildDir, 0) == 0 ||
                           sLine.rfind("arg ", 0) == 0;
        if (!bDispatcher)
            lines.push_back(sLine);
    }
    return lines;
}

std::string KeyLibHost::everythingShown(RunResult const& r) {
    return readFile("/tmp/vlxutillnx.txt") + r.sOut + r.sErr;
}

void KeyLibHost::clearLog() {
    ASSERT_EQ(shell("rm -f /tmp/vlxutillnx.txt"), 0);
}

void KeyLibHost::addUser(std::string const& sUser) {
    ASSERT_EQ(shell("useradd -M -U " + sUser), 0) << readFile(kShellError);
}

void KeyLibHost::setUserPassword(std::string const& sUser, std::string const& sPassword,
                                 std::string const& sChpasswdOptions) {
    writeFile("/run/chpasswd.in", sUser + ":" + sPassword + "\n", 0600);
    ASSERT_EQ(shell("chpasswd " + sChpasswdOptions + " < /run/chpasswd.in"), 0)
        << readFile(kShellError);
    ASSERT_EQ(shell("rm /run/chpasswd.in"), 0);
}

void KeyLibHost::setShadowField(std::string const& sUser, std::string const& sField) {
    // usermod -p stores the text as given, without hashing it. The quoting keeps the shell from
    // expanding the "$" signs of a hash.
    ASSERT_EQ(shell("usermod -p " + quoted(sField) + " " + sUser), 0) << readFile(kShellError);
}

std::string KeyLibHost::shadowField(std::string const& sUser) {
    for (std::string const& sLine : splitLines(readFile("/etc/shadow"))) {
        // The colon keeps user "ann" from matching the entry of "anna".
        if (sLine.rfind(sUser + ":", 0) == 0) {
            std::string sRest = sLine.substr(sUser.size() + 1);
            return sRest.substr(0, sRest.find(':'));
        }
    }
    ADD_FAILURE() << "no shadow entry for " << sUser;
    return "";
}
