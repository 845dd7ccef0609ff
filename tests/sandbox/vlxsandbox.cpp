// vlxsandbox: runs a command inside a fresh sandbox host.
//
//   vlxsandbox COMMAND [ARGS...]
//
// The command runs as root with the host tools of the build first on PATH, the build directory at
// /run/vlxsandbox/build, and HOME=/root. Nothing it writes outlives it.
#include "sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        (void)fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    std::string sError;
    if (!enterSandbox(VLX_BUILD_DIR, &sError)) {
        (void)fprintf(stderr, "vlxsandbox: %s\n", sError.c_str());
        return 1;
    }
    char const* sTerm = getenv("TERM");
    std::string sTermVar = std::string("TERM=") + (sTerm ? sTerm : "dumb");
    std::string sPathVar = std::string("PATH=") + kSandboxPath;
    std::string sBuildVar = std::string("VLX_BUILD=") + kSandboxBuildDir;
    char* pEnv[] = {sPathVar.data(), const_cast<char*>("HOME=/root"), sTermVar.data(),
                    sBuildVar.data(), nullptr};
    execvpe(argv[1], argv + 1, pEnv);
    perror("vlxsandbox: exec");
    return 127;
}
