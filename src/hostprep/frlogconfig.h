// The File Restore logging configuration <web profile>/frGUI/FRLog.config.
#pragma once

// Makes sure the configuration exists: an existing file stays as it is; otherwise the web
// application's installed copy is copied, or else the built-in template (every category off) is
// written. The directory and the file are then given to the service user tovrex. Reports nothing.
void createFRLogConfig();
