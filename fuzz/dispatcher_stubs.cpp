// Every function the command table reaches, reduced to noting its call.
#include "dispatcher_stubs.h"

#include "cleanup/cleanup.h"
#include "cli/filehelpers.h"
#include "cli/log.h"
#include "credentials/secretstore.h"
#include "credentials/uservalidation.h"
#include "firewall/firewallsetup.h"
#include "hostprep/dbpath.h"
#include "hostprep/frlogconfig.h"
#include "hostprep/sudoers.h"
#include "options/discovery.h"
#include "options/nodequery.h"
#include "options/portprobe.h"
#include "options/stanza.h"
#include "service/servicectl.h"
#include "service/servicesetup.h"

#include <cstdio>

namespace {

// The count adds up over calls, while the name and arguments are those of the latest one.
HandlerCall g_call;

// Copies the arguments into strings, so they outlive the caller's buffers; none may be null, as
// std::string cannot be built from a null pointer. The fixed 1 becomes the result of every int
// stub below.
int note(char const* sHandler, std::vector<std::string> args = {}) {
    ++g_call.iCalls;
    g_call.sHandler = sHandler;
    g_call.args = std::move(args);
    return 1;
}

} // namespace

// Must run before each input, or iCalls still counts the handlers of earlier ones.
void resetHandlerCalls() {
    g_call = HandlerCall();
}
// Refers to the live record, so a later note or reset changes what the caller sees.
HandlerCall const& lastHandlerCall() {
    return g_call;
}

// Leaves the record alone, so log lines never count as handler calls.
void Log(char const*, ...) {}
void printResult(char const* sName, int iSuccess) {
    (void)sName;
    (void)puts(iSuccess ? "Success" : "Failed");
}
// Counts as a call though it returns nothing: setLogging followed by getBRVersion gives iCalls 2
// with getBRVersion as the name.
void setLogging(bool) {
    note("setLogging");
}
int getBRVersion() {
    return note("getBRVersion");
}
int getBRLocation() {
    return note("getBRLocation");
}
// Drops both flags, so calls that differ only in a flag look alike.
int copyFile(char const* a, char const* b, bool, bool) {
    return note("copyFile", {a, b});
}
int getDmNodeList() {
    return note("getDmNodeList");
}
int getHttpPort(char const* a) {
    return note("getHttpPort", {a});
}
int checkPort(char const* a) {
    return note("checkPort", {a});
}
int checkPortUsed(char const* a, char const* b) {
    return note("checkPortUsed", {a, b});
}
int createSysFile(char const* a, char const* b, char const* c) {
    return note("createSysFile", {a, b, c});
}
int removeNodeFromSysFile(char const* a) {
    return note("removeNodeFromSysFile", {a});
}
void createFRLogConfig() {
    note("createFRLogConfig");
}
void setupFirewall() {
    note("setupFirewall");
}
int cadFirewallSetup(char const* a, char const* b, char const* c) {
    return note("cadFirewallSetup", {a, b, c});
}
void setupSudoer() {
    note("setupSudoer");
}
int createDbPath(char const* a) {
    return note("createDbPath", {a});
}
int serviceSetup(char const* a) {
    return note("serviceSetup", {a});
}
int serviceRemove(char const* a) {
    return note("serviceRemove", {a});
}
// The flag is dropped here too, leaving a and b as the recorded arguments.
int serviceCommand(char const* a, char const* b, bool) {
    return note("serviceCommand", {a, b});
}
int serviceStatus(char const* a, char const* b, bool) {
    return note("serviceStatus", {a, b});
}
int cleanupDmFiles(char const* a, bool) {
    return note("cleanupDmFiles", {a});
}
int cleanupDm(char const* a) {
    return note("cleanupDm", {a});
}
int cleanupDmAll() {
    return note("cleanupDmAll");
}
int validateUser(char const* a, char const* b) {
    return note("validateUser", {a, b});
}
int checkit(char const* a) {
    return note("checkit", {a});
}
