/*
 * Opens a set of ports in one pass: check that the firewall runs, add the ports that are not
 * listed yet, then restart once so that the new rules apply together. With the firewall stopped,
 * no rule is touched.
 */
#include "firewall/firewallsetup.h"

#include "base/hostcmd.h"
#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"
#include "firewall/firewall.h"
#include "firewall/webports.h"
#include "hostprep/frlogconfig.h"
#include "install/installmap.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kValueSize = 32;

void addPortUnlessListed(char const* sPortNum) {
    if (checkPortNumInFireWall(sPortNum) != 1)
        setPortNumInFireWall("add", sPortNum);
}

} // namespace

void setupFirewall() {
    char sHttp[kValueSize] = "";
    char sHttps[kValueSize] = "";
    if (checkFirewallRunning() && readWebPorts(sHttp, sHttps, kValueSize)) {
        Log("SetupFirewall: Adding ports http:%s https:%s to firewall.\n", sHttp, sHttps);
        addPortUnlessListed(sHttp);
        addPortUnlessListed(sHttps);
        restartFirewall();
    }
    // Stands outside the condition because the logging configuration is needed whether or not the
    // firewall runs or the ports could be read.
    createFRLogConfig();
}

int cadFirewallSetup(char const* sPort1, char const* sPort2, char const* sPort3) {
    if (checkFirewallRunning()) {
        Log("cadFirewallSetup: Adding ports %s, %s and %s to firewall.\n", sPort1, sPort2, sPort3);
        addPortUnlessListed(sPort1);
        addPortUnlessListed(sPort2);
        addPortUnlessListed(sPort3);
        restartFirewall();
    }
    printResult("cadFirewallSetup", 1);
    return 1;
}
