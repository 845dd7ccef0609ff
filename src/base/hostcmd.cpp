#include "base/hostcmd.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

char const* const kChildEnvironment[] = {
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "LC_ALL=C",
    nullptr,
};
constexpr int kExecFailed = 127; // the status system() gives when the shell cannot run

// In the child: every descriptor above the standard streams goes.
void closeInheritedDescriptors() {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    long iMax = sysconf(_SC_OPEN_MAX);
    if (iMax < 0 || iMax > INT_MAX)
        iMax = 65536;
    for (int fd = 3; fd < iMax; ++fd)
        (void)close(fd);
}

// Forks /bin/sh -c sCommand; with fdOutput >= 0 that descriptor becomes its standard output.
// Returns the child's pid, or -1 with errno set.
pid_t startShell(char const* sCommand, int fdOutput) {
    (void)fflush(stdout); // what the tool prints follows what the utility printed before
    pid_t iPid = fork();
    if (iPid != 0)
        return iPid;
    if (fdOutput >= 0 && fdOutput != STDOUT_FILENO && dup2(fdOutput, STDOUT_FILENO) < 0)
        _exit(kExecFailed);
    closeInheritedDescriptors();
    char const* const argv[] = {"sh", "-c", sCommand, nullptr};
    execve("/bin/sh", const_cast<char* const*>(argv), const_cast<char* const*>(kChildEnvironment));
    _exit(kExecFailed);
}

int waitForChild(pid_t iPid) {
    int iStatus = 0;
    while (waitpid(iPid, &iStatus, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return iStatus;
}

} // namespace

void PipeCloser::operator()(FILE* pPipe) const {
    (void)fclose(pPipe);
    if (iPid > 0)
        (void)waitForChild(iPid);
}

HostPipe openHostPipe(char const* sCommand) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return HostPipe();
    pid_t iPid = startShell(sCommand, fds[1]);
    int iSavedErrno = errno;
    (void)close(fds[1]);
    if (iPid < 0) {
        (void)close(fds[0]);
        errno = iSavedErrno;
        return HostPipe();
    }
    FILE* pRead = fdopen(fds[0], "r");
    if (pRead == nullptr) {
        iSavedErrno = errno;
        (void)close(fds[0]);
        (void)waitForChild(iPid);
        errno = iSavedErrno;
        return HostPipe();
    }
    return HostPipe(pRead, PipeCloser{iPid});
}

int closeHostPipe(HostPipe pPipe) {
    if (!pPipe)
        return -1;
    pid_t iPid = pPipe.get_deleter().iPid;
    (void)fclose(pPipe.release());
    return waitForChild(iPid);
}

int runHostCommand(char const* sCommand) {
    pid_t iPid = startShell(sCommand, -1);
    return iPid < 0 ? -1 : waitForChild(iPid);
}
