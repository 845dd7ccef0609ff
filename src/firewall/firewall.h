// Firewall detection and TCP port rules.
//
// The family is decided anew at each call: /etc/redhat-release with /etc/systemd is firewalld,
// /etc/redhat-release alone the iptables service, /etc/SuSE-release (without the former)
// SuSEfirewall2; anything else is unsupported. The tools' error output reaches the utility's
// standard output ahead of the caller's result line.
#pragma once

// The family's name: "firewalld", "iptables" (the iptables service) or "SuSEfirewall2"; nullptr
// where none is supported.
char const* firewallFamilyName();

// True when the family's status command shows the firewall active.
bool checkFirewallRunning();

// 1 when the rule listing names the TCP port as a destination port, else 0.
int checkPortNumInFireWall(char const* sPortNum);

// Adds ("add") or removes (any other action word) the rule that accepts the TCP port.
void setPortNumInFireWall(char const* sAction, char const* sPortNum);

// Applies changed rules, only while the firewall runs.
void restartFirewall();
