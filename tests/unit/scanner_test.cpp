// Unit tests of the options-file line scanner (options/scanner.h): line kinds, numbered field
// tokens and word matching, on the kinds of line that vlx.sys holds and on the awkward ones
// (carriage returns, lone newlines, blank lines, non-ASCII bytes, over-long tokens).
#include "options/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace {

// Renders a byte string readably for failure messages (\n, \r, \t, \0 and non-ASCII as escapes).
std::string printable(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (u < 0x20 || u >= 0x7F) {
                char hex[8];
                (void)snprintf(hex, sizeof hex, "\\x%02X", u);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// A line in a writable, exactly sized buffer (line bytes and the terminating zero), so that both
// a change to the line and a read or write past its end are visible.
std::vector<char> lineBuffer(std::string_view line) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    return buf;
}

std::string_view bufferBytes(std::vector<char> const& buf) {
    return std::string_view(buf.data(), buf.size() - 1);
}

// ---------------------------------------------------------------------------------------------
// Line kinds: checkComment and checkStartofStanza over one table, since a comment line must never
// be taken for a header and the two rules share the leading-token cut.

enum class Kind { Comment, Header, Other };

struct KindCase {
    char const* line;
    Kind kind;
};

constexpr KindCase kKindCases[] = {
    // Comment lines: the first non-blank byte of the line is '*'.
    {"* comment\n", Kind::Comment},
    {"*\n", Kind::Comment},
    {"*", Kind::Comment},
    {"   *", Kind::Comment},
    {"  \t*servername node1\n", Kind::Comment},
    {"*servername node1\n", Kind::Comment},
    {"*SE\n", Kind::Comment},
    {"\t* se\n", Kind::Comment},
    // A '*' elsewhere than at the start of the leading token makes no comment.
    {"a*b c\n", Kind::Other},
    {"x *\n", Kind::Other},
    {"servername *node1\n", Kind::Header},
    {"se*\n", Kind::Header},
    // Lines without a usable leading token.
    {"", Kind::Other},
    {" \t ", Kind::Other},
    {"\n", Kind::Other},
    {"\t\n", Kind::Other},
    {"   \n", Kind::Other},
    // Ordinary headers, in any case, with blanks before and tabs between the words.
    {"servername node1\n", Kind::Header},
    {"SERVERNAME NODE1\n", Kind::Header},
    {"SeRvErNaMe node1\n", Kind::Header},
    {"  \t servername node1\n", Kind::Header},
    {"servername\tnode1\n", Kind::Header},
    {"servername\n", Kind::Header},
    {"servers node1\n", Kind::Header},
    {"servername node1\r\n", Kind::Header},
    // Exactly s and e: the newline belongs to the leading token, which is then long enough.
    {"se\n", Kind::Header},
    {"SE\n", Kind::Header},
    {"sE\n", Kind::Header},
    {"Se\n", Kind::Header},
    {"se", Kind::Header},
    {"se\r\n", Kind::Header},
    {"  se\n", Kind::Header},
    // Too short, or not beginning with s, e.
    {"s\n", Kind::Other},
    {"S\n", Kind::Other},
    {"s", Kind::Other},
    {"s e\n", Kind::Other},
    {"e\n", Kind::Other},
    {"es\n", Kind::Other},
    {"sx servername\n", Kind::Other},
    {"xservername node1\n", Kind::Other},
    {"httpport 1581\n", Kind::Other},
    // "ses" anywhere in the leading token, in any case, rules out a header.
    {"ses\n", Kind::Other},
    {"sessions node1\n", Kind::Other},
    {"SESSION\n", Kind::Other},
    {"sEsS\n", Kind::Other},
    {"seS\n", Kind::Other},
    {"selfses\n", Kind::Other},
    {"se-SeS node1\n", Kind::Other},
    {"sexxxsesxxx\n", Kind::Other},
    // "ses" in a later token does not matter.
    {"se ses\n", Kind::Header},
    {"servername sessions\n", Kind::Header},
    // Only space and tab separate the leading token; other control bytes belong to it.
    {"\vservername node1\n", Kind::Other},
    {"\fse\n", Kind::Other},
    {"\n*\n", Kind::Other},
    {"\nservername node1\n", Kind::Other},
};

TEST(ScannerLineKind, ClassifiesLinesAndLeavesThemUnchanged) {
    for (KindCase const& c : kKindCases) {
        std::string_view line = c.line;
        SCOPED_TRACE(printable(line));
        std::vector<char> buf = lineBuffer(line);

        EXPECT_EQ(checkComment(buf.data()), c.kind == Kind::Comment);
        EXPECT_EQ(bufferBytes(buf), line);
        EXPECT_EQ(checkStartofStanza(buf.data()), c.kind == Kind::Header);
        EXPECT_EQ(bufferBytes(buf), line);
    }
}

// ---------------------------------------------------------------------------------------------
// getSubStrX: numbered field tokens copied into a bounded destination.

constexpr char kUnchanged[] = "unchanged";
constexpr char kCanary = 'Z';
constexpr std::size_t kCanaryBytes = 16;

struct FieldCase {
    char const* line;
    int n;
    std::size_t size;
    int result;
    char const* text; // copied text when result is 1
};

// Long tokens for the bounded-copy cases.
std::string const k40 = "1234567890abcdefghijklmnopqrstuvwxyzABCD";
std::string const k40Line = "httpport " + k40 + "\n";
std::string const k31Line = "httpport " + k40.substr(0, 31) + "\n";
std::string const k32Line = "httpport " + k40.substr(0, 32) + "\n";

FieldCase const kFieldCases[] = {
    // The numbers the callers use, on header and option lines.
    {"servername node1\n", 2, 1024, 1, "node1"},
    {"servername node1\n", 1, 1024, 1, "servername"},
    {"servername node1\n", 3, 1024, 0, nullptr},
    {"  httpport\t\t8080  \n", 2, 32, 1, "8080"},
    {"   webports 1581,1582  1583\n", 2, 32, 1, "1581,1582"},
    {"   webports 1581,1582  1583\n", 3, 32, 1, "1583"},
    {"webports 1581\n", 3, 32, 0, nullptr},
    {"a b", 2, 32, 1, "b"},
    // A number of 1 or less selects the first token.
    {"servername node1\n", 0, 1024, 1, "servername"},
    {"servername node1\n", -5, 1024, 1, "servername"},
    // Comments are not special here.
    {"* servername node1\n", 2, 1024, 1, "servername"},
    // The newline separates field tokens, although it belongs to the leading token.
    {"se\n", 1, 1024, 1, "se"},
    {"se\n", 2, 1024, 0, nullptr},
    {"servername\nnode1", 2, 1024, 1, "node1"},
    // A carriage return is an ordinary byte and stays with the token it ends.
    {"servername node1\r\n", 2, 1024, 1, "node1\r"},
    {"servername node1\r\n", 3, 1024, 0, nullptr},
    // Only space, tab and newline separate.
    {"a\vb c\n", 1, 32, 1, "a\vb"},
    {"a\vb c\n", 2, 32, 1, "c"},
    // No token at all: 0 for every number.
    {"", 1, 32, 0, nullptr},
    {"", 2, 32, 0, nullptr},
    {" \t \t", 1, 32, 0, nullptr},
    {" \t \t", 2, 32, 0, nullptr},
    {"\n", 1, 32, 0, nullptr},
    {" \n\t\n", 0, 32, 0, nullptr},
    // Bounded copy: at most size - 1 bytes and a zero.
    {k40Line.c_str(), 2, 32, 1, "1234567890abcdefghijklmnopqrstu"},
    {k31Line.c_str(), 2, 32, 1, "1234567890abcdefghijklmnopqrstu"},
    {k32Line.c_str(), 2, 32, 1, "1234567890abcdefghijklmnopqrstu"},
    {k40Line.c_str(), 2, 41, 1, "1234567890abcdefghijklmnopqrstuvwxyzABCD"},
    {"servername node1\n", 2, 3, 1, "no"},
    {"servername node1\n", 2, 1, 1, ""},
};

TEST(ScannerFieldToken, CopiesNumberedTokenWithinDestinationSize) {
    for (FieldCase const& c : kFieldCases) {
        std::string_view line = c.line;
        SCOPED_TRACE(printable(line) + " n=" + std::to_string(c.n) +
                     " size=" + std::to_string(c.size));
        std::vector<char> buf = lineBuffer(line);
        // The destination is the given size plus a canary tail that must stay untouched.
        std::vector<char> dest(c.size + kCanaryBytes, kCanary);
        std::memcpy(dest.data(), kUnchanged, std::min(sizeof kUnchanged, c.size));

        int result = getSubStrX(buf.data(), c.n, dest.data(), c.size);

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(bufferBytes(buf), line);
        if (c.result == 1) {
            EXPECT_STREQ(dest.data(), c.text);
        } else {
            EXPECT_EQ(std::string_view(dest.data(), std::min(sizeof kUnchanged, c.size)),
                      std::string_view(kUnchanged, std::min(sizeof kUnchanged, c.size)));
        }
        for (std::size_t i = c.size; i < dest.size(); ++i)
            ASSERT_EQ(dest[i], kCanary) << "byte " << i << " written past the destination";
    }
}

// ---------------------------------------------------------------------------------------------
// getSubStrMatch: one table for both forms. The in-place form is checked for the returned
// position and for how it cut the caller's line; the copying form for its answer, the copied
// token and an untouched line.

struct MatchCase {
    std::string_view line;
    char const* word;
    int offset;             // position of the matching token in the line, -1 for none
    char const* token;      // the matching token as spelled in the line
    std::string_view cutTo; // the line after the in-place form (same length as line)
};

constexpr MatchCase kMatchCases[] = {
    // Each token is terminated in place as the walk reaches it; the walk stops at the match.
    {"servername node1 other\n"sv, "NODE1", 11, "node1", "servername\0node1\0other\n"sv},
    {"servername node1\n"sv, "node1", 11, "node1", "servername\0node1\0"sv},
    {"  servername\t\tnode1\n"sv, "node1", 14, "node1", "  servername\0\tnode1\0"sv},
    {"a b"sv, "b", 2, "b", "a\0b"sv},
    // The header's own keyword is a token like the others, and matches whatever the node name.
    {"SERVERNAME node1\n"sv, "servername", 0, "SERVERNAME", "SERVERNAME\0node1\n"sv},
    {"ServerName   anything at all\n"sv, "SERVERNAME", 0, "ServerName",
     "ServerName\0  anything at all\n"sv},
    // Option lines.
    {"   httpport 1581\n"sv, "HTTPPORT", 3, "httpport",
     "   httpport\0"
     "1581\n"sv},
    // Whole tokens only: no prefix and no substring matches.
    {"node10 node1\n"sv, "node1", 7, "node1", "node10\0node1\0"sv},
    {"node1 x"sv, "node10", -1, nullptr, "node1\0x"sv},
    {"xnode1y\n"sv, "node1", -1, nullptr, "xnode1y\0"sv},
    {"a b\n"sv, "", -1, nullptr, "a\0b\0"sv},
    // No match: the whole line is cut.
    {"servername node1\n"sv, "node2", -1, nullptr, "servername\0node1\0"sv},
    // A carriage return belongs to the last token: the plain name does not match.
    {"servername node1\r\n"sv, "node1", -1, nullptr, "servername\0node1\r\0"sv},
    {"servername node1\r\n"sv, "node1\r", 11, "node1\r", "servername\0node1\r\0"sv},
    // Only ASCII letters fold; other bytes, and bytes that differ in bit 5, must equal exactly.
    {"\xC4node x\n"sv, "\xE4NODE", -1, nullptr, "\xC4node\0x\0"sv},
    {"\xC4node x\n"sv, "\xC4NODE", 0, "\xC4node", "\xC4node\0x\n"sv},
    {"[node] x\n"sv, "{node}", -1, nullptr, "[node]\0x\0"sv},
    {"@node x\n"sv, "`NODE", -1, nullptr, "@node\0x\0"sv},
    // Lines without tokens stay as they were.
    {""sv, "x", -1, nullptr, ""sv},
    {"   \t\n"sv, "x", -1, nullptr, "   \t\n"sv},
};

TEST(ScannerMatchInPlace, ReturnsPositionInLineAndCutsItUpToTheMatch) {
    for (MatchCase const& c : kMatchCases) {
        SCOPED_TRACE(printable(c.line) + " word=" + printable(c.word));
        ASSERT_EQ(c.line.size(), c.cutTo.size()) << "bad table row";
        std::vector<char> buf = lineBuffer(c.line);

        char* found = getSubStrMatch(buf.data(), c.word);

        if (c.offset < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, buf.data() + c.offset);
            if (found != nullptr) {
                EXPECT_STREQ(found, c.token);
            }
        }
        EXPECT_EQ(printable(bufferBytes(buf)), printable(c.cutTo));
        EXPECT_EQ(buf.back(), '\0');
    }
}

