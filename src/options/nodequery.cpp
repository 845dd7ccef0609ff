#include "options/nodequery.h"

#include "base/hostcmd.h"
#include "base/log.h"
#include "install/discovery.h"
#include "options/linereader.h"
#include "options/scanner.h"

#include <cstdio>

namespace {

constexpr std::size_t kNodeNameSize = 1024;
constexpr std::size_t kPortSize = 32;
constexpr char kHttpPortLabel[] = "getHttpPort ";

int httpPortFailed() {
    printResult(kHttpPortLabel, 0);
    return 0;
}

} // namespace

int listNodes(FILE* pOptions, FILE* pOut) {
    int iHeaders = 0;
    OptionsLine line;
    char sNodeName[kNodeNameSize];
    while (readOptionsLine(pOptions, &line)) {
        if (!checkStartofStanza(line.sText))
            continue;
        ++iHeaders;
        if (getSubStrX(line.sText, 2, sNodeName, sizeof sNodeName) == 1)
            (void)fprintf(pOut, "%d\t%s\n", iHeaders, sNodeName);
    }
    return iHeaders;
}

int getDmNodeList() {
    OptionsStream options = bufferOptionsStream(openClientOptionsFile());
    int iHeaders = options.pFile ? listNodes(options.pFile.get(), stdout) : 0;
    if (iHeaders == 0)
        (void)puts("No DM Nodes Found.");
    return 1;
}

int getHttpPort(char const* sNodeName) {
    Log("Info: GetHttpPort node %s.\n", sNodeName);
    OptionsStream options = bufferOptionsStream(openClientOptionsFile());
    FILE* pFile = options.pFile.get();
    if (pFile == nullptr || !findNodeStanza(pFile, sNodeName)) {
        Log("getHttpPort: Could not find %s in vlx.sys file.\n", sNodeName);
        return httpPortFailed();
    }
    OptionsLine line;
    while (readOptionsLine(pFile, &line)) {
        char const* sLine = line.sText;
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
