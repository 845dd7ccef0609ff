/*
 * Tells host kinds apart by probing marker paths with stat, where any failure, even a dangling
 * link, means no.
 */
#include "base/hostkind.h"

#include <sys/stat.h>

namespace {

bool pathExists(char const* sPath) {
    struct stat st;
    return stat(sPath, &st) == 0;
}

} // namespace

bool isSystemdHost() {
    return pathExists("/etc/systemd");
}
bool isRedHatHost() {
    return pathExists("/etc/redhat-release");
}
bool isSuseHost() {
    return pathExists("/etc/SuSE-release");
}