TEST(ScannerMatchCopy, AnswersAndCopiesTokenWithoutChangingLine) {
    for (MatchCase const& c : kMatchCases) {
        SCOPED_TRACE(printable(c.line) + " word=" + printable(c.word));
        bool expected = c.offset >= 0;

        // Without a destination, as stanza removal calls it.
        std::vector<char> buf = lineBuffer(c.line);
        EXPECT_EQ(getSubStrMatch(buf.data(), c.word, nullptr, 0), expected);
        EXPECT_EQ(printable(bufferBytes(buf)), printable(c.line));

        // With a destination: the token as spelled in the line, or the destination untouched.
        char dest[64];
        std::memset(dest, kCanary, sizeof dest);
        std::memcpy(dest, kUnchanged, sizeof kUnchanged);
        EXPECT_EQ(getSubStrMatch(buf.data(), c.word, dest, 32), expected);
        EXPECT_EQ(printable(bufferBytes(buf)), printable(c.line));
        EXPECT_STREQ(dest, expected ? c.token : kUnchanged);
        for (std::size_t i = 32; i < sizeof dest; ++i)
            ASSERT_EQ(dest[i], kCanary) << "byte " << i << " written past the destination";
    }
}

TEST(ScannerMatchCopy, CutsCopiedTokenToDestinationSize) {
    struct BoundCase {
        char const* line;
        char const* word;
        std::size_t size;
        char const* text;
    };
    BoundCase const cases[] = {
        {"servername node1\n", "SERVERNAME", 4, "ser"},
        {"servername node1\n", "servername", 11, "servername"},
        {"servername node1\n", "servername", 10, "servernam"},
        {"servername node1\n", "node1", 1, ""},
        {k40Line.c_str(), k40.c_str(), 32, "1234567890abcdefghijklmnopqrstu"},
    };
    for (BoundCase const& c : cases) {
        SCOPED_TRACE(printable(c.line) + " word=" + printable(c.word) +
                     " size=" + std::to_string(c.size));
        std::vector<char> buf = lineBuffer(c.line);
        std::vector<char> dest(c.size + kCanaryBytes, kCanary);

        EXPECT_TRUE(getSubStrMatch(buf.data(), c.word, dest.data(), c.size));

        EXPECT_STREQ(dest.data(), c.text);
        EXPECT_EQ(bufferBytes(buf), std::string_view(c.line));
        for (std::size_t i = c.size; i < dest.size(); ++i)
            ASSERT_EQ(dest[i], kCanary) << "byte " << i << " written past the destination";
    }
}

} // namespace
