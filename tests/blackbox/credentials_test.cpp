// checkit and validateUser: the key database through our library stand-in or a double, and
// shadow entries made by the real tools.
#include "keylib_host.h"

#include <crypt.h>

namespace {

using Lines = std::vector<std::string>;

std::string const kSecret = "S3cret-Known-4711";

class Checkit : public KeyLibHost {
  protected:
    RunResult check(std::string const& sInput) { return run({"checkit", "1"}, sInput); }
};

TEST_F(Checkit, TellsWhetherALabelCanBeReadAndNeverShowsTheSecret) {
    storeSecret("known", kSecret);
    storeSecret("blank", "");
    struct Case {
        char const* sWhat;
        char const* sPrepare; // shell command run first, or empty
        char const* sInput;
        char const* sOut;
        int iStatus;
        Lines log;
    } const cases[] = {
        {"stored label",
         "",
         "known\n",
         "Success\n",
         1,
         {kLoadingLine, "iRes 0   line 520", "iRes 0   line 525", "iRes 0   line 533",
          "checkit - Success"}},
        {"empty secret",
         "",
         "blank",
         "Success\n",
         1,
         {kLoadingLine, "iRes 0   line 520", "iRes 0   line 525", "iRes 0   line 533",
          "checkit - Success"}},
        {"unknown label",
         "",
         "unknown\n",
         "Failed\n",
         0,
         {kLoadingLine, "iRes 0   line 520", "iRes 11   line 525", "iRes 0   line 533",
          "checkit - Failed"}},
        {"no argument: the empty label",
         "",
         "",
         "Failed\n",
         0,
         {"ERROR: getArgs - Success", kLoadingLine, "iRes 0   line 520", "iRes 2   line 525",
          "iRes 0   line 533", "checkit - Failed"}},
        {"no stash",
         "mv /etc/zarn/ZRK.KDB.sth /tmp/",
         "known\n",
         "Failed\n",
         0,
         {kLoadingLine, "iRes 9   line 520", "checkit - Failed"}},
        {"no database",
         "rm -r /etc/zarn",
         "known\n",
         "Failed\n",
         0,
         {kLoadingLine, "iRes 66   line 520", "checkit - Failed"}},
        {"no library",
         "rm /usr/local/ordax/zkt8_64/lib64/libzkt8km_64.so",
         "known\n",
         "Failed\n",
         0,
         {kLoadingLine, "failed to load zektra lib", "checkit - Failed"}},
    };
    for (Case const& c : cases) {
        if (c.sPrepare[0] != '\0') {
            ASSERT_EQ(shell(c.sPrepare), 0) << c.sWhat;
        }
        clearLog();
        RunResult r = check(c.sInput);
        EXPECT_EQ(r.sOut, c.sOut) << c.sWhat;
        EXPECT_EQ(r.iStatus, c.iStatus) << c.sWhat;
        EXPECT_EQ(commandLog(), c.log) << c.sWhat;
        EXPECT_EQ(everythingShown(r).find(kSecret), std::string::npos) << c.sWhat;
    }
}

// The library runs as root: a library, a directory above it or a link on the way that the
// service account or another user could change is not loaded, and its code never runs.
TEST_F(Checkit, LoadsTheLibraryOnlyWhereRootAloneCanChangeIt) {
    ASSERT_EQ(shell("groupadd -g 1234 tovrex && useradd -M -u 1234 -g tovrex tovrex && "
                    "groupadd -g 2345 visitor && useradd -M -u 2345 -g visitor visitor"),
              0);
    std::string const sLib = kKeyLibPath;
    std::string const sDir = "/usr/local/ordax/zkt8_64/lib64";
    struct Case {
        char const* sWhat;
        std::string sPrepare;
        std::string sRefusal; // empty: loaded
    } const cases[] = {
        {"the library writable by the service account's group",
         "chgrp tovrex " + sLib + " && chmod 0775 " + sLib,
         "Error: " + sLib + " is writable by its group (gid 1234) - not trusted"},
        {"the library owned by the service account", "chown tovrex " + sLib,
         "Error: " + sLib + " is owned by uid 1234, not root - not trusted"},
        {"the library writable by everyone", "chmod 0757 " + sLib,
         "Error: " + sLib + " is writable by others - not trusted"},
        {"its directory writable by the service account's group",
         "chgrp tovrex " + sDir + " && chmod 0775 " + sDir,
         "Error: " + sDir + " is writable by its group (gid 1234) - not trusted"},
        {"a directory above it owned by another user", "chown visitor /usr/local/ordax/zkt8_64",
         "Error: /usr/local/ordax/zkt8_64 is owned by uid 2345, not root - not trusted"},
        {"a directory above it writable by everyone, sticky as /tmp", "chmod 1777 /usr/local/ordax",
         "Error: /usr/local/ordax is writable by others - not trusted"},
        {"a link on the way owned by the service account",
         "mv /usr/local/ordax/zkt8_64 /opt/zkt && ln -s /opt/zkt /usr/local/ordax/zkt8_64 && "
         "chown -h tovrex /usr/local/ordax/zkt8_64",
         "Error: /usr/local/ordax/zkt8_64 is a symbolic link owned by uid 1234, not root - not "
         "trusted"},
        {"root's link into a directory of the service account",
         "mkdir -m 0755 /srv/tovrex && chown tovrex /srv/tovrex && "
         "mv /usr/local/ordax/zkt8_64 /srv/tovrex/zkt && "
         "ln -s /srv/tovrex/zkt /usr/local/ordax/zkt8_64",
         "Error: /srv/tovrex is owned by uid 1234, not root - not trusted"},
        {"root's links all the way: a relative link to a directory, a versioned library",
         "mv /usr/local/ordax/zkt8_64 /opt/zkt && ln -s ../../../opt/zkt /usr/local/ordax/zkt8_64 "
         "&& mv " +
             sLib + " " + sLib + ".1 && ln -s libzkt8km_64.so.1 " + sLib,
         ""},
        {"root's files as installed", "true", ""},
    };
    for (bool bSystemd : {true, false}) {
        if (!bSystemd) {
            ASSERT_EQ(shell("rm -rf /etc/systemd"), 0);
        }
        for (Case const& c : cases) {
            std::string const sWhat =
                std::string(c.sWhat) + (bSystemd ? " (systemd host)" : " (init-script host)");
            ASSERT_EQ(shell("rm -rf /usr/local/ordax /opt/zkt /srv/tovrex /run/zktdouble"), 0);
            installDouble("full");
            ASSERT_EQ(shell(c.sPrepare), 0) << sWhat;
            clearLog();
            RunResult r = check("label\n");
            bool const bRefused = !c.sRefusal.empty();
            EXPECT_EQ(r.sOut, bRefused ? "Failed\n" : "Success\n") << sWhat;
            EXPECT_EQ(r.iStatus, bRefused ? 0 : 1) << sWhat;
            if (bRefused) {
                EXPECT_EQ(commandLog(), (Lines{kLoadingLine, c.sRefusal,
                                               "failed to load zektra lib", "checkit - Failed"}))
                    << sWhat;
                EXPECT_FALSE(fileExists("/run/zktdouble/loaded")) << sWhat << ": its code ran";
                EXPECT_TRUE(doubleCalls().empty()) << sWhat;
            } else {
                EXPECT_EQ(readFile("/run/zktdouble/loaded"), "euid 0\n") << sWhat;
            }
        }
    }
}

TEST_F(Checkit, LoaderStopsAtTheFirstMissingEntryPoint) {
    struct Case {
        char const* sVariant;
        char const* sMissing;
        char const* sNext; // the name after it, never looked up
    } const cases[] = {
        {"omit_init", "ZKTKM_Init", "ZKTKM_CreateNewKeyDbEx"},
        {"omit_free", "ZKTKM_Free", "ZKTKM_GenerateRandomData"},
        {"omit_stash", "ZKTKM_StashKeyDbPwdEx", nullptr},
    };
    for (Case const& c : cases) {
        installDouble(c.sVariant);
        clearLog();
        RunResult r = run({"checkit", "1"}, "known\n", {"LD_DEBUG=symbols"});
        EXPECT_EQ(r.sOut, std::string("Error finding [") + c.sMissing + "]\nFailed\n");
        EXPECT_EQ(r.iStatus, 0) << c.sVariant;
        EXPECT_EQ(commandLog(),
                  (Lines{kLoadingLine, "failed to load zektra lib", "checkit - Failed"}))
            << c.sVariant;
        EXPECT_EQ(doubleCalls(), Lines{}) << c.sVariant << ": ZKTKM_Init is not called";
        EXPECT_NE(r.sErr.find(std::string("symbol=") + c.sMissing + ";"), std::string::npos);
        if (c.sNext != nullptr) {
            EXPECT_EQ(r.sErr.find(std::string("symbol=") + c.sNext + ";"), std::string::npos)
                << c.sVariant;
        }
    }
}

TEST_F(Checkit, CallsTheLibraryAsItExpectsAndWipesTheSecretItHandsBack) {
    installDouble("full", "secret-length 2000\n");
    RunResult r = check("label\n");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(doubleCalls(), (Lines{
                                 "ZKTKM_Init",
                                 "ZKTKM_OpenKeyDbMode /etc/zarn/ZRK.KDB (null) ro handle=0",
                                 "ZKTKM_ExtractSecretKey 7 label secret=(null) length=0",
                                 "ZKTKM_Free 2000 bytes, 0 not wiped",
                                 "ZKTKM_CloseKeyDb 7",
                             }));
    EXPECT_EQ(everythingShown(r).find("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

class ValidateUser : public KeyLibHost {
  protected:
    RunResult validate(std::string const& sUser, std::string const& sLabel) {
        return run({"validateUser", "2"}, sUser + "\n" + sLabel + "\n");
    }
    // What must never show: the secret, the stored hash and its salt (text up to the last "$").
    void expectNothingSecretShown(RunResult const& r, std::string const& sSecret,
                                  std::string const& sStored, std::string const& sWhat) {
        std::string const sShown = everythingShown(r);
        std::string const sSalt = sStored.substr(0, sStored.rfind('$'));
        std::string const sSaltProper = sSalt.substr(sSalt.rfind('$') + 1);
        for (std::string const& sText :
             {sSecret, sStored, sSalt, sSaltProper, sStored.substr(sSalt.size())}) {
            if (sText.size() >= 4) {
                EXPECT_EQ(sShown.find(sText), std::string::npos) << sWhat << ": " << sText;
            }
        }
    }
};

std::string bcryptHash(std::string const& sPassword) {
    char sSetting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data = {};
    if (crypt_gensalt_rn("$2b$", 5, nullptr, 0, sSetting, sizeof sSetting) == nullptr)
        return "";
    char const* sHash = crypt_rn(sPassword.c_str(), sSetting, &data, sizeof data);
    return sHash != nullptr ? sHash : "";
}

TEST_F(ValidateUser, LogsTheCallAndTheStoreButNoSecret) {
    addUser("alice");
    setUserPassword("alice", kSecret);
    storeSecret("alicepw", kSecret);
    RunResult r = validate("alice", "alicepw");
    EXPECT_EQ(r.sOut, "Success\n");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(logMessages(), (Lines{
                                 "2---------------------------------------",
                                 "/run/vlxsandbox/build/vlxutillnx validateUser 2",
                                 "arg 0  alice",
                                 "arg 1  alicepw",
                                 "validateUser: get 2 arguments username and DB label",
                                 kLoadingLine,
                                 "iRes 0   line 520",
                                 "iRes 0   line 525",
                                 "iRes 0   line 533",
                                 "validateUser - Success",
                             }));
    expectNothingSecretShown(r, kSecret, shadowField("alice"), "yescrypt");
}

// The crypt library is loaded for the password check alone: without it the check fails with a log
// line, and every other command still starts.
TEST_F(ValidateUser, FailsCleanlyWithoutTheCryptLibrary) {
    addUser("alice");
    setUserPassword("alice", kSecret);
    storeSecret("alicepw", kSecret);
    ASSERT_EQ(shell("rm -f /usr/lib/*/libcrypt.so.1* /lib/*/libcrypt.so.1* && ldconfig"), 0);
    RunResult r = validate("alice", "alicepw");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_TRUE(logged("ERROR: cannot use libcrypt.so.1 - libcrypt.so.1: cannot open shared object "
                       "file: No such file or directory"));
    EXPECT_EQ(run({"help"}).iStatus, 1);
}

// Every hash method with the whole stored text as crypt setting, parameter fields included.
TEST_F(ValidateUser, MatchesEveryHashMethodAndItsParameters) {
    struct Method {
        char const* sWhat;
        char const* sChpasswd; // chpasswd options; null: the test sets the field itself
        char const* sPrefix;   // how the shadow field begins
    } const methods[] = {
        {"yescrypt, the default", "", "$y$j9T$"},
        {"yescrypt with its cost raised", "-c YESCRYPT -s 7", "$y$jBT$"},
        {"SHA-512", nullptr, "$6$abcdefgh$"},
        {"SHA-512 with rounds=", "-c SHA512 -s 10000", "$6$rounds=10000$"},
        {"SHA-256", "-c SHA256", "$5$"},
        {"MD5", "-c MD5", "$1$"},
        {"bcrypt", nullptr, "$2b$05$"},
    };
    int iUser = 0;
    for (Method const& m : methods) {
        std::string const sUser = "user" + std::to_string(++iUser);
        std::string const sPassword = "Pa55 word-" + std::to_string(iUser);
        addUser(sUser);
        if (m.sChpasswd != nullptr) {
            setUserPassword(sUser, sPassword, m.sChpasswd);
        } else if (std::string(m.sPrefix) == "$2b$05$") {
            setShadowField(sUser, bcryptHash(sPassword));
        } else {
            ASSERT_EQ(shell("usermod -p \"$(openssl passwd -6 -salt abcdefgh '" + sPassword +
                            "')\" " + sUser),
                      0);
        }
        std::string const sStored = shadowField(sUser);
        ASSERT_EQ(sStored.rfind(m.sPrefix, 0), 0u) << m.sWhat << ": " << sStored;
        storeSecret(sUser + "-right", sPassword);
        storeSecret(sUser + "-wrong", sPassword + "x");

        clearLog();
        RunResult r = validate(sUser, sUser + "-right");
        EXPECT_EQ(r.sOut, "Success\n") << m.sWhat;
        EXPECT_EQ(r.iStatus, 1) << m.sWhat;
        expectNothingSecretShown(r, sPassword, sStored, m.sWhat);
        r = validate(sUser, sUser + "-wrong");
        EXPECT_EQ(r.sOut, "Failed\n") << m.sWhat;
        EXPECT_EQ(r.iStatus, 0) << m.sWhat;
        expectNothingSecretShown(r, sPassword, sStored, m.sWhat);
    }
}

TEST_F(ValidateUser, RefusesEntriesWithoutTheDollarForm) {
    std::string const sPassword = "Pa55word";
    storeSecret("pw", sPassword);
    storeSecret("empty", "");
    struct Case {
        char const* sWhat;
        char const* sField;    // set with usermod -p, or null
        char const* sChpasswd; // else chpasswd options, then usermod with these options
        char const* sUsermod;
        char const* sLabel;
    } const cases[] = {
        {"traditional DES hash (crypt alone would match it)", nullptr, "-c DES", "", "pw"},
        {"locked yescrypt hash", nullptr, "", "-L", "pw"},
        {"locked SHA-512 hash", nullptr, "-c SHA512", "-L", "pw"},
        {"empty field, empty secret", "", nullptr, nullptr, "empty"},
        {"disabled", "*", nullptr, nullptr, "pw"},
        {"locked without password", "!", nullptr, nullptr, "pw"},
    };
    int iUser = 0;
    for (Case const& c : cases) {
        std::string const sUser = "user" + std::to_string(++iUser);
        addUser(sUser);
        if (c.sField != nullptr) {
            setShadowField(sUser, c.sField);
        } else {
            setUserPassword(sUser, sPassword, c.sChpasswd);
            if (c.sUsermod[0] != '\0') {
                ASSERT_EQ(shell(std::string("usermod ") + c.sUsermod + " " + sUser), 0);
            }
        }
        clearLog();
        RunResult r = validate(sUser, c.sLabel);
        EXPECT_EQ(r.sOut, "Failed\n") << c.sWhat << ": " << shadowField(sUser);
        EXPECT_EQ(r.iStatus, 0) << c.sWhat;
        EXPECT_EQ(commandLog().back(), "validateUser - Failed") << c.sWhat;
        expectNothingSecretShown(r, sPassword, shadowField(sUser), c.sWhat);
    }
}

TEST_F(ValidateUser, SecretIsTheStoredTextUpToItsFirstZeroByte) {
    addUser("empty");
    setUserPassword("empty", "", "-c SHA512"); // PAM refuses an empty password, crypt does not
    addUser("pw");
    setUserPassword("pw", "pw");
    storeSecret("empty", "");
    storeSecret("nul-first", std::string("\0pw", 3));
    storeSecret("pw-nul", std::string("pw\0tail", 7));
    storeSecret("x", "x");
    struct Case {
        char const* sUser;
        char const* sLabel;
        char const* sOut;
    } const cases[] = {
        {"empty", "empty", "Success\n"}, {"empty", "nul-first", "Success\n"},
        {"empty", "x", "Failed\n"},      {"pw", "empty", "Failed\n"},
        {"pw", "pw-nul", "Success\n"},   {"pw", "nul-first", "Failed\n"},
    };
    for (Case const& c : cases) {
        RunResult r = validate(c.sUser, c.sLabel);
        EXPECT_EQ(r.sOut, c.sOut) << c.sUser << " with " << c.sLabel;
        EXPECT_EQ(r.iStatus, c.sOut[0] == 'S' ? 1 : 0) << c.sUser << " with " << c.sLabel;
    }
}

TEST_F(ValidateUser, ConsultsTheShadowEntryOnlyForAReadableSecret) {
    storeSecret("pw", kSecret);
    struct Case {
        char const* sWhat;
        char const* sPrepare;
        char const* sLabel;
        Lines log;
    } const cases[] = {
        {"no such user",
         "",
         "pw",
         {"validateUser: get 2 arguments username and DB label", kLoadingLine, "iRes 0   line 520",
          "iRes 0   line 525", "iRes 0   line 533", "failed to get password",
          "validateUser - Failed"}},
        {"no such label",
         "",
         "nolabel",
         {"validateUser: get 2 arguments username and DB label", kLoadingLine, "iRes 0   line 520",
          "iRes 11   line 525", "iRes 0   line 533", "validateUser - Failed"}},
        {"no library",
         "rm /usr/local/ordax/zkt8_64/lib64/libzkt8km_64.so",
         "pw",
         {"validateUser: get 2 arguments username and DB label", kLoadingLine,
          "failed to load zektra lib", "validateUser - Failed"}},
    };
    for (Case const& c : cases) {
        if (c.sPrepare[0] != '\0') {
            ASSERT_EQ(shell(c.sPrepare), 0);
        }
        clearLog();
        RunResult r = validate("nosuchuser", c.sLabel);
        EXPECT_EQ(r.sOut, "Failed\n") << c.sWhat;
        EXPECT_EQ(r.iStatus, 0) << c.sWhat;
        EXPECT_EQ(commandLog(), c.log) << c.sWhat;
    }
}

} // namespace
