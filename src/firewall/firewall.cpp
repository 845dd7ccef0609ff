/*
 * Opens and closes TCP ports in the host's firewall by running the host's own tools and reading
 * their text output. The status check, the rule commands and the restart all pick their tool
 * through firewallFamily, and no state is kept between calls. A port change takes
 * setPortNumInFireWall and then restartFirewall: a firewalld rule goes into the permanent
 * configuration only and takes effect with the reload. Neither function returns a result, so a
 * command that could not be run shows only in the log.
 */
#include "firewall/firewall.h"

#include "base/hostcmd.h"
#include "base/hostkind.h"
#include "base/log.h"
#include "base/textformat.h"
#include "base/wordcheck.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kCommandSize = 256;
constexpr std::size_t kStatusLineSize = 4096;
constexpr std::size_t kListingLineSize = 1024;
constexpr char kUnsupportedLine[] = "firewall setup: Unsupported OS\n";

enum class Family { kFirewalld, kIptablesService, kSuseFirewall2, kUnsupported };

// Systemd is asked about only on a Red Hat host, where it tells firewalld from the iptables
// service.
Family firewallFamily() {
    if (isRedHatHost())
        return isSystemdHost() ? Family::kFirewalld : Family::kIptablesService;
    return isSuseHost() ? Family::kSuseFirewall2 : Family::kUnsupported;
}

// Reads the status output: the first line that decides wins, else the family's default.
bool readRunningState(FILE* pPipe, Family eFamily) {
    char sLine[kStatusLineSize];
    while (fgets(sLine, sizeof sLine, pPipe) != nullptr) {
        switch (eFamily) {
        case Family::kFirewalld:
            if (strstr(sLine, "Active: active") != nullptr)
                return true;
            break;
        case Family::kIptablesService:
            if (strstr(sLine, "iptables: Firewall is not running") != nullptr)
                return false;
            break;
        case Family::kSuseFirewall2:
            if (strstr(sLine, "Active: active") != nullptr || strstr(sLine, "running") != nullptr)
                return true;
            break;
        case Family::kUnsupported:
            break;
        }
    }
    // Reached when no line decided. The iptables service then counts as running, because only its
    // "not running" message is looked for; the other families need a line that says they are
    // active.
    return eFamily == Family::kIptablesService;
}

// True when the listing line names the port as a destination port: "dpt:<port>" followed by a
// non-digit or the end. A port's digits elsewhere (9080 for 80, an address) do not count.
bool namesDestinationPort(char const* sLine, char const* sPortNum) {
    std::size_t iLen = strlen(sPortNum);
    // For port 80, "dpt:8080" matches the first two digits but is rejected because another digit
    // follows, while "dpt:80" at the end of the line is accepted. The search goes on after a
    // mismatch, since a line may hold more than one "dpt:".
    for (char const* s = strstr(sLine, "dpt:"); s != nullptr; s = strstr(s + 1, "dpt:")) {
        char const* sDigits = s + 4;
        if (strncmp(sDigits, sPortNum, iLen) == 0 &&
            !(sDigits[iLen] >= '0' && sDigits[iLen] <= '9'))
            return true;
    }
    return false;
}

// Composes the family's rule command; false on an unsupported host (logged). A command that does
// not fit is left empty: the caller runs nothing.
bool composeRuleCommand(char* sCommand, std::size_t iSize, char const* sAction,
                        char const* sPortNum) {
    // Only iptables needs this translation to -I or -D; the other tools get the action word
    // itself.
    bool bAdd = strcmp(sAction, "add") == 0;
    switch (firewallFamily()) {
    case Family::kFirewalld:
        Log("Redhat firewall setup\n");
        (void)formatText(sCommand, iSize,
                         "firewall-cmd --permanent --%s-port=%s/tcp 2>&1 >/dev/null", sAction,
                         sPortNum);
        return true;
    case Family::kIptablesService:
        Log("Redhat firewall setup\n");
        (void)formatText(sCommand, iSize,
                         "iptables %s INPUT -p tcp --dport %s -j ACCEPT 2>&1 >/dev/null",
                         bAdd ? "-I" : "-D", sPortNum);
        return true;
    case Family::kSuseFirewall2:
        Log("Sles firewall setup\n");
        (void)formatText(sCommand, iSize, "yast firewall services %s zone=EXT tcpport=%s", sAction,
                         sPortNum);
        return true;
    case Family::kUnsupported:
        break;
    }
    Log(kUnsupportedLine);
    return false;
}

} // namespace

