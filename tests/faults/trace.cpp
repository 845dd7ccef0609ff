/*
 * Turns the text strace prints for one run into calls, numbers the points where a fault can be
 * injected, and later judges whether a faulted run failed at the chosen one. parseTrace() feeds
 * faultPoints(), which walks the calls once in order, carrying a count per call name and the
 * descriptors open for writing that changesFiles() needs. injectOption() words one point for
 * strace, and reachedPoint() compares the trace of the resulting run with the recorded one.
 */
#include "trace.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

constexpr char kInjectedMark[] = "(INJECTED)";

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Reads "name(args) = result..." into *pCall; false for anything else.
bool parseCallLine(std::string const& sLine, TraceCall* pCall) {
    std::size_t iOpen = sLine.find('(');
    if (iOpen == 0 || iOpen == std::string::npos ||
        !std::all_of(sLine.begin(), sLine.begin() + static_cast<long>(iOpen), isNameChar))
        return false;
    // The last " = " counts, since a printed string argument may hold one too.
    std::size_t iEquals = sLine.rfind(" = ");
    if (iEquals == std::string::npos || iEquals < iOpen)
        return false;
    // Skips the padding strace puts before "="; what precedes it must be the closing parenthesis,
    // or the line was cut short.
    std::size_t iClose = sLine.find_last_not_of(' ', iEquals);
    if (iClose == std::string::npos || sLine[iClose] != ')')
        return false;
    pCall->sName = sLine.substr(0, iOpen);
    pCall->sArgs = sLine.substr(iOpen + 1, iClose - iOpen - 1);
    std::string sResult = sLine.substr(iEquals + 3);
    pCall->bUnfinished = sResult.rfind('?', 0) == 0;
    // Base 0 also reads results printed in hex, and parsing stops at the first space: "-1 ENOENT
    // (...)" gives -1.
    pCall->iResult = pCall->bUnfinished ? 0 : strtol(sResult.c_str(), nullptr, 0);
    pCall->bInjected = sResult.find(kInjectedMark) != std::string::npos;
    return true;
}

bool isOneOf(std::string const& sName, std::initializer_list<char const*> names) {
    return std::any_of(names.begin(), names.end(), [&](char const* s) { return sName == s; });
}

bool isOpen(std::string const& sName) {
    return isOneOf(sName, {"open", "openat", "openat2", "creat"});
}

bool opensForWriting(TraceCall const& call) {
    if (call.sName == "creat")
        return true;
    // Searching the whole argument text finds the flags wherever the call takes them: second in
    // open, third in openat, inside a struct in openat2.
    for (char const* sFlag :
         {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "O_TMPFILE"}) {
        if (call.sArgs.find(sFlag) != std::string::npos)
            return true;
    }
    return false;
}

long firstArgument(TraceCall const& call) {
    return strtol(call.sArgs.c_str(), nullptr, 10);
}

} // namespace

std::vector<TraceCall> parseTrace(std::string const& sText) {
    std::vector<TraceCall> calls;
    std::istringstream in(sText);
    for (std::string sLine; std::getline(in, sLine);) {
        TraceCall call;
        if (parseCallLine(sLine, &call))
            calls.push_back(call);
    }
    return calls;
}

bool changesFiles(TraceCall const& call, std::vector<long> const& writtenFds) {
    if (isOpen(call.sName))
        return opensForWriting(call);
    if (call.sName == "close")
        return std::find(writtenFds.begin(), writtenFds.end(), firstArgument(call)) !=
               writtenFds.end();
    // These match by name alone: a write counts whatever its descriptor, and a call that failed in
    // the recording counts too.
    return isOneOf(call.sName, {"write",     "pwrite64", "writev",    "pwritev",
                                "pwritev2",  "fsync",    "fdatasync", "sync_file_range",
                                "ftruncate", "truncate", "fallocate", "copy_file_range",
                                "sendfile",  "rename",   "renameat",  "renameat2",
                                "link",      "linkat",   "symlink",   "symlinkat",
                                "unlink",    "unlinkat", "mkdir",     "mkdirat",
                                "rmdir",     "chmod",    "fchmod",    "fchmodat",
                                "chown",     "fchown",   "fchownat",  "lchown"});
}

std::vector<FaultPoint> faultPoints(std::vector<TraceCall> const& calls) {
    std::vector<FaultPoint> points;
    std::map<std::string, int> counts;
    std::vector<long> writtenFds;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        TraceCall const& call = calls[i];
        // Counted for every call, even the first, which gets no kill point: a second execve is
        // number 2.
        int iWhen = ++counts[call.sName];
        if (i > 0)
            points.push_back({FaultKind::kKill, call.sName, iWhen, i});
        // Must come before the list is updated below: a close finds its descriptor only while it
        // is still listed.
        if (changesFiles(call, writtenFds)) {
            points.push_back({FaultKind::kNoSpace, call.sName, iWhen, i});
            points.push_back({FaultKind::kIoError, call.sName, iWhen, i});
        }
        // An unfinished open has iResult 0, which would pass for descriptor 0. Closing drops the
        // number because the kernel reuses it, perhaps for a file that is only read.
        if (isOpen(call.sName) && call.iResult >= 0 && !call.bUnfinished && opensForWriting(call))
            writtenFds.push_back(call.iResult);
        else if (call.sName == "close")
            std::erase(writtenFds, firstArgument(call));
    }
    return points;
}

char const* faultKindName(FaultKind eKind) {
    switch (eKind) {
    case FaultKind::kKill:
        return "KILL";
    case FaultKind::kNoSpace:
        return "ENOSPC";
    case FaultKind::kIoError:
        return "EIO";
    }
    return "?";
}

std::string injectOption(FaultPoint const& point) {
    std::string sHow = point.eKind == FaultKind::kKill
                           ? "signal=KILL"
                           : std::string("error=") + faultKindName(point.eKind);
    // A bare number after "when=" selects that one call, so later calls of the same name run
    // normally.
    return "inject=" + point.sCall + ":" + sHow + ":when=" + std::to_string(point.iWhen);
}

namespace {

// How often a run reads a pipe depends on how its child wrote: those calls do not tell a way.
std::vector<std::string> namesWithoutReads(std::vector<TraceCall> const& calls, std::size_t iEnd) {
    std::vector<std::string> names;
    for (std::size_t j = 0; j < iEnd && j < calls.size(); ++j) {
        if (calls[j].sName != "read")
            names.push_back(calls[j].sName);
    }
    return names;
}

} // namespace

bool reachedPoint(std::vector<TraceCall> const& recorded, std::vector<TraceCall> const& faulted,
                  FaultPoint const& point) {
    // Also keeps size() - 1 below from wrapping around on an empty trace.
    if (point.iIndex >= recorded.size() || faulted.empty())
        return false;
    // The faulted call: the one marked, or the last one when the run was killed on entry.
    std::size_t i = faulted.size() - 1;
    if (point.eKind != FaultKind::kKill) {
        auto it = std::find_if(faulted.begin(), faulted.end(),
                               [](TraceCall const& call) { return call.bInjected; });
        if (it == faulted.end())
            return false;
        i = static_cast<std::size_t>(it - faulted.begin());
    } else if (!faulted[i].bUnfinished) {
        return false;
    }
    // The two positions may differ by extra reads, so the names before them are compared, not the
    // indexes.
    return faulted[i].sName == point.sCall &&
           namesWithoutReads(faulted, i) == namesWithoutReads(recorded, point.iIndex);
}
