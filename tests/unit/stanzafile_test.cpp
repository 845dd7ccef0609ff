// The check of a staged stanza file as createSysFile copies it: which files are one stanza of
// the node, and that an accepted file is copied byte for byte.
#include "options/stanzafile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs copyStanzaFile over files held in memory and checks both its answer and the bytes it
// writes. copyOver feeds a row's text in through one memory stream, collects the output in a
// second and returns both results in a Copy, where a null answer becomes the empty refusal. The
// test compares that refusal with the row's expected text, and the bytes only if the file was
// accepted.
struct Copy {
    std::string sOut;
    std::string sRefusal; // empty: accepted
};

Copy copyOver(std::string sFile, char const* sNode) {
    Copy c;
    // The size is passed explicitly, so a NUL inside the file is read as data. The stream reads
    // from sFile's own buffer, which must outlive it.
    FILE* pIn = fmemopen(sFile.data(), sFile.size(), "r");
    char* pOut = nullptr;
    std::size_t iOut = 0;
    FILE* pMem = open_memstream(&pOut, &iOut);
    EXPECT_NE(pIn, nullptr);
    EXPECT_NE(pMem, nullptr);
    if (pIn != nullptr && pMem != nullptr) {
        char const* sWhy = copyStanzaFile(pIn, pMem, sNode);
        c.sRefusal = sWhy != nullptr ? sWhy : "";
        EXPECT_EQ(ferror(pIn), 0);
    }
    if (pIn != nullptr)
        (void)fclose(pIn);
    // Closing flushes the stream and gives pOut and iOut their final values, so it must come
    // before the assign below. The buffer then belongs to the caller, who frees it.
    if (pMem != nullptr)
        (void)fclose(pMem);
    c.sOut.assign(pOut != nullptr ? pOut : "", iOut);
    free(pOut);
    return c;
}

constexpr char kOk[] = "";
constexpr char kSecond[] = "it holds a second server header";
// Also expected for a file of option lines alone; kNone is for one with nothing but comments and
// blank lines.
constexpr char kBefore[] = "it holds text before its server header";
constexpr char kOther[] = "its server header names another node";
constexpr char kAfter[] = "its server header has words after the node name";
constexpr char kNone[] = "it holds no server header";

TEST(StanzaFile, AcceptsOneStanzaOfTheNodeOnly) {
    using namespace std::string_literals;
    // sFile is a std::string so that a row can hold a NUL byte. In the long-comment row, the star
    // and 254 x make 255 bytes, so a reader taking 255 at a time would begin its next piece
    // exactly at SErvername.
    struct Case {
        char const* sWhat;
        std::string sFile;
        char const* sNode;
        char const* sRefusal;
    } const cases[] = {
        {"a plain stanza", "SErvername dm1\n   tcpport 1500\n   httpport 1581\n", "dm1", kOk},
        {"comments and blank lines before the header, CR LF too",
         "* staged by the product\n\n \t\r\n  * indented comment\nservername dm1\n", "dm1", kOk},
        {"the node name in another case", "SERVERNAME DM1\n", "dm1", kOk},
        {"a longer node name that contains the call's (dm10 for dm1)", "servername dm10\n", "dm1",
         kOk},
        {"any port lines, comments and blank lines inside the stanza",
         "servername dm1\n   tcpport 22\n   httpport 443\n* x\n\n   webports 3306 1\n", "dm1", kOk},
        {"no line end on the last line", "servername dm1\n   httpport 1581", "dm1", kOk},
        {"a NUL byte inside an option line", "servername dm1\n   tcp\0port 1\n"s, "dm1", kOk},
        {"a header's text after a comment's first 255 bytes is no header",
         "servername dm1\n*" + std::string(254, 'x') + "SErvername java\n", "dm1", kOk},
        {"the header is a tab-separated pair", "servername\tdm1\t\n", "dm1", kOk},
        {"a second header of another node", "servername dm1\nSErvername java\n", "dm1", kSecond},
        {"a second header of the node itself", "servername dm1\n  httpport 1\nservername dm1\n",
         "dm1", kSecond},
        {"an indented second header", "servername dm1\n   se java\n", "dm1", kSecond},
        {"an option line before the header", "   tcpport 22\nservername dm1\n", "dm1", kBefore},
        {"a word before the header", "x\nservername dm1\n", "dm1", kBefore},
        {"a header of an unrelated node", "SErvername java\n   tcpport 22\n", "dm1", kOther},
        {"a header that contains only part of the node name", "servername dm\n", "dm1", kOther},
        {"a header without a node name", "servername\n", "dm1", kOther},
        {"a header with another node after the name", "servername dm1 java\n", "dm1", kAfter},
        {"only option lines", "   tcpport 22\n", "dm1", kBefore},
        {"only comments", "* nothing here\n\n", "dm1", kNone},
    };
    for (Case const& c : cases) {
        Copy r = copyOver(c.sFile, c.sNode);
        EXPECT_EQ(r.sRefusal, c.sRefusal) << c.sWhat;
        // Goes by the actual answer, so a file accepted against expectation has its bytes compared
        // too.
        if (r.sRefusal.empty()) {
            EXPECT_EQ(r.sOut, c.sFile) << c.sWhat << ": copied byte for byte";
        }
    }
}

} // namespace
