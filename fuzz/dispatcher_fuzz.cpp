// Fuzzes the dispatcher's reading of the command line and of the arguments on standard input.
// Every handler is a stub (dispatcher_stubs.cpp) that only notes its call: nothing reaches a file
// or a shell.
#include "cli/dispatcher.h"
#include "dispatcher_stubs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void require(bool bHolds) {
    if (!bHolds)
        abort();
}

// Every command word of the table, exactly as callers spell it.
bool isCommandWord(std::string const& sWord) {
    static char const* const kWords[] = {
        "getBRVersion",  "getBRLocation",     "setupFirewall",
        "cleanupDmAll",  "createFRLogConfig", "getDmNodeList",
        "setupSudoer",   "setLogOn",          "setLogOff",
        "help",          "validateUser",      "createSysFile",
        "copyFile",      "serviceSetup",      "serviceCommand",
        "serviceStart",  "serviceStop",       "serviceRemove",
        "serviceEnable", "serviceDisable",    "serviceStatus",
        "checkPort",     "createDbPath",      "cleanupDmFiles",
        "checkit",       "cadFirewallSetup",  "checkPortUsed",
        "cleanupDm",     "getHttpPort",       "removeNodeFromSysFile"};
    for (char const* sKnown : kWords) {
        if (sWord == sKnown)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* pData, std::size_t iSize) {
    // Before the first NUL byte: the words behind the program name, separated by 0x01 bytes;
    // after it: standard input.
    std::string const sInput(reinterpret_cast<char const*>(pData), iSize);
    std::size_t iSplit = sInput.find('\0');
    std::string const sLine = sInput.substr(0, iSplit);
    std::string const sStdin = iSplit == std::string::npos ? "" : sInput.substr(iSplit + 1);
    std::vector<std::string> words = {"vlxutillnx"};
    for (std::size_t iPos = 0; iPos <= sLine.size() && words.size() < 5;) {
        std::size_t iEnd = sLine.find('\x01', iPos);
        words.push_back(sLine.substr(iPos, iEnd == std::string::npos ? iEnd : iEnd - iPos));
        iPos = iEnd == std::string::npos ? sLine.size() + 1 : iEnd + 1;
    }
    if (sLine.empty())
        words.resize(1);
    std::vector<char*> argv;
    for (std::string& sWord : words)
        argv.push_back(sWord.data());
    argv.push_back(nullptr);

    FILE* pIn = fmemopen(const_cast<char*>(sStdin.data()), sStdin.size(), "r");
    char* pOut = nullptr;
    std::size_t iOutLen = 0;
    FILE* pOutStream = open_memstream(&pOut, &iOutLen);
    if (sStdin.empty() || pIn == nullptr) {
        if (pIn != nullptr)
            fclose(pIn);
        pIn = fopen("/dev/null", "r");
    }
    FILE* pSavedIn = stdin;
    FILE* pSavedOut = stdout;
    stdin = pIn;
    stdout = pOutStream;
    resetHandlerCalls();
    int iStatus = dispatch(static_cast<int>(argv.size() - 1), argv.data());
    stdin = pSavedIn;
    stdout = pSavedOut;
    fclose(pIn);
    fclose(pOutStream);

    require(iStatus == 0 || iStatus == 1 || iStatus == 2);
    HandlerCall const& call = lastHandlerCall();
    require(call.iCalls <= 1);                 // one command per process
    require(iStatus != 2 || call.iCalls == 0); // a usage error runs nothing
    if (iStatus != 2) {
        require(words.size() == 2 || words.size() == 3);
        require(isCommandWord(words[1])); // the exact word, case and all
        require(call.iCalls == 1 || words[1] == "help");
    }
    if (call.iCalls == 1) {
        for (std::string const& sArg : call.args) {
            require(sArg.size() <= 1023);
            require(sArg.find_first_of(" \t\n\v\f\r") == std::string::npos);
        }
    }
    free(pOut);
    return 0;
}
