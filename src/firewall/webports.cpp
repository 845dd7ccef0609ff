/*
 * Scans the properties file line by line and copies the port values into the caller's two buffers.
 * A key that is absent leaves its buffer untouched and the result still true, so the caller must
 * initialise both; when a key occurs twice, the later line wins.
 */
#include "firewall/webports.h"

#include "base/hostcmd.h"
#include "base/safefile.h"
#include "install/installmap.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kPathSize = 256;
constexpr std::size_t kLineSize = 4096;

} // namespace

bool readWebPorts(char* sHttp, char* sHttps, std::size_t iSize) {
    char sPath[kPathSize];
    if (!composeInstallPath(sPath, sizeof sPath, InstallDir::kWebProfile, kBootstrapName))
        return false;
    // Read without waiting on a FIFO and only when it is a regular file (a device never ends).
    FilePtr pFile(streamOf(openForReading(sPath), "re"));
    if (!pFile)
        return false;
    char sLine[kLineSize];
    while (fgets(sLine, sizeof sLine, pFile.get()) != nullptr) {
        sLine[strcspn(sLine, "\n")] = '\0';
        applyWebPortLine(sLine, sHttp, sHttps, iSize);
    }
    return true;
}

void applyWebPortLine(char const* sLine, char* sHttp, char* sHttps, std::size_t iSize) {
    char* sValue = nullptr;
    // The two keys cannot be confused, since "https" has an "s" where this one needs a dot.
    // "wsProfile.http.port=9080" puts "9080" into sHttp.
    if (strstr(sLine, "wsProfile.http.port") != nullptr)
        sValue = sHttp;
    else if (strstr(sLine, "wsProfile.https.port") != nullptr)
        sValue = sHttps;
    char const* sEquals = strrchr(sLine, '=');
    if (sValue != nullptr && sEquals != nullptr)
        (void)snprintf(sValue, iSize, "%s", sEquals + 1);
}
