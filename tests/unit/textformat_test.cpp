// formatText: a text that fits is written whole; one that does not leaves nothing to run or open.
#include "base/textformat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(FormatText, WritesWhatFitsAndRefusesWhatWouldBeCut) {
    struct Case {
        std::string sValue;
        bool bFits;
    } const cases[] = {
        {"", true},
        {std::string(14, 'x'), true},  // 15 bytes with the NUL: exactly the buffer
        {std::string(15, 'x'), false}, // one byte over
        {std::string(300, 'x'), false},
    };
    for (Case const& c : cases) {
        char sBuf[16] = "previous";
        errno = 0;
        bool bFits = formatText(sBuf, sizeof sBuf, "<%s", c.sValue.c_str());
        EXPECT_EQ(bFits, c.bFits) << c.sValue.size();
        EXPECT_EQ(std::string(sBuf), c.bFits ? "<" + c.sValue : "") << c.sValue.size();
        EXPECT_EQ(errno, c.bFits ? 0 : EINVAL) << c.sValue.size();
    }
}

} // namespace
