// Host command lines run through the shell.
//
// Every tool whose output is read runs in the C locale, so the text parsed never depends on the
// caller's language settings.
#pragma once

#include <cstdio>
#include <memory>

struct PipeCloser {
    void operator()(FILE* pPipe) const { (void)pclose(pPipe); }
};
using HostPipe = std::unique_ptr<FILE, PipeCloser>;

struct FileCloser {
    void operator()(FILE* pFile) const { (void)fclose(pFile); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Starts sCommand through /bin/sh with its standard output readable; empty when it cannot start.
HostPipe openHostPipe(char const* sCommand);

// Closes the pipe, waits for the command and returns its wait status (-1 when that fails).
int closeHostPipe(HostPipe pPipe);

// Runs sCommand through /bin/sh with the utility's standard streams, after flushing what the
// utility printed so far; returns system()'s result (-1 when the command could not be run).
int runHostCommand(char const* sCommand);
