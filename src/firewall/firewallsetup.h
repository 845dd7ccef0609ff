// Firewall setup commands: open the web server's ports or a node's three ports.
#pragma once

// Opens the HTTP and HTTPS ports named in the web server's bootstrap.properties (while the
// firewall runs), then always writes the File Restore logging configuration. Prints nothing.
void setupFirewall();

// Opens the three ports (while the firewall runs) and prints "Success". Returns 1.
int cadFirewallSetup(char const* sPort1, char const* sPort2, char const* sPort3);
