// Reading strace's lines and numbering the fault points of a run.
#include "trace.h"

#include <gtest/gtest.h>

namespace {

// A run as strace shows it: start-up, a read file, a written file, a pipe, the end.
constexpr char kRun[] =
    "execve(\"/run/vlxsandbox/build/vlxutillnx\", [\"vlxutillnx\", \"setLogOn\"], 0x7ffe /* 2 vars "
    "*/) = 0\n"
    "openat(AT_FDCWD, \"/opt/x/vlx.sys\", O_RDONLY|O_CLOEXEC) = 3\n"
    "read(3, \"servername dm1 = x) = 5\\n\", 4096) = 24\n"
    "close(3)                                = 0\n"
    "openat(AT_FDCWD, \"/opt/x/.vlxcopy.AbC123\", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0600) = 3\n"
    "write(3, \"abc\", 3)                     = 3\n"
    "--- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=12, si_status=0} ---\n"
    "pipe2([4, 5], O_CLOEXEC)                 = 0\n"
    "close(5)                                = 0\n"
    "close(3)                                = 0\n"
    "renameat(3, \".vlxcopy.AbC123\", 3, \"vlx.sys\") = -1 ENOENT (No such file or directory)\n"
    "exit_group(1)                           = ?\n"
    "+++ exited with 1 +++\n";

// The 13 lines of kRun hold 11 calls: the "---" and "+++" lines drop out, so indexes after the
// write are not line positions.
TEST(TraceReading, CallsWithNamesResultsAndMarks) {
    std::vector<TraceCall> calls = parseTrace(kRun);
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls[0].sName, "execve");
    EXPECT_EQ(calls[1].iResult, 3);
    // A " = " inside a string argument is no result.
    EXPECT_EQ(calls[2].sName, "read");
    // The string holds "dm1 = x) = 5": splitting at its second " = " would pass the parenthesis
    // check and give 5.
    EXPECT_EQ(calls[2].iResult, 24);
    // The failed renameat; the error name and text after the number are ignored.
    EXPECT_EQ(calls[9].iResult, -1);
    EXPECT_TRUE(calls[10].bUnfinished);
    EXPECT_FALSE(calls[9].bUnfinished);
    // The first line has more parentheses after its result, which must not disturb the arguments.
    // The second ends in a quote before the padding, so it is dropped despite its "= ?".
    std::vector<TraceCall> faulted =
        parseTrace("write(3, \"abc\", 3) = -1 ENOSPC (No space left on device) (INJECTED)\n"
                   "rename(\"a\", \"b\"                  = ?\n");
    ASSERT_EQ(faulted.size(), 1u) << "lines without a closing parenthesis are no calls";
    EXPECT_TRUE(faulted[0].bInjected);
}

// What one call, identified by name and count, should yield; bErrors stands for two points, one of
// each error kind.
struct PointCount {
    char const* sCall;
    int iWhen;
    bool bKill;
    bool bErrors; // ENOSPC and EIO
};

// Descriptor 3 is used twice in kRun, first for reading and then for writing, so only its second
// close, the third close overall, may get errors.
TEST(FaultPoints, KillAtEveryCallButTheFirstErrorsWhereFilesChange) {
    std::vector<FaultPoint> points = faultPoints(parseTrace(kRun));
    PointCount const expected[] = {
        {"execve", 1, false, false}, // strace never injects into the first execve
        {"openat", 1, true, false},  // opened for reading
        {"read", 1, true, false},    {"close", 1, true, false}, // a read descriptor
        {"openat", 2, true, true},                              // creates
        {"write", 1, true, true},    {"pipe2", 1, true, false},
        {"close", 2, true, false}, // a pipe's end
        {"close", 3, true, true},  // the written file
        {"renameat", 1, true, true}, {"exit_group", 1, true, false},
    };
    for (PointCount const& c : expected) {
        // Counting instead of searching makes a point listed twice fail as well.
        auto count = [&](FaultKind eKind) {
            return std::count_if(points.begin(), points.end(), [&](FaultPoint const& p) {
                return p.sCall == c.sCall && p.iWhen == c.iWhen && p.eKind == eKind;
            });
        };
        EXPECT_EQ(count(FaultKind::kKill), c.bKill ? 1 : 0) << c.sCall << " #" << c.iWhen;
        EXPECT_EQ(count(FaultKind::kNoSpace), c.bErrors ? 1 : 0) << c.sCall << " #" << c.iWhen;
        EXPECT_EQ(count(FaultKind::kIoError), c.bErrors ? 1 : 0) << c.sCall << " #" << c.iWhen;
    }
    // Ten kills for 11 calls less the first, plus two errors for each of the four changing calls
    // (openat 2, write 1, close 3, renameat 1): 18. This catches points the table does not name.
    EXPECT_EQ(points.size(), 10u + 2 * 4u);
}

