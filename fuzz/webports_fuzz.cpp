// Fuzzes the reading of the web server's ports from bootstrap.properties lines.
#include "firewall/webports.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* pData, std::size_t iSize) {
    std::string const sInput(reinterpret_cast<char const*>(pData), iSize);
    char sHttp[32 + 4] = "";
    char sHttps[32 + 4] = "";
    memset(sHttp + 32, 'Z', 4);
    memset(sHttps + 32, 'Z', 4);
    std::size_t iPos = 0;
    while (iPos < sInput.size()) {
        std::size_t iLen = sInput.find('\n', iPos);
        iLen = (iLen == std::string::npos ? sInput.size() : iLen + 1) - iPos;
        if (iLen > 4095)
            iLen = 4095; // the 4096-byte line reader
        std::string sLine = sInput.substr(iPos, iLen).c_str();
        sLine = sLine.substr(0, sLine.find('\n'));
        applyWebPortLine(sLine.c_str(), sHttp, sHttps, 32);
        if (strnlen(sHttp, 32) > 31 || strnlen(sHttps, 32) > 31)
            abort(); // a value holds at most 31 bytes
        if (memcmp(sHttp + 32, "ZZZZ", 4) != 0 || memcmp(sHttps + 32, "ZZZZ", 4) != 0)
            abort(); // never past the value buffers
        iPos += iLen;
    }
    return 0;
}
