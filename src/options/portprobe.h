// Port probing and the free-port search.
#pragma once

// Binds a fresh IPv4 TCP socket to the port on all local addresses and closes it again.
// The text is read as strtol reads it. Returns 1 when the bind succeeded, 0 otherwise.
// A number outside 0..65535 is refused without a probe.
int checkPort(char const* sPortNum);
int checkPortUsed(long iPortNum);

// Counts up from the start port past every number the options file <sDirectory>/vlx.sys mentions
// and prints "Success <port>" with the first unmentioned port that can be bound, or "Failed".
int checkPortUsed(char const* sDirectory, char const* sStartPort);
