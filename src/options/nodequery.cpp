#include "options/nodequery.h"

#include "base/hostcmd.h"
#include "base/log.h"
#include "base/discovery.h"
#include "options/scanner.h"

#include <cstdio>

namespace {

constexpr std::size_t kLineSize = 256;
constexpr std::size_t kNodeNameSize = 1024;
constexpr std::size_t kPortSize = 32;
constexpr char kHttpPortLabel[] = "getHttpPort ";

int httpPortFailed() {
    printResult(kHttpPortLabel, 0);
    return 0;
}

} // namespace

int getDmNodeList() {
    FilePtr pFile = openClientOptionsFile();
    int iHeaders = 0;
    if (pFile) {
        char sLine[kLineSize];
        char sNodeName[kNodeNameSize];
        while (fgets(sLine, sizeof sLine, pFile.get()) != nullptr) {
            if (!checkStartofStanza(sLine))
                continue;
            ++iHeaders;
            if (getSubStrX(sLine, 2, sNodeName, sizeof sNodeName) == 1)
                (void)printf("%d\t%s\n", iHeaders, sNodeName);
        }
    }
    if (iHeaders == 0)
        (void)puts("No DM Nodes Found.");
    return 1;
}

int getHttpPort(char const* sNodeName) {
    Log("Info: GetHttpPort node %s.\n", sNodeName);
    FilePtr pFile = openClientOptionsFile();
    if (!pFile || !findNodeStanza(pFile.get(), sNodeName)) {
        Log("getHttpPort: Could not find %s in vlx.sys file.\n", sNodeName);
        return httpPortFailed();
    }
    char sLine[kLineSize];
    while (fgets(sLine, sizeof sLine, pFile.get()) != nullptr) {
        if (checkComment(sLine))
            continue;
        // The option test comes first: an httpport line counts even when it looks like a header.
        if (containsNoCase(sLine, "httpport")) {
            char sPort[kPortSize];
            if (getSubStrX(sLine, 2, sPort, sizeof sPort) == 1) {
                (void)printf("Success %s\n", sPort);
                return 1;
            }
            continue;
        }
        if (checkStartofStanza(sLine))
            break;
    }
    return httpPortFailed();
}
