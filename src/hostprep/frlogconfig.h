// The File Restore logging configuration <web profile>/frGUI/FRLog.config.
#pragma once

// Whether <web profile>/frGUI/FRLog.config is there as a regular file (a link there is not
// followed). Looks only.
bool frLogConfigPresent();

// Makes sure the configuration exists: an existing file (a regular file with a single name) stays
// as it is; otherwise the web application's installed copy is copied, or else the built-in
// template (every category off) is written. A new file and its directory are then given to the
// service user tovrex. A link, FIFO or second name of another file where frGUI, the file or the
// installed copy should be is refused with a log line: nothing is written or given away then.
// Reports nothing else.
void createFRLogConfig();
