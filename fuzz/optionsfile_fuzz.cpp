// Fuzzes the whole-line readers of the options file against the reference model of
// tests/unit/optionsmodel.h: the removal, the node list (and the node states' list) and the node
// lookup, on the input taken as an options file and on a file generated from the input's bytes
// (long lines, NUL bytes, CR LF, bytes above 0x7F, headers in many spellings).
#include "../tests/unit/optionsmodel.h"

#include "options/nodequery.h"
#include "options/scanner.h"
#include "options/stanza.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool bHolds) {
    if (!bHolds)
        abort();
}

// Runs fn(in, out) over sFile as a read stream and a memory output stream; the output in *pOut.
template <class Fn> int overFile(std::string sFile, std::string* pOut, Fn&& fn) {
    FILE* pIn = fmemopen(sFile.data(), sFile.size(), "r");
    char* pText = nullptr;
    std::size_t iText = 0;
    FILE* pMem = open_memstream(&pText, &iText);
    require(pIn != nullptr && pMem != nullptr);
    int iReturn = fn(pIn, pMem);
    (void)fclose(pIn);
    (void)fclose(pMem);
    pOut->assign(pText, iText);
    free(pText);
    return iReturn;
}

void checkFile(std::string const& sFile, char const* sNode) {
    std::string sOut;
    bool bRemoved = false;
    std::string const sExpected = optionsmodel::removeNode(sFile, sNode, &bRemoved);
    int iRemoved = overFile(
        sFile, &sOut, [&](FILE* pIn, FILE* pOut) { return copyWithoutNode(pIn, pOut, sNode); });
    require(sOut == sExpected && iRemoved == (bRemoved ? 1 : 0));
    (void)overFile(sFile, &sOut, [](FILE* pIn, FILE* pOut) { return listNodes(pIn, pOut); });
    require(sOut == optionsmodel::nodeList(sFile));
    // The node states (getHostState's nodes) are the node list's entries, in its order.
    std::string sStates;
    (void)overFile(sFile, &sOut, [&](FILE* pIn, FILE*) {
        for (NodeState const& node : readNodeStates(pIn))
            sStates += std::to_string(node.iOrdinal) + "\t" + node.sName + "\n";
        return 0;
    });
    require(sStates == optionsmodel::nodeList(sFile));
    int iFound = overFile(sFile, &sOut,
                          [&](FILE* pIn, FILE*) { return findNodeStanza(pIn, sNode) ? 1 : 0; });
    require(iFound == (optionsmodel::hasNode(sFile, sNode) ? 1 : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* pData, std::size_t iSize) {
    std::size_t iPos = 0;
    // Each choice takes the next input byte (0 once the input is used up).
    auto pick = [&](std::size_t n) -> std::size_t {
        std::size_t iValue = iPos < iSize ? pData[iPos++] : 0;
        if (n > 256 && iPos < iSize)
            iValue = iValue * 256 + pData[iPos++];
        return iValue % n;
    };
    char const* sNode = optionsmodel::kNodes[pick(std::size(optionsmodel::kNodes))];
    checkFile(std::string(reinterpret_cast<char const*>(pData), iSize), sNode);
    iPos = 1;
    checkFile(optionsmodel::generateFile(pick), sNode);
    return 0;
}
