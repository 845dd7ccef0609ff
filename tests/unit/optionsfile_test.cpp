// The whole-line readers of the options file against a reference model (optionsmodel.h), in
// memory: the removal (copyWithoutNode), the node list (listNodes and the node states of
// readNodeStates) and the node lookup (findNodeStanza) on generated files with long lines, NUL
// bytes, CR LF, bytes above 0x7F and headers in many spellings.
#include "optionsmodel.h"

#include "options/linereader.h"
#include "options/nodequery.h"
#include "options/scanner.h"
#include "options/stanza.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// sOut is built with an explicit length, so NUL bytes in a reader's output survive and take part
// in the comparison.
struct Result {
    std::string sOut;
    int iReturn;
};

// Runs fn(in, out) over sFile as a read stream and a memory output stream.
template <class Fn> Result overFile(std::string sFile, Fn&& fn) {
    // The stream reads straight from sFile's buffer, so the by-value copy has to live until
    // fclose. An empty file passes size 0, and the null check below reports it if the library
    // refuses that.
    FILE* pIn = fmemopen(sFile.data(), sFile.size(), "r");
    char* pOut = nullptr;
    std::size_t iOut = 0;
    FILE* pMem = open_memstream(&pOut, &iOut);
    EXPECT_NE(pIn, nullptr);
    EXPECT_NE(pMem, nullptr);
    // -1 matches neither 0 nor 1, the results the callers expect, so a stream that did not open
    // cannot pass as a valid answer.
    int iReturn = (pIn != nullptr && pMem != nullptr) ? fn(pIn, pMem) : -1;
    if (pIn != nullptr)
        (void)fclose(pIn);
    // open_memstream makes pOut and iOut valid only on a flush or close, so the stream is closed
    // before they are read.
    if (pMem != nullptr)
        (void)fclose(pMem);
    Result r{std::string(pOut != nullptr ? pOut : "", iOut), iReturn};
    free(pOut);
    return r;
}

// Renders bytes readably for failure messages.
std::string printable(std::string const& s) {
    std::string out;
    // Unsigned, so that 0xE9 prints as \xE9; a negative char would be widened and print as
    // FFFFFFE9.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            (void)snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// The ASSERT macros return only from this function, so a caller that loops has to check for a
// fatal failure itself.
void expectLikeTheModel(std::string const& sFile, char const* sNode) {
    SCOPED_TRACE("node " + printable(sNode) + ", file " + printable(sFile));
    bool bRemoved = false;
    std::string const sExpected = optionsmodel::removeNode(sFile, sNode, &bRemoved);
    Result removal =
        overFile(sFile, [&](FILE* pIn, FILE* pOut) { return copyWithoutNode(pIn, pOut, sNode); });
    ASSERT_EQ(removal.sOut, sExpected);
    ASSERT_EQ(removal.iReturn, bRemoved ? 1 : 0);

    std::string const sList = optionsmodel::nodeList(sFile);
    Result list = overFile(sFile, [](FILE* pIn, FILE* pOut) { return listNodes(pIn, pOut); });
    ASSERT_EQ(list.sOut, sList);

    // The node states (getHostState's nodes) are the node list's entries, in its order.
    std::string sStates;
    (void)overFile(sFile, [&](FILE* pIn, FILE*) {
        // Ordinals count headers without a name too: "servername\nservername dm2\n" gives the
        // single entry "2\tdm2".
        for (NodeState const& node : readNodeStates(pIn))
            sStates += std::to_string(node.iOrdinal) + "\t" + node.sName + "\n";
        return 0;
    });
    // Compared outside the lambda, where a failed ASSERT can leave the whole check; inside, its
    // plain return would clash with the int result.
    ASSERT_EQ(sStates, sList);

    Result found =
        overFile(sFile, [&](FILE* pIn, FILE*) { return findNodeStanza(pIn, sNode) ? 1 : 0; });
    ASSERT_EQ(found.iReturn, optionsmodel::hasNode(sFile, sNode) ? 1 : 0);
}

TEST(OptionsFileLines, RemovalNodeListAndLookupFollowTheModelOnGeneratedFiles) {
    std::mt19937 random(20261216); // seeded: a failure repeats
    // n must not be 0. File contents and node choice draw on one sequence, so an added or dropped
    // pick changes all files after it.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int i = 0; i < 3000; ++i) {
        std::string const sFile = optionsmodel::generateFile(pick);
        expectLikeTheModel(sFile, optionsmodel::kNodes[pick(std::size(optionsmodel::kNodes))]);
        // Stops at the first file that differs instead of repeating the failure for the remaining
        // ones.
        if (HasFatalFailure())
            return;
    }
}

TEST(OptionsFileLines, KnownAwkwardFiles) {
    using namespace std::string_literals;
    // '*' and 254 x make 255 bytes, so "SErvername" starts at offset 255, just where a 256-byte
    // fgets buffer would begin its second piece and mistake it for a header.
    std::string const sLongComment = "*" + std::string(254, 'x') + "SErvername dm1\n";
    // The NUL case needs the s suffix, as a plain literal would end at its first NUL. In the 4096
    // case the header text starts at offset 9 + 4090 = 4099.
    struct Case {
        char const* sWhat;
        std::string sFile;
    } const cases[] = {
        {"header text after byte 255 of a comment",
         "servername dm0\n" + sLongComment + "  tcpport 1\nservername dm2\n  httpport 2\n"},
        {"header text after byte 4096 of an option line",
         "servername dm0\n  tcpport" + std::string(4090, ' ') + "SErvername dm1\nservername dm2\n"},
        {"NUL bytes", "servername dm1\n  tcp\0port 1\nservername dm2\0dm1\n  x\0\n"s},
        {"CR LF and no line end at the end", "servername dm1\r\n  a\r\nservername dm2\r\n  b"},
        {"bytes above 0x7F", "servername x\xE9\n  \xFF\xFE\nSErvername X\xE9\n\x80\n"},
        {"empty", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.sWhat);
        for (char const* sNode : optionsmodel::kNodes)
            expectLikeTheModel(c.sFile, sNode);
    }
}

TEST(OptionsFileLines, ReaderHandsOverWholeLinesWithTheirLength) {
    using namespace std::string_literals;
    std::string sFile = std::string(70000, 'a') + "\n" + "b\0c\r\n"s + "last";
    FILE* pIn = fmemopen(sFile.data(), sFile.size(), "r");
    ASSERT_NE(pIn, nullptr);
    // One OptionsLine serves all the calls, so each line is checked before the next read replaces
    // it.
    OptionsLine line;
    ASSERT_TRUE(readOptionsLine(pIn, &line));
    EXPECT_EQ(std::string(line.sText, line.iLength), std::string(70000, 'a') + "\n");
    ASSERT_TRUE(readOptionsLine(pIn, &line));
    EXPECT_EQ(std::string(line.sText, line.iLength), "b\0c\r\n"s);
    EXPECT_STREQ(line.sText, "b") << "zero-terminated: the scanner sees the text up to the NUL";
    ASSERT_TRUE(readOptionsLine(pIn, &line));
    // The last line comes back as it stands, with no newline added.
    EXPECT_EQ(std::string(line.sText, line.iLength), "last");
    EXPECT_FALSE(readOptionsLine(pIn, &line));
    (void)fclose(pIn);
}

} // namespace
