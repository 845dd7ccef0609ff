// Service setup: brings a node's service into use once its service file is in place.
//
//   serviceSetup  sets the service file's mode, registers (init script) or enables (systemd) the
//                 service, then starts it, stopping it first when it runs, so that it restarts
#pragma once

// Returns 1 when the service ends up started, else 0; always prints the result line.
int serviceSetup(char const* sNodeName);
