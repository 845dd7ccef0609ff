// The word check on values that go into command lines and paths.
#include "base/wordcheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs isSafeWord and isPortWord over tables of accepted and refused words. The rows pin down
// which bytes may appear, not what a word means: "..." and "-rf" pass the first check, and a
// number too large for 64 bits passes the second. An empty word fails both.
TEST(WordCheck, NodeNamesAndActionWords) {
    struct Case {
        std::string sWord;
        bool bSafe;
    } const cases[] = {
        {"dm1", true},        {"DM_node-2.a", true},
        {"start", true},      {"...", true},
        {"", false},          {"dm 1", false},
        {"dm1;id", false},    {"$(id)", false},
        {"`id`", false},      {"a|b", false},
        {"a&b", false},       {"a>b", false},
        {"../../etc", false}, {"dm1\n", false},
        {"dm1\t", false},     {"n\xc3\xa9ud", false},
        {"*", false},         {"a/b", false},
        {"-rf", true},        {std::string(1023, 'a'), true},
    };
    // The brackets make an empty word or a trailing blank visible in the failure message.
    for (Case const& c : cases)
        EXPECT_EQ(isSafeWord(c.sWord.c_str()), c.bSafe) << "[" << c.sWord << "]";
    // Null is checked outside the table because a std::string cannot be built from a null pointer.
    EXPECT_FALSE(isSafeWord(nullptr));
}

TEST(WordCheck, PortNumbersAreDigitsOnly) {
    struct Case {
        char const* sPort;
        bool bSafe;
    } const cases[] = {
        {"9080", true},
        {"0", true},
        {"", false},
        {"-1", false},
        {"+80", false},
        {"80 ", false},
        {"8o", false},
        {"1e3", false},
        {"0x50", false},
        {"99999999999999999999", true}, // digits only; the range is the command's to judge
    };
    for (Case const& c : cases)
        EXPECT_EQ(isPortWord(c.sPort), c.bSafe) << "[" << c.sPort << "]";
}

} // namespace