// The count runs over all closes, whatever their descriptor. The expected order is that of the
// calls, and within the third close the kill, then ENOSPC, then EIO.
TEST(FaultPoints, InjectOptionCountsCallsOfTheSameName) {
    std::vector<FaultPoint> points = faultPoints(parseTrace(kRun));
    std::vector<std::string> options;
    for (FaultPoint const& p : points)
        if (p.sCall == "close")
            options.push_back(injectOption(p));
    EXPECT_EQ(options, (std::vector<std::string>{
                           "inject=close:signal=KILL:when=1", "inject=close:signal=KILL:when=2",
                           "inject=close:signal=KILL:when=3", "inject=close:error=ENOSPC:when=3",
                           "inject=close:error=EIO:when=3"}));
}

TEST(FaultPoints, ReachedOnlyWhereTheFaultedRunFollowedTheRecordedOne) {
    std::vector<TraceCall> recorded = parseTrace(kRun);
    // Index 5 is the write: execve, openat, read, close and openat come before it.
    FaultPoint kill{FaultKind::kKill, "write", 1, 5};
    FaultPoint enospc{FaultKind::kNoSpace, "write", 1, 5};
    // The five recorded calls up to the write, shared by the faulted runs below so that they
    // differ only where intended.
    std::string sPrefix(kRun, std::string(kRun).find("write("));
    std::vector<TraceCall> killed = parseTrace(sPrefix + "write(3, \"abc\", 3) = ?\n"
                                                         "+++ killed by SIGKILL +++\n");
    // The marked write is not the last call here: the run handles the error and ends in
    // exit_group, itself unfinished.
    std::vector<TraceCall> failed = parseTrace(
        sPrefix + "write(3, \"abc\", 3) = -1 ENOSPC (No space left on device) (INJECTED)\n"
                  "exit_group(0) = ?\n");
    EXPECT_TRUE(reachedPoint(recorded, killed, kill));
    // A killed call carries no injection mark, so an error point finds nothing.
    EXPECT_FALSE(reachedPoint(recorded, killed, enospc));
    EXPECT_TRUE(reachedPoint(recorded, failed, enospc));
    EXPECT_FALSE(reachedPoint(recorded, failed, kill)) << "the run went on after the call";
    // A pipe read once more before the point is the same way.
    std::string sMoreReads = sPrefix;
    // Goes in before the first close, right after the recorded read, which moves the write from
    // index 5 to 6 while the recorded point stays at 5.
    sMoreReads.insert(sMoreReads.find("close(3)"), "read(3, \"\", 4096) = 0\n");
    EXPECT_TRUE(reachedPoint(recorded,
                             parseTrace(sMoreReads + "write(3, \"abc\", 3) = ?\n"
                                                     "+++ killed by SIGKILL +++\n"),
                             kill));
    // Another call before the point: the run took another way.
    std::vector<TraceCall> other =
        parseTrace("execve(\"x\", [], 0x0) = 0\ngetpid() = 7\n" +
                   sPrefix.substr(sPrefix.find('\n') + 1) + "write(3, \"abc\", 3) = ?\n");
    // The last call is an unfinished write as the point wants; only the extra getpid among the
    // names before it makes this false.
    EXPECT_FALSE(reachedPoint(recorded, other, kill));
}

} // namespace
