#include "options/portprobe.h"

#include "base/hostcmd.h"
#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"
#include "options/linereader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t kPathSize = 1024;
constexpr std::size_t kCandidateSize = 16;
constexpr long kMaxPort = 65535;
constexpr char kSearchLabel[] = "checkPortUsed";

// Binds and closes; iPort is within 0..65535.
int probePort(int iPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log("Error: Could not open socket - port %d - %s\n", iPort, strerror(errno));
        return 0;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(iPort));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    int iResult = 0;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
        Log("Success: Port %d is available\n", iPort);
        iResult = 1;
    } else if (errno == EADDRINUSE) {
        Log("The port %d is not available. Already bound to another process.\n", iPort);
    } else {
        int iErr = errno;
        Log("Could not bind to port %d (%d) %s\n", iPort, iErr, strerror(iErr));
    }
    if (close(fd) != 0)
        Log("Error: Did not close: %s\n", strerror(errno));
    return iResult;
}

int searchFailed() {
    printResult(kSearchLabel, 0);
    return 0;
}

// One pass over the file for the candidate: every line that mentions it moves the candidate on
// by one and starts the reading again. The whole line counts, also past a NUL byte in it. Returns
// whether any line mentioned a candidate; false also when the candidate can grow no further.
bool skipMentionedPorts(FILE* pFile, int* pCandidate, char* sText, std::size_t iSize) {
    bool bHit = false;
    OptionsLine line;
    rewind(pFile);
    (void)snprintf(sText, iSize, "%d", *pCandidate);
    while (readOptionsLine(pFile, &line)) {
        if (memmem(line.sText, line.iLength, sText, strlen(sText)) == nullptr)
            continue;
        if (*pCandidate == INT_MAX)
            return false;
        ++*pCandidate;
        (void)snprintf(sText, iSize, "%d", *pCandidate);
        rewind(pFile);
        bHit = true;
    }
    return bHit;
}

} // namespace

int checkPortUsed(long iPortNum) {
    if (iPortNum < 0 || iPortNum > kMaxPort) {
        Log("Error: Port %ld is outside 0 to %ld - not probed - %s\n", iPortNum, kMaxPort,
            strerror(EINVAL));
        return 0;
    }
    return probePort(static_cast<int>(iPortNum));
}

int checkPort(char const* sPortNum) {
    return checkPortUsed(strtol(sPortNum, nullptr, 10));
}

int checkPortUsed(char const* sDirectory, char const* sStartPort) {
    long iStart = strtol(sStartPort, nullptr, 10);
    if (iStart < INT_MIN || iStart > INT_MAX)
        iStart = iStart < 0 ? INT_MIN : INT_MAX; // beyond any port: the first probe refuses it
    int iCandidate = static_cast<int>(iStart);
    char sPath[kPathSize];
    if (!formatText(sPath, sizeof sPath, "%s/vlx.sys", sDirectory))
        return searchFailed(); // a cut path would name another file
    OptionsStream options = bufferOptionsStream(FilePtr(streamOf(openForReading(sPath), "re")));
    if (!options.pFile)
        return searchFailed();
    char sText[kCandidateSize];
    while (skipMentionedPorts(options.pFile.get(), &iCandidate, sText, sizeof sText)) {
        if (checkPort(sText) == 1) {
            (void)printf("Success %s\n", sText);
            return 1;
        }
        if (iCandidate == INT_MAX)
            break;
        ++iCandidate;
    }
    return searchFailed();
}
