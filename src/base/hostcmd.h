// Host tools: the one place that starts other programs.
//
// Every command line runs through /bin/sh -c with a fixed environment, whatever the caller's:
// PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin and LC_ALL=C (the text parsed
// never depends on the caller's language), nothing else. The child keeps only its standard streams
// (and its pipe): no descriptor of ours or of our caller, such as the options-file lock, outlives
// us in a daemon that a service start leaves running.
#pragma once

#include <cstdio>
#include <memory>
#include <sys/types.h>

// Closes a command's output pipe and waits for the command.
struct PipeCloser {
    pid_t iPid = -1;
    void operator()(FILE* pPipe) const;
};
using HostPipe = std::unique_ptr<FILE, PipeCloser>;

struct FileCloser {
    void operator()(FILE* pFile) const { (void)fclose(pFile); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Starts sCommand with its standard output readable; empty (errno set) when it cannot start.
HostPipe openHostPipe(char const* sCommand);

// Closes the pipe, waits for the command and returns its wait status (-1 when that fails).
int closeHostPipe(HostPipe pPipe);

// Runs sCommand with the utility's standard streams, after flushing what the utility printed so
// far; returns the command's wait status, or -1 (errno set) when it could not be started. A shell
// that cannot be executed ends with status 127, as with system().
int runHostCommand(char const* sCommand);
