// The map of the installation: every place the backup client package and its web server keep
// the files this utility reads or changes, each written here once. Directories are given below
// the installation root (see discovery.h), which the package manager decides.
#pragma once

#include <cstddef>

// The package whose files make the installation, and one of its files that names the root.
inline constexpr char kClientPackage[] = "QUBnx-BA";
inline constexpr char kRootMarkerFile[] = "rc.vlxcad";

// Directories below the installation root.
enum class InstallDir {
    kClient,     // the client directory: vlx.sys, node options files, node logs
    kWebProfile, // the web server's profile: bootstrap.properties
    kFrGui,      // the web profile's frGUI: FRLog.config, given to the service account
    kFrApiWar,   // the installed web application: its own FRLog.config
    kFrapiFiles, // the web profile's staging of node files and unit templates
};

// The directory's path below the root, starting with a slash and without a final one.
char const* installDirSuffix(InstallDir eDir);

// File names in those directories.
inline constexpr char kOptionsFileName[] = "vlx.sys";            // client dir: the node stanzas
inline constexpr char kOptionsRemovalName[] = "vlx.new";         // client dir: old versions left it
inline constexpr char kLogConfigName[] = "vlxutillnx.conf";      // client dir: the log settings
inline constexpr char kBootstrapName[] = "bootstrap.properties"; // web profile: its ports
inline constexpr char kFrLogConfigName[] = "FRLog.config";       // frGUI and the web application
inline constexpr char kNodeOptionsFormat[] = "vlx.%s.opt";       // client dir and frapifiles
inline constexpr char kNodeStanzaFormat[] = "vlx.%s.sys";        // frapifiles
inline constexpr char kNodeErrorLogFormat[] = "vlxerror.%s.log"; // client dir
inline constexpr char kNodeSchedLogFormat[] = "vlxsched.%s.log"; // client dir

// The nodes' services: one systemd unit template for all nodes, or one init script per node.
inline constexpr char kUnitDir[] = "/etc/systemd/system";
inline constexpr char kUnitTemplateName[] = "vlxcad@.service";
inline constexpr char kInitScriptDir[] = "/etc/init.d";
inline constexpr char kInitScriptFormat[] = "vlxcad.%s";

// The account the web server runs as; its group has the same name.
inline constexpr char kServiceAccount[] = "tovrex";

// Composes "<installation root><directory>/<sName>" (sName nullptr or empty: the directory
// itself) into sBuf. False, sBuf empty, when the root cannot be found or the path does not fit
// into iSize bytes: such a path names no file.
bool composeInstallPath(char* sBuf, std::size_t iSize, InstallDir eDir, char const* sName);
