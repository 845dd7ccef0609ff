// Fuzzes the grammar of the utility configuration file's LOGGING and LOGFILE lines.
#include "install/logconfig.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* pData, std::size_t iSize) {
    std::string const sInput(reinterpret_cast<char const*>(pData), iSize);
    _logData data = {false, ""};
    std::size_t iPos = 0;
    while (iPos < sInput.size()) {
        std::size_t iLen = sInput.find('\n', iPos);
        iLen = (iLen == std::string::npos ? sInput.size() : iLen + 1) - iPos;
        if (iLen > 255)
            iLen = 255; // the 256-byte line reader
        std::string const sLine = sInput.substr(iPos, iLen).c_str();
        bool bWasEnabled = data.bEnabled;
        std::string const sPathBefore = data.sLogPath;
        applyLogConfigLine(&data, sLine.c_str());
        std::size_t iPathLen = strnlen(data.sLogPath, sizeof data.sLogPath);
        if (iPathLen >= sizeof data.sLogPath)
            abort(); // the path is always terminated
        if (iPathLen > 0 && (data.sLogPath[0] != '/' || memchr(data.sLogPath, '\n', iPathLen)))
            abort(); // a path starts at a '/' and holds no line end
        if (sPathBefore != data.sLogPath && !data.bEnabled)
            abort(); // the path changes only while logging is on
        if (data.bEnabled && !bWasEnabled && strstr(sLine.c_str(), "true") == nullptr &&
            strstr(sLine.c_str(), "TRUE") == nullptr)
            abort();
        iPos += iLen;
    }
    return 0;
}
