// vlxsandbox: runs a command inside a fresh sandbox host.
//
//   vlxsandbox COMMAND [ARGS...]
//
// The command runs as root with the host tools of the build first on PATH, the build directory at
// /run/vlxsandbox/build, and HOME=/root, in the sandbox's PID namespace (as pid 2, beside its
// init) and in a process group of its own, which is the terminal's foreground group when
// vlxsandbox had it. Nothing it writes and no process it leaves outlives it. The exit status is
// the command's, or 128 plus the signal that ended it.
#include "sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Hands the terminal's foreground to the process group iGroup when the caller holds it.
void giveTerminal(bool bTerminal, pid_t iGroup) {
    if (!bTerminal)
        return;
    // SIGTTOU would stop a background group that sets the foreground.
    void (*pPrevious)(int) = signal(SIGTTOU, SIG_IGN);
    (void)tcsetpgrp(STDIN_FILENO, iGroup);
    (void)signal(SIGTTOU, pPrevious);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        (void)fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    std::string sError;
    if (!enterSandbox(VLX_BUILD_DIR, &sError)) {
        (void)fprintf(stderr, "vlxsandbox: %s\n", sError.c_str());
        (void)leaveSandbox(&sError);
        return 1;
    }
    char const* sTerm = getenv("TERM");
    std::string sTermVar = std::string("TERM=") + (sTerm ? sTerm : "dumb");
    std::string sPathVar = std::string("PATH=") + kSandboxPath;
    std::string sBuildVar = std::string("VLX_BUILD=") + kSandboxBuildDir;
    char* pEnv[] = {sPathVar.data(), const_cast<char*>("HOME=/root"), sTermVar.data(),
                    sBuildVar.data(), nullptr};
    bool const bTerminal = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
    // The command's own process group: a kill(0, ...) in it reaches no process outside.
    pid_t iPid = fork();
    if (iPid == 0) {
        (void)setpgid(0, 0);
        giveTerminal(bTerminal, getpid());
        execvpe(argv[1], argv + 1, pEnv);
        perror("vlxsandbox: exec");
        _exit(127);
    }
    int iWait = 0;
    if (iPid > 0) {
        (void)setpgid(iPid, iPid);
        giveTerminal(bTerminal, iPid);
        for (;;) {
            pid_t iDone = waitpid(iPid, &iWait, WUNTRACED);
            if (iDone < 0 && errno == EINTR)
                continue;
            if (iDone != iPid || !WIFSTOPPED(iWait))
                break;
            // Stopped from the terminal: stop too, and go on with it when continued.
            giveTerminal(bTerminal, getpgrp());
            (void)raise(SIGTSTP);
            giveTerminal(bTerminal, iPid);
            (void)kill(-iPid, SIGCONT);
        }
        giveTerminal(bTerminal, getpgrp());
    } else {
        perror("vlxsandbox: fork");
    }
    if (!leaveSandbox(&sError))
        (void)fprintf(stderr, "vlxsandbox: %s\n", sError.c_str());
    if (iPid < 0)
        return 1;
    return WIFEXITED(iWait) ? WEXITSTATUS(iWait) : 128 + WTERMSIG(iWait);
}
