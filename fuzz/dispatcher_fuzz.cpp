// Fuzzes the dispatcher's reading of the command line and of the arguments on standard input.
// It dispatches over a copy of the command table whose handlers only note their call: nothing
// reaches a file or a shell.
#include "cli/commands.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct HandlerCall {
    int iCalls = 0;
    std::vector<std::string> args;
};
HandlerCall g_call;

int noteCall(char const* const* pArgs) {
    ++g_call.iCalls;
    g_call.args.assign(pArgs, pArgs + kMaxArgs);
    return 1;
}

// The real table's rows, each with the stub as handler.
std::vector<CommandRow> const& stubTable() {
    static std::vector<CommandRow> const rows = [] {
        std::vector<CommandRow> copy(commandTable().begin(), commandTable().end());
        for (CommandRow& row : copy)
            row.pHandler = noteCall;
        return copy;
    }();
    return rows;
}

void require(bool bHolds) {
    if (!bHolds)
        abort();
}

// The exact word of a row, case and all.
bool isCommandWord(std::string const& sWord) {
    for (CommandRow const& row : commandTable()) {
        if (sWord == row.sWord)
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
    g_call = HandlerCall();
    int iStatus = dispatch(static_cast<int>(argv.size() - 1), argv.data(), stubTable());
    stdin = pSavedIn;
    stdout = pSavedOut;
    fclose(pIn);
    fclose(pOutStream);

    require(iStatus == 0 || iStatus == 1 || iStatus == 2);
    HandlerCall const& call = g_call;
    require(call.iCalls <= 1);                 // one command per process
    require(iStatus != 2 || call.iCalls == 0); // a usage error runs nothing
    if (iStatus != 2) {
        require(words.size() == 2 || words.size() == 3);
        require(isCommandWord(words[1])); // the exact word, case and all
        require(call.iCalls == 1);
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
