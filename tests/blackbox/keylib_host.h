// Sandbox hosts with a key-management library: our stand-in or a test double, the key database,
// and test users with real shadow entries.
#pragma once

#include "sandbox_host.h"

inline constexpr char kKeyLibPath[] = "/usr/local/ordax/zkt8_64/lib64/libzkt8km_64.so";
inline constexpr char kKdbPath[] = "/etc/zarn/ZRK.KDB";
inline constexpr char kLoadingLine[] =
    "Loading library[/usr/local/ordax/zkt8_64/lib64/libzkt8km_64.so]";

class KeyLibHost : public ClientHost {
  protected:
    // The backup client with logging on, and the stand-in installed.
    void SetUp() override;

    // Installs a library from the build directory: "libzkt8km_64.so" (the stand-in) or a double,
    // "testlibs/<variant>.so".
    void installKeyLibrary(std::string const& sBuildFile);
    // Installs a double with its behaviour settings (see tests/zktdouble/zktdouble.cpp).
    void installDouble(std::string const& sVariant, std::string const& sBehaviour = "");
    // The double's notes of the calls it received, one a line.
    std::vector<std::string> doubleCalls();

    // Stores the secret under the label with our key tool (creating the database when missing).
    void storeSecret(std::string const& sLabel, std::string const& sSecret);
    // Runs the secret store test driver: "set", "delete" or "get" with the label.
    RunResult storeDriver(std::string const& sVerb, std::string const& sLabel,
                          std::string const& sInput = "");

    // The log without the dispatcher's start and argument lines: what the command wrote.
    std::vector<std::string> commandLog();
    // The whole log and standard output, for checks that a text never shows.
    std::string everythingShown(RunResult const& r);
    void clearLog();

    // A user made with useradd; chpasswd sets the password with the given options.
    void addUser(std::string const& sUser);
    void setUserPassword(std::string const& sUser, std::string const& sPassword,
                         std::string const& sChpasswdOptions = "");
    // Sets the shadow field itself (usermod -p).
    void setShadowField(std::string const& sUser, std::string const& sField);
    std::string shadowField(std::string const& sUser);
};
