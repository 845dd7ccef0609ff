// Host kind, decided anew at each call from the host's files.
#pragma once

// A systemd host has /etc/systemd; any other is an init-script host.
bool isSystemdHost();
// Red Hat family hosts have /etc/redhat-release; SUSE hosts /etc/SuSE-release.
bool isRedHatHost();
bool isSuseHost();
