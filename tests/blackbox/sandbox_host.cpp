/*
 * Puts each test case into a sandbox, starts programs there and collects what they leave behind.
 * Programs run through run(), runBuildProgram() and runProgram() get their input from a file and
 * write their output to files, which are read once the process has ended. shell() and
 * shellWithFakes() share the same spawning helper but hand back only the exit status. SetUp() must
 * have entered the sandbox first: running a program or writing a file elsewhere is refused with a
 * test failure. The file helpers work in the test process itself, which sees the sandbox's files
 * between SetUp() and TearDown().
 */
#include "sandbox_host.h"

#include "sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kStdinFile[] = "/run/vlxsandbox/stdin";
constexpr char kStdoutFile[] = "/run/vlxsandbox/stdout";
constexpr char kStderrFile[] = "/run/vlxsandbox/stderr";
// The search path for preparation commands, which are meant to reach the real tools and not the
// fakes.
constexpr char kPlainPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";
// Length of a time stamp such as "Thu Jan  1 00:00:00 1970", without the line end that asctime()
// adds.
constexpr std::size_t kAsctimeLength = 24;

// Environment of a process in the sandbox: a fixed PATH and HOME, the sanitizer settings.
std::vector<std::string> sandboxEnvironment(char const* sPath) {
    // The list is built from nothing, so variables of the caller's environment other than the
    // three below do not reach the child.
    std::vector<std::string> env = {std::string("PATH=") + sPath, "HOME=/root"};
    for (char const* sName : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (char const* sValue = getenv(sName))
            env.push_back(std::string(sName) + "=" + sValue);
    }
    return env;
}

// Runs argv in the sandbox with the given files as standard streams; returns the exit status, or
// -1. Refuses to run anything outside a sandbox host.
int spawnInSandbox(std::vector<std::string> argv, std::vector<std::string> env, char const* sStdin,
                   char const* sStdout, char const* sStderr) {
    std::string sError;
    pid_t pid = startInSandbox(argv, std::move(env), {sStdin, sStdout, sStderr, false}, &sError);
    // A filled sError means that the start was refused, which fails the test. A negative pid
    // without it is an ordinary failure to start and yields only -1.
    if (!sError.empty()) {
        ADD_FAILURE() << "refusing to run outside the sandbox host: " << sError;
        return -1;
    }
    int iWait = 0;
    if (pid < 0 || waitpid(pid, &iWait, 0) != pid)
        return -1;
    if (WIFSIGNALED(iWait)) // the -1 alone would not tell who ended it
        (void)fprintf(stderr, "%s: ended by signal %d (%s)\n", argv[0].c_str(), WTERMSIG(iWait),
                      strsignal(WTERMSIG(iWait)));
    return WIFEXITED(iWait) ? WEXITSTATUS(iWait) : -1;
}

} // namespace

void SandboxHost::SetUp() {
    if (geteuid() != 0)
        GTEST_SKIP() << "the sandbox host needs root (mount and network namespaces)";
    std::string sError;
    ASSERT_TRUE(enterSandbox(VLX_BUILD_DIR, &sError)) << sError;
}

void ClientHost::SetUp() {
    SandboxHost::SetUp();
    // A skip or a failed assertion returns only from the base SetUp(), so control still arrives
    // here. Without this check the package would be installed with no sandbox entered.
    if (IsSkipped() || HasFatalFailure())
        return;
    installClientPackage();
    enableLogging();
}

// Every process still running in the sandbox ends with its init.
void SandboxHost::TearDown() {
    // The mask is read before leaveSandbox(), since the init ends with the sandbox. A SIGTERM,
    // signal 15, sets bit 14 and shows as 16384.
    EXPECT_EQ(sandboxInitSignals(), 0u) << "a process of the sandbox signalled its pid 1, the init "
                                           "(bit n-1 of the mask stands for signal n)";
    std::string sError;
    EXPECT_TRUE(leaveSandbox(&sError)) << sError;
}

RunResult SandboxHost::run(std::vector<std::string> const& words, std::string const& sInput,
                           std::vector<std::string> const& extraEnv) {
    return runBuildProgram("vlxutillnx", words, sInput, extraEnv);
}

RunResult SandboxHost::runBuildProgram(std::string const& sName,
                                       std::vector<std::string> const& words,
                                       std::string const& sInput,
                                       std::vector<std::string> const& extraEnv) {
    std::vector<std::string> argv = {std::string(kSandboxBuildDir) + "/" + sName};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(argv, sInput, extraEnv);
}

RunResult SandboxHost::runProgram(std::vector<std::string> const& argv, std::string const& sInput,
                                  std::vector<std::string> const& extraEnv) {
    std::string sError;
    // This check comes before writeFile(), whose fatal assertion would return only from
    // writeFile() and let the run go on. The caller gets a result with status -1.
    if (!insideSandbox(&sError)) {
        ADD_FAILURE() << "refusing to run outside the sandbox host: " << sError;
        return {};
    }
    // With files in place of pipes, the child meets the end of its input after sInput, and large
    // output cannot block it while the test waits.
    writeFile(kStdinFile, sInput);
    std::vector<std::string> env = sandboxEnvironment(kSandboxPath);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    RunResult result;
    result.iStatus = spawnInSandbox(argv, env, kStdinFile, kStdoutFile, kStderrFile);
    result.sOut = readFile(kStdoutFile);
    result.sErr = readFile(kStderrFile);
    return result;
}

