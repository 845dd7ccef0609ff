// What every call does before its command: no core dump, a file-creation mask that leaves nothing
// group- or world-writable, and a diagnostic log whose lines outside text cannot forge.
#include "sandbox_host.h"

#include "sandbox.h"

namespace {

std::string const kProfile = "/opt/x/tovrex/common/webserver/usr/servers/wsProfile";
std::string const kUtility = std::string(kSandboxBuildDir) + "/vlxutillnx";

class ProcessSetup : public ClientHost {};

TEST_F(ProcessSetup, ALooserCallersMaskNeverLeavesAFileWritableForOthers) {
    struct Case {
        char const* sMask;
        mode_t iDir, iFile, iConfig;
    } const cases[] = {
        {"000", 0755, 0644, 0644},
        {"002", 0755, 0644, 0644},
        {"022", 0755, 0644, 0644},
        {"077", 0700, 0600, 0600}, // a stricter mask is kept
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.sMask);
        ASSERT_EQ(shell("rm -rf " + kProfile + " " + kLogConfig + " && mkdir -p " + kProfile), 0);
        ASSERT_EQ(shell(std::string("umask ") + c.sMask + "; " + kUtility + " createFRLogConfig"),
                  1);
        EXPECT_EQ(fileMode(kProfile + "/frGUI"), c.iDir);
        EXPECT_EQ(fileMode(kProfile + "/frGUI/FRLog.config"), c.iFile);
        EXPECT_EQ(fileMode(kLogConfig), c.iConfig); // created by the log's first call
    }
}

TEST_F(ProcessSetup, NoCoreDumpWhateverTheCallersLimit) {
    // The utility waits for its argument on a FIFO that the shell holds open (it has logged its
    // start lines by then); meanwhile its limits are read from /proc. The wait ends when the shell
    // writes the argument. The case fails when the start lines never show.
    std::string const sScript =
        "mkfifo /tmp/in && exec 3<>/tmp/in\n"
        "ulimit -c unlimited\n" +
        kUtility +
        " checkit 1 <&3 >/dev/null & pid=$!\n"
        "n=0\n"
        "until grep -q 'checkit 1$' /tmp/vlxutillnx.txt 2>/dev/null; do\n"
        "  [ $n -lt 200 ] || { echo 'no start lines logged' >&2; echo label >&3; wait; exit 3; }\n"
        "  sleep 0.05; n=$((n + 1))\n"
        "done\n"
        "grep '^Max core file size' /proc/$pid/limits | tr -s ' ' > /tmp/limits\n"
        "echo label >&3\n"
        "wait $pid\n";
    ASSERT_EQ(shell(sScript), 0) << readFile("/run/vlxsandbox/shell.err");
    EXPECT_EQ(splitLines(readFile("/tmp/limits")),
              std::vector<std::string>{"Max core file size 0 0 bytes "});
}

TEST_F(ProcessSetup, ControlBytesFromOutsideAreEscapedInTheLog) {
    std::string const sForged = "Thu Jan  1 00:00:00 1970 - forged";
    RunResult r = run({"copyFile\n" + sForged + "\r", "2"}, "a\x01"
                                                            "b\x7f c\tnext\n");
    EXPECT_EQ(r.iStatus, 2);
    std::vector<std::string> const expected = {
        "2---------------------------------------",
        kUtility + " copyFile\\n" + sForged + "\\r 2",
        "arg 0  a\\x01b\\x7f",
        "arg 1  c",
        "Error: The command \"copyFile\\n" + sForged + "\\r\" is invalid",
    };
    EXPECT_EQ(logMessages(), expected);
}

} // namespace
