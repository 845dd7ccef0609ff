// Test fixture: every case gets a fresh sandbox host and runs the real utility there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/types.h>
#include <vector>

struct RunResult {
    std::string sOut;
    std::string sErr;
    int iStatus = -1; // exit status; -1 when the process did not exit normally
};

class SandboxHost : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the utility with the words behind its name, the given standard input and, besides
    // PATH and HOME, the given environment variables ("NAME=value").
    RunResult run(std::vector<std::string> const& words, std::string const& sInput = "",
                  std::vector<std::string> const& extraEnv = {});
    // Runs a program of the build directory (the utility's neighbours: tools, test drivers) in
    // the sandbox like run() does.
    RunResult runBuildProgram(std::string const& sName, std::vector<std::string> const& words,
                              std::string const& sInput = "",
                              std::vector<std::string> const& extraEnv = {});
    // Runs a program of the sandbox host (argv[0] an absolute path) the way run() runs the
    // utility; for a tool, or a copy of the utility that a package installed.
    RunResult runProgram(std::vector<std::string> const& argv, std::string const& sInput = "",
                         std::vector<std::string> const& extraEnv = {});
    // Runs a shell command line in the sandbox (test preparation); returns its exit status.
    int shell(std::string const& sCommand);
    // The same with the fake host tools first on PATH, to bring them into a state; the calls
    // are not noted in the call log.
    int shellWithFakes(std::string const& sCommand);
    // Writes the fake systemctl over /usr/bin/systemctl (and so /bin/systemctl) of the sandbox,
    // for command lines that name the tool by its path.
    void installFakeSystemctl();

    // Starts a sleeping process in the sandbox whose ps -ef command reads "<sCommandLine> 120",
    // in a process group of its own. Returns its pid as this process knows it (the sandbox's
    // processes see sandboxPid() of it). Processes still running at the end of the case end with
    // the sandbox.
    pid_t startProcess(std::string const& sCommandLine);

    // Installs the backup client test package into the sandbox's rpm database.
    void installClientPackage(std::string const& sPrefix = "/opt/x");
    // Installs a package file of the build directory into the sandbox's rpm database.
    void installPackage(std::string const& sHostRpm, std::string const& sOptions = "");
    // Writes the utility configuration file of the client directory under /opt/x.
    void writeLogConfig(std::string const& sContent);
    void enableLogging() { writeLogConfig("LOGGING true\nLOGFILE /tmp/vlxutillnx.txt\n"); }

    // Lines of the diagnostic log without their time stamps ("<asctime> - ").
    std::vector<std::string> logMessages(std::string const& sPath = "/tmp/vlxutillnx.txt");
    // True when the diagnostic log holds the message (without its time stamp) as a line.
    bool logged(std::string const& sMessage);
    // Host tool calls noted by the spies and fakes, one line per call.
    std::vector<std::string> hostCalls();
};

// A sandbox host with the backup client installed under /opt/x and the diagnostic log on.
class ClientHost : public SandboxHost {
  protected:
    void SetUp() override;
};

inline constexpr char kClientDir[] = "/opt/x/client/ba/bin";
inline constexpr char kLogConfig[] = "/opt/x/client/ba/bin/vlxutillnx.conf";

// The path inside the sandbox of a file of the build directory.
std::string sandboxBuildPath(std::string const& sHostPath);

// Host file helpers; all paths are inside the sandbox.
void writeFile(std::string const& sPath, std::string const& sContent, mode_t iMode = 0644);
std::string readFile(std::string const& sPath);
bool fileExists(std::string const& sPath);
mode_t fileMode(std::string const& sPath);
std::vector<std::string> splitLines(std::string const& sText);

// The help text, byte for byte, as callers see it.
extern char const kHelpText[];