char const* firewallFamilyName() {
    switch (firewallFamily()) {
    case Family::kFirewalld:
        return "firewalld";
    case Family::kIptablesService:
        return "iptables";
    case Family::kSuseFirewall2:
        return "SuSEfirewall2";
    case Family::kUnsupported:
        break;
    }
    return nullptr;
}

bool checkFirewallRunning() {
    Family eFamily = firewallFamily();
    char const* sCommand = nullptr;
    switch (eFamily) {
    case Family::kFirewalld:
        sCommand = "/bin/systemctl status firewalld.service";
        break;
    case Family::kIptablesService:
        sCommand = "service iptables status";
        break;
    case Family::kSuseFirewall2:
        sCommand = "rcSuSEfirewall2 status";
        break;
    case Family::kUnsupported:
        Log(kUnsupportedLine);
        return false;
    }
    HostPipe pPipe = openHostPipe(sCommand);
    if (!pPipe)
        return false;
    bool bRunning = readRunningState(pPipe.get(), eFamily);
    (void)closeHostPipe(std::move(pPipe));
    return bRunning;
}

int checkPortNumInFireWall(char const* sPortNum) {
    if (!isPortWord(sPortNum))
        return 0;
    char sCommand[kCommandSize];
    // The port becomes part of a shell command line, so the isPortWord check has to stay ahead of
    // this. The grep only narrows the listing: for 80 it also passes 8080, which
    // namesDestinationPort then rejects.
    if (!formatText(sCommand, sizeof sCommand, "iptables -L -n | grep %s", sPortNum))
        return 0;
    HostPipe pPipe = openHostPipe(sCommand);
    if (!pPipe)
        return 0;
    char sLine[kListingLineSize];
    while (fgets(sLine, sizeof sLine, pPipe.get()) != nullptr) {
        if (namesDestinationPort(sLine, sPortNum)) {
            Log("setupFirewall - Port %s is in the firewall list - %s\n", sPortNum, sLine);
            return 1;
        }
    }
    return 0;
}

void setPortNumInFireWall(char const* sAction, char const* sPortNum) {
    // Only "add" looks for an existing rule, so that a repeated call does not insert a second one.
    if (strcmp(sAction, "add") == 0 && checkPortNumInFireWall(sPortNum) == 1)
        return;
    char sCommand[kCommandSize];
    if (!composeRuleCommand(sCommand, sizeof sCommand, sAction, sPortNum))
        return;
    // The command was composed from unchecked words, so both word checks must come before
    // runHostCommand; the chain stops at the first failure. An empty command, left when the text
    // did not fit, is not run either.
    if (!isSafeWord(sAction) || !isPortWord(sPortNum) || sCommand[0] == '\0' ||
        runHostCommand(sCommand) == -1)
        Log("Could not %s port = %s tcp to the firewall\n", sAction, sPortNum);
}

void restartFirewall() {
    if (!checkFirewallRunning())
        return;
    int iRes = 0;
    switch (firewallFamily()) {
    case Family::kFirewalld:
        iRes = runHostCommand("firewall-cmd --reload 2>&1 >/dev/null");
        break;
    case Family::kIptablesService:
        (void)runHostCommand("service iptables save 2>&1 >/dev/null");
        // The restart loads the saved rules, so the save has to come first: rules changed with
        // iptables live only in the running tables until then. iRes holds the restart's result
        // alone.
        iRes = runHostCommand("service iptables restart 2>&1 >/dev/null");
        break;
    case Family::kSuseFirewall2:
        iRes = runHostCommand("rcSuSEfirewall2 restart");
        break;
    case Family::kUnsupported:
        Log(kUnsupportedLine);
        return;
    }
    if (iRes == -1)
        Log("Could not restart the firewall.\n");
}
