// Reading a system call trace of one utility run and numbering the points at which a fault can
// be injected: every call (the process killed on entry), and every call that writes (an error).
#pragma once

#include <string>
#include <vector>

// One line of a trace as strace writes it without -f: "name(arguments) = result ...".
struct TraceCall {
    std::string sName;
    std::string sArgs;        // the text between the parentheses, as printed
    long iResult = 0;         // the return value; -1 for an error; 0 when it is "?"
    bool bUnfinished = false; // "= ?": the call never returned (the process ended in it)
    bool bInjected = false;   // strace marked the result "(INJECTED)"
};

// The calls of a trace in order; signal lines ("--- ...") and the end line ("+++ ...") are not
// calls. A line that cannot be read as a call is skipped.
std::vector<TraceCall> parseTrace(std::string const& sText);

// How one point fails its call.
enum class FaultKind { kKill, kNoSpace, kIoError };

struct FaultPoint {
    FaultKind eKind;
    std::string sCall;  // the system call's name
    int iWhen;          // its count among the calls of that name, from 1
    std::size_t iIndex; // its place in the whole trace, from 0
};

// The points of a recorded trace: a kill on entry to every call but the first (strace never
// injects into the first execve), and ENOSPC and EIO at every call that changes a file: writes,
// flushes, truncation, renames, links, removals, new directories, owner and mode changes, opens
// that create or write, and the close of a descriptor that was opened for writing (a failed
// close of a read or pipe descriptor would leave it open and a child waiting for its end).
std::vector<FaultPoint> faultPoints(std::vector<TraceCall> const& calls);

// True when the call changes a file, given the descriptors open for writing at that moment.
bool changesFiles(TraceCall const& call, std::vector<long> const& writtenFds);

// The strace option that injects the fault of the point: "inject=write:error=ENOSPC:when=3".
std::string injectOption(FaultPoint const& point);

// True when a faulted run's trace shows the fault at the recorded place: the faulted call (the
// one killed on entry, or the one with the injection mark) is the point's call, and the calls
// before it are the recorded ones by name, reads aside (how often a pipe is read depends on how
// the child wrote to it).
bool reachedPoint(std::vector<TraceCall> const& recorded, std::vector<TraceCall> const& faulted,
                  FaultPoint const& point);

char const* faultKindName(FaultKind eKind);