// Standard output is dropped, so a command whose output matters has to redirect it to a file.
// Error output stays in shell.err for failure messages.
int SandboxHost::shell(std::string const& sCommand) {
    return spawnInSandbox({"/bin/sh", "-c", sCommand}, sandboxEnvironment(kPlainPath), "/dev/null",
                          "/dev/null", "/run/vlxsandbox/shell.err");
}

int SandboxHost::shellWithFakes(std::string const& sCommand) {
    // The call log is saved here and written back after the command, which drops the calls noted
    // in between. hostCalls() then shows only those of the run under test.
    std::string sCalls = readFile(kSandboxCallLog);
    int iStatus = spawnInSandbox({"/bin/sh", "-c", sCommand}, sandboxEnvironment(kSandboxPath),
                                 "/dev/null", "/dev/null", "/run/vlxsandbox/shell.err");
    writeFile(kSandboxCallLog, sCalls);
    return iStatus;
}

void SandboxHost::installFakeSystemctl() {
    std::string sFake = readFile(std::string(kSandboxBuildDir) + "/hosttools/systemctl");
    // readFile() gives an empty string for a missing file, so this also catches a fake that was
    // not built.
    ASSERT_FALSE(sFake.empty());
    writeFile("/usr/bin/systemctl", sFake, 0755);
}

pid_t SandboxHost::startProcess(std::string const& sCommandLine) {
    // Returns once the child has executed: only then does ps show its command line.
    std::string sError;
    // The first word is only the name shown by ps, while the program executed is the /bin/sleep
    // given at the end. "vlxcad dm1" thus appears as "vlxcad dm1 120".
    pid_t iPid =
        startInSandbox({sCommandLine, "120"}, {"PATH=/usr/bin:/bin"},
                       {"/dev/null", "/dev/null", "/dev/null", false, "/bin/sleep"}, &sError);
    if (!sError.empty())
        ADD_FAILURE() << "refusing to start a process outside the sandbox host: " << sError;
    else
        EXPECT_GT(iPid, 0) << strerror(errno);
    return iPid;
}

void SandboxHost::installClientPackage(std::string const& sPrefix) {
    installPackage(VLX_TESTPKG_RPM, "--prefix " + sPrefix);
}

void SandboxHost::installPackage(std::string const& sHostRpm, std::string const& sOptions) {
    // rpm reads this file at each start, so later rpm calls in the sandbox use the same database.
    writeFile("/etc/rpm/macros", "%_dbpath /var/lib/rpm\n");
    std::string sRpm = sandboxBuildPath(sHostRpm);
    // The shell splits sOptions into words, which "--prefix /opt/x" needs. For the same reason the
    // package path must not contain blanks.
    ASSERT_EQ(shell("rpm -i --nodeps " + sOptions + " " + sRpm), 0)
        << readFile("/run/vlxsandbox/shell.err");
}

void SandboxHost::writeLogConfig(std::string const& sContent) {
    writeFile(kLogConfig, sContent);
}

std::vector<std::string> SandboxHost::logMessages(std::string const& sPath) {
    std::vector<std::string> messages;
    // The prefix is 24 bytes of time and 3 of " - ", so the message starts at offset 27. The
    // length test keeps substr() from throwing on shorter lines. A continuation line of 27 bytes
    // or more loses its first 27 bytes all the same.
    for (std::string const& sLine : splitLines(readFile(sPath))) {
        // A message may carry a line end of its own text: the rest of it is a line without time.
        messages.push_back(sLine.size() >= kAsctimeLength + 3 ? sLine.substr(kAsctimeLength + 3)
                                                              : sLine);
    }
    return messages;
}

bool SandboxHost::logged(std::string const& sMessage) {
    std::vector<std::string> log = logMessages();
    return std::find(log.begin(), log.end(), sMessage) != log.end();
}

std::vector<std::string> SandboxHost::hostCalls() {
    return splitLines(readFile(kSandboxCallLog));
}

std::string sandboxBuildPath(std::string const& sHostPath) {
    std::string sBuild = VLX_BUILD_DIR;
    // Only the length of the build directory is cut off, without a comparison. The path has to
    // begin with that directory, and a shorter one makes substr() throw.
    return std::string(kSandboxBuildDir) + sHostPath.substr(sBuild.size());
}

void writeFile(std::string const& sPath, std::string const& sContent, mode_t iMode) {
    std::string sError;
    ASSERT_TRUE(insideSandbox(&sError)) << "refusing to write " << sPath << ": " << sError;
    std::error_code ec;
    // An error is not reported here; it shows when the file cannot be opened below.
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path(), ec);
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sContent;
    // Closing flushes the buffer, so the check after it also catches a write that fails only then.
    out.close();
    ASSERT_TRUE(out) << "cannot write " << sPath;
    // The mode is set explicitly because the umask narrows that of a new file and an existing file
    // keeps its old one.
    ASSERT_EQ(chmod(sPath.c_str(), iMode), 0) << sPath << ": " << strerror(errno);
}

// A file that is missing or cannot be read gives an empty string, the same as an empty file.
std::string readFile(std::string const& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool fileExists(std::string const& sPath) {
    struct stat st;
    // lstat() does not follow links, so a symbolic link counts as existing even when its target is
    // missing.
    return lstat(sPath.c_str(), &st) == 0;
}

mode_t fileMode(std::string const& sPath) {
    struct stat st;
    // The failure value has bits outside 07777, so it never equals the mode of a real file.
    return stat(sPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

// The last line end adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". Empty text gives no lines, and a carriage return stays in its line.
std::vector<std::string> splitLines(std::string const& sText) {
    std::vector<std::string> lines;
    std::istringstream in(sText);
    for (std::string sLine; std::getline(in, sLine);)
        lines.push_back(sLine);
    return lines;
}
