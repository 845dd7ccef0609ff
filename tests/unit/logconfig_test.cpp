// Unit tests of the utility configuration file grammar (applyLogConfigLine): the LOGGING and
// LOGFILE lines, taken in file order from the settings a process starts with.
#include "install/logconfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string const kLongDir = "/var/log/" + std::string(1100, 'd');
std::string const kPath1023 = "/" + std::string(1022, 'p');
std::string const kPath1024 = "/" + std::string(1023, 'p');

struct ConfigCase {
    char const* name;
    std::vector<std::string> lines;
    bool enabled;
    std::string path;
};

std::vector<ConfigCase> const kConfigCases = {
    // The file as logSetup creates it, and after setLogOn rewrote its first 14 bytes.
    {"created file", {"LOGGING false\n", "LOGFILE /tmp/vlxutillnx.txt\n"}, false, ""},
    {"switched on",
     {"LOGGING true \n", "LOGFILE /tmp/vlxutillnx.txt\n"},
     true,
     "/tmp/vlxutillnx.txt"},

    // Only the all-lower and all-upper spellings count, for both words.
    {"lower case", {"logging true\n", "logfile /var/log/vlx.txt\n"}, true, "/var/log/vlx.txt"},
    {"upper case", {"LOGGING TRUE\n", "LOGFILE /var/log/vlx.txt\n"}, true, "/var/log/vlx.txt"},
    {"words mixed across forms", {"logging TRUE\n", "LOGFILE /a\n"}, true, "/a"},
    {"capitalised words are no LOGGING line", {"Logging True\n", "LOGFILE /a\n"}, false, ""},
    {"capitalised line leaves logging on",
     {"LOGGING true\n", "LOGFILE /a\n", "Logging True\n", "LOGFILE /b\n"},
     true,
     "/b"},
    {"capitalised true switches off",
     {"LOGGING true\n", "LOGGING True\n", "LOGFILE /a\n"},
     false,
     ""},
    {"capitalised LOGFILE ignored", {"LOGGING true\n", "LogFile /a\n"}, true, ""},

    // Both words are found anywhere in the line.
    {"substrings anywhere", {"xxLOGGINGxx untrue\n", "my_logfile=/srv/l\n"}, true, "/srv/l"},
    {"LOGGING without any value", {"LOGGING true\n", "LOGFILE /a\n", "LOGGING\n"}, false, "/a"},

    // LOGFILE counts only while logging is on; the path has no default.
    {"on without LOGFILE", {"LOGGING true\n"}, true, ""},
    {"LOGFILE before LOGGING", {"LOGFILE /var/log/vlx.txt\n", "LOGGING true\n"}, true, ""},
    {"LOGFILE while switched off",
     {"LOGGING true\n", "LOGFILE /a\n", "LOGGING false\n", "LOGFILE /b\n", "LOGGING true\n"},
     true,
     "/a"},

    // The path runs from the first '/' to the line end, without the newline.
    {"path from first slash", {"LOGGING true\n", "LOGFILE x/y/z.txt\n"}, true, "/y/z.txt"},
    {"trailing blanks kept",
     {"LOGGING true\n", "LOGFILE /var/log/vlx.txt  \t\n"},
     true,
     "/var/log/vlx.txt  \t"},
    {"blank inside path kept",
     {"LOGGING true\n", "LOGFILE  /var/my log.txt\n"},
     true,
     "/var/my log.txt"},
    {"last line without newline",
     {"LOGGING true\n", "LOGFILE /var/log/vlx.txt"},
     true,
     "/var/log/vlx.txt"},
    {"path of 1023 bytes kept", {"LOGGING true\n", "LOGFILE " + kPath1023 + "\n"}, true, kPath1023},
    {"path of 1024 bytes cut", {"LOGGING true\n", "LOGFILE " + kPath1024 + "\n"}, true, kPath1023},
    {"long path cut",
     {"LOGGING true\n", "LOGFILE " + kLongDir + "/vlx.txt\n"},
     true,
     kLongDir.substr(0, 1023)},
    {"bare file name keeps path",
     {"LOGGING true\n", "LOGFILE /a/b\n", "LOGFILE vlx.txt\n"},
     true,
     "/a/b"},
    {"bare file name without earlier path", {"LOGGING true\n", "LOGFILE vlx.txt\n"}, true, ""},
    {"slash on other lines ignored", {"LOGGING true\n", "# see /etc/passwd\n", "\n"}, true, ""},

    // A LOGFILE line naming "logging" is a LOGGING line first.
    {"path naming logging switches off",
     {"LOGGING true\n", "LOGFILE /a/b\n", "LOGFILE /var/logging.txt\n"},
     false,
     "/a/b"},
    {"path naming logging and true",
     {"LOGGING false\n", "LOGFILE /var/logging/true.txt\n"},
     true,
     "/var/logging/true.txt"},
    {"LOGGING line with a slash sets no path", {"LOGGING true /tmp/x\n"}, true, ""},

    // A line that is both a LOGGING and a LOGFILE line.
    {"both on one line", {"LOGGING true LOGFILE /var/log/x.txt\n"}, true, "/var/log/x.txt"},
    {"both on one line, switched off",
     {"LOGGING true\n", "LOGFILE /a\n", "LOGGING false LOGFILE /b\n"},
     false,
     "/a"},

    // The last line decides.
    {"last LOGFILE wins", {"LOGGING true\n", "LOGFILE /a\n", "LOGFILE /b\n"}, true, "/b"},
    {"last LOGGING wins, off", {"LOGGING true\n", "LOGFILE /a\n", "LOGGING false\n"}, false, "/a"},
    {"last LOGGING wins, on", {"LOGGING false\n", "LOGGING true\n"}, true, ""},
    {"shorter path replaces longer",
     {"LOGGING true\n", "LOGFILE /var/log/long-name.txt\n", "LOGFILE /x\n"},
     true,
     "/x"},
};

TEST(LogConfigGrammar, AppliesLinesInFileOrder) {
    for (ConfigCase const& c : kConfigCases) {
        SCOPED_TRACE(c.name);
        _logData data = {false, ""};
        for (std::string const& line : c.lines)
            applyLogConfigLine(&data, line.c_str());

        EXPECT_EQ(data.bEnabled, c.enabled);
        ASSERT_NE(std::memchr(data.sLogPath, '\0', sizeof data.sLogPath), nullptr)
            << "log path not terminated";
        EXPECT_EQ(std::string(data.sLogPath), c.path);
    }
}

} // namespace
