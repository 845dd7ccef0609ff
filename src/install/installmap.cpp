/*
 * Builds paths below the installation root by joining the root from getBRBaseLocation, a fixed
 * suffix for the chosen directory and an optional file name.
 */
#include "install/installmap.h"

#include "base/textformat.h"
#include "install/discovery.h"

namespace {

// A macro, because adjacent literals join at compile time and constexpr arrays do not.
#define VLX_WEB_PROFILE "/tovrex/common/webserver/usr/servers/wsProfile"
constexpr char kClientDir[] = "/client/ba/bin";
constexpr char kWebProfileDir[] = VLX_WEB_PROFILE;
constexpr char kFrGuiDir[] = VLX_WEB_PROFILE "/frGUI";
constexpr char kFrApiWarDir[] = VLX_WEB_PROFILE "/apps/FR_API.war";
constexpr char kFrapiFilesDir[] = VLX_WEB_PROFILE "/resources/frapifiles";
#undef VLX_WEB_PROFILE

} // namespace

char const* installDirSuffix(InstallDir eDir) {
    switch (eDir) {
    case InstallDir::kClient:
        return kClientDir;
    case InstallDir::kWebProfile:
        return kWebProfileDir;
    case InstallDir::kFrGui:
        return kFrGuiDir;
    case InstallDir::kFrApiWar:
        return kFrApiWarDir;
    case InstallDir::kFrapiFiles:
        return kFrapiFilesDir;
    }
    // Reached only by a value without a case; a new enumerator left out above would silently get
    // the client directory.
    return kClientDir;
}

bool composeInstallPath(char* sBuf, std::size_t iSize, InstallDir eDir, char const* sName) {
    char const* sRoot = getBRBaseLocation();
    bool bFits = sRoot != nullptr &&
                 (sName == nullptr || sName[0] == '\0'
                      ? formatText(sBuf, iSize, "%s%s", sRoot, installDirSuffix(eDir))
                      : formatText(sBuf, iSize, "%s%s/%s", sRoot, installDirSuffix(eDir), sName));
    // Empties the buffer on failure; a size of 0 has no byte to write.
    if (!bFits && iSize > 0)
        sBuf[0] = '\0';
    return bFits;
}
