#include "firewall/webports.h"

#include <cstdio>
#include <cstring>

void applyWebPortLine(char const* sLine, char* sHttp, char* sHttps, std::size_t iSize) {
    char* sValue = nullptr;
    if (strstr(sLine, "wsProfile.http.port") != nullptr)
        sValue = sHttp;
    else if (strstr(sLine, "wsProfile.https.port") != nullptr)
        sValue = sHttps;
    char const* sEquals = strrchr(sLine, '=');
    if (sValue != nullptr && sEquals != nullptr)
        (void)snprintf(sValue, iSize, "%s", sEquals + 1);
}
