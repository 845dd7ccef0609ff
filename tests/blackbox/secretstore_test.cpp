// The secret store's operations (getPassword, setPassword, deletePassword) through the test
// driver, against our library stand-in and against doubles.
#include "keylib_host.h"

namespace {

using Lines = std::vector<std::string>;

// The start of the double's generated database password: it must never show.
std::string generatedPasswordStart() {
    // Each byte is 1 + (i * 37) % 255, so it lies between 1 and 255 and is never zero: the run
    // begins 1, 38, 75. The formula must stay equal to the double's own, or the searches for this
    // text would pass without proving anything.
    std::string s;
    for (int i = 0; i < 16; ++i)
        s += static_cast<char>(1 + (i * 37) % 255);
    return s;
}

// The letter depends on the position, so a copy that starts late or drops a byte no longer
// matches. pattern(1023) ends in 'i', since 1022 % 26 is 8.
std::string pattern(std::size_t iLen) {
    std::string s;
    for (std::size_t i = 0; i < iLen; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// Each of set, remove and get clears the log first, so a following commandLog() holds that one
// call alone. A test that calls storeDriver directly has to clear the log itself.
class SecretStore : public KeyLibHost {
  protected:
    RunResult set(std::string const& sLabel, std::string const& sSecret) {
        clearLog();
        return storeDriver("set", sLabel, sSecret);
    }
    RunResult remove(std::string const& sLabel) {
        clearLog();
        return storeDriver("delete", sLabel);
    }
    RunResult get(std::string const& sLabel) {
        clearLog();
        return storeDriver("get", sLabel);
    }
    // This reads the database with a separate program instead of getPassword, so what setPassword
    // stored is checked independently of the code that reads it back. It leaves the log as it is.
    RunResult show(std::string const& sLabel) {
        return runBuildProgram("zktkeytool", {"show", kKdbPath, sLabel});
    }
};

TEST_F(SecretStore, SetCreatesTheDatabaseThenReplacesAndDeleteRemoves) {
    // The first set must meet no database: the open has to answer 66, the code that leads to
    // creation.
    ASSERT_FALSE(fileExists("/etc/zarn"));
    set("label", "first-Secret");
    // The entries after the open are the delete, the insert and the close. A new database has no
    // such label, so the delete answers 11, and the insert goes ahead regardless.
    EXPECT_EQ(commandLog(), (Lines{kLoadingLine, "iRes 66   line 467", "iRes 11   line 502",
                                   "iRes 0   line 504", "iRes 0   line 506"}));
    EXPECT_EQ(show("label").sOut, "first-Secret\n");
    EXPECT_EQ(fileMode(kKdbPath), 0600u);
    // The stash file holds what opens the database, so it needs the same owner-only mode as the
    // database itself.
    EXPECT_EQ(fileMode(std::string(kKdbPath) + ".sth"), 0600u);

    set("label", "second-Secret");
    // The database now opens with 0, so no creation takes place. The old entry is deleted before
    // the new one is inserted, hence 0 instead of 11 for the delete.
    EXPECT_EQ(commandLog(),
              (Lines{kLoadingLine, "iRes 0   line 467", "setPassword(): ZKTKM_OpenKeyDb returned 0",
                     "iRes 0   line 502", "iRes 0   line 504", "iRes 0   line 506"}));
    EXPECT_EQ(show("label").sOut, "second-Secret\n");
    // A single label in the list shows that the second set replaced the entry and did not add
    // another beside it.
    EXPECT_EQ(runBuildProgram("zktkeytool", {"list", kKdbPath}).sOut, "label\n");
    // The driver prints the result, the length and the text; "second-Secret" has 13 characters.
    EXPECT_EQ(get("label").sOut, "0 13 second-Secret\n");
    EXPECT_EQ(commandLog(),
              (Lines{kLoadingLine, "iRes 0   line 520", "iRes 0   line 525", "iRes 0   line 533"}));

    remove("label");
    EXPECT_EQ(commandLog(),
              (Lines{kLoadingLine, "iRes 0   line 551", "iRes 0   line 554", "iRes 0   line 556"}));
    EXPECT_EQ(show("label").iStatus, 1);
    // Deleting a label that is gone gives 11, yet the database is still closed afterwards.
    remove("label");
    EXPECT_EQ(commandLog(), (Lines{kLoadingLine, "iRes 0   line 551", "iRes 11   line 554",
                                   "iRes 0   line 556"}));

    // By now one secret has been replaced and the other deleted; neither may remain readable in
    // the database or its stash file.
    std::string const sFiles = readFile(kKdbPath) + readFile(std::string(kKdbPath) + ".sth");
    std::string const sLog = readFile("/tmp/vlxutillnx.txt");
    for (char const* sSecret : {"first-Secret", "second-Secret"}) {
        EXPECT_EQ(sFiles.find(sSecret), std::string::npos) << sSecret;
        EXPECT_EQ(sLog.find(sSecret), std::string::npos) << sSecret;
    }
}

TEST_F(SecretStore, DeleteWithoutDatabaseCreatesNothing) {
    RunResult r = remove("label");
    EXPECT_EQ(r.sOut, "");
    // After a failed open there is no handle, so neither a delete nor a close is logged.
    EXPECT_EQ(commandLog(), (Lines{kLoadingLine, "iRes 66   line 551"}));
    EXPECT_FALSE(fileExists("/etc/zarn"));
}

TEST_F(SecretStore, WithoutALoadableLibrarySetAndDeleteEndSilently) {
    struct Case {
        char const* sWhat;
        char const* sLibrary; // "": none
        char const* sOut;
    } const cases[] = {
        {"no library", "", ""},
        {"an entry point missing", "testlibs/omit_stash.so",
         "Error finding [ZKTKM_StashKeyDbPwdEx]\n"},
    };
    for (Case const& c : cases) {
        // The library of the previous round has to go first, or the "no library" case would find
        // one. With -f an absent file is no error.
        ASSERT_EQ(shell(std::string("rm -f ") + kKeyLibPath), 0);
        if (c.sLibrary[0] != '\0')
            installKeyLibrary(c.sLibrary);
        for (char const* sVerb : {"set", "delete"}) {
            clearLog();
            RunResult r = storeDriver(sVerb, "label", "secret");
            EXPECT_EQ(r.sOut, c.sOut) << c.sWhat << ", " << sVerb;
            // The loading entry alone means that the operation ended before it tried to open a
            // database. One missing entry point is enough for that, even for delete, which makes
            // no stash call.
            EXPECT_EQ(commandLog(), Lines{kLoadingLine}) << c.sWhat << ", " << sVerb;
        }
    }
    EXPECT_FALSE(fileExists("/etc/zarn"));
}

// setPassword's creation of a database, step by step, as the double sees and answers it.
TEST_F(SecretStore, SetCreatesWithAGeneratedStashedPasswordAndStopsAtAFailedStep) {
    // This is the full order of a creating set. The password from the random data must be the one
    // given to both the create and the stash call, or the database could not be opened later. The
    // 7 is the handle the double hands out, and 10 is the length of "new-Secret".
    Lines const calls = {
        "ZKTKM_Init",
        "ZKTKM_OpenKeyDb /etc/zarn/ZRK.KDB (null) handle=0",
        "ZKTKM_GenerateRandomData 128",
        "ZKTKM_CreateNewKeyDbEx /etc/zarn/ZRK.KDB generated 0 5 0 0 handle=0",
        "ZKTKM_StashKeyDbPwdEx /etc/zarn/ZRK.KDB generated 0",
        "ZKTKM_DeleteKey 7 label",
        "ZKTKM_InsertSecretKey 7 label new-Secret 10",
        "ZKTKM_CloseKeyDb 7",
    };
    // A failed step ends the sequence, so its expected calls are a prefix that includes the
    // failing call: first(3) stops after ZKTKM_GenerateRandomData.
    auto first = [&](std::size_t n) { return Lines(calls.begin(), calls.begin() + n); };
    // Only 66 from the open leads to creation; 8 ends the call. In the last case the open
    // succeeds, so the three creation calls, calls[2] to calls[4], are left out.
    struct Case {
        char const* sWhat;
        std::string sBehaviour;
        Lines calls;
        Lines log;
    } const cases[] = {
        {"every step succeeds",
         "result ZKTKM_OpenKeyDb 66\n",
         calls,
         {kLoadingLine, "iRes 66   line 467", "iRes 0   line 502", "iRes 0   line 504",
          "iRes 0   line 506"}},
        {"no random data",
         "result ZKTKM_OpenKeyDb 66\nresult ZKTKM_GenerateRandomData 3\n",
         first(3),
         {kLoadingLine, "iRes 66   line 467", "setPassword(): ZKTKM_GenerateRandomData failed 3"}},
        {"creation fails",
         "result ZKTKM_OpenKeyDb 66\nresult ZKTKM_CreateNewKeyDbEx 7\n",
         first(4),
         {kLoadingLine, "iRes 66   line 467", "setPassword(): ZKTKM_CreateNewKeyDbEx 7"}},
        {"stash fails",
         "result ZKTKM_OpenKeyDb 66\nresult ZKTKM_StashKeyDbPwdEx 9\n",
         first(5),
         {kLoadingLine, "iRes 66   line 467", "setPassword(): ZKTKM_StashKeyDbPwdEx returned 9"}},
        {"open fails otherwise",
         "result ZKTKM_OpenKeyDb 8\n",
         first(2),
         {kLoadingLine, "iRes 8   line 467", "setPassword(): ZKTKM_OpenKeyDb returned 8"}},
        {"the codes of delete, insert and close are only logged",
         "result ZKTKM_DeleteKey 11\nresult ZKTKM_InsertSecretKey 10\nresult ZKTKM_CloseKeyDb 4\n",
         {calls[0], calls[1], calls[5], calls[6], calls[7]},
         {kLoadingLine, "iRes 0   line 467", "setPassword(): ZKTKM_OpenKeyDb returned 0",
          "iRes 11   line 502", "iRes 10   line 504", "iRes 4   line 506"}},
    };
    for (Case const& c : cases) {
        installDouble("full", c.sBehaviour);
        // The newline is not part of the secret: the expected insert has length 10, not 11.
        RunResult r = set("label", "new-Secret\n");
        EXPECT_EQ(r.sOut, "") << c.sWhat;
        EXPECT_EQ(doubleCalls(), c.calls) << c.sWhat;
        EXPECT_EQ(commandLog(), c.log) << c.sWhat;
        // The double's own call list is not searched, because it names the secret on purpose.
        std::string const sShown = readFile("/tmp/vlxutillnx.txt") + r.sOut + r.sErr;
        EXPECT_EQ(sShown.find(generatedPasswordStart()), std::string::npos) << c.sWhat;
        EXPECT_EQ(sShown.find("new-Secret"), std::string::npos) << c.sWhat;
    }
}

TEST_F(SecretStore, DeleteOpensDeletesAndClosesThroughTheLibrary) {
    struct Case {
        std::string sBehaviour;
        Lines calls;
        Lines log;
    } const cases[] = {
        {"",
         {"ZKTKM_Init", "ZKTKM_OpenKeyDb /etc/zarn/ZRK.KDB (null) handle=0",
          "ZKTKM_DeleteKey 7 label", "ZKTKM_CloseKeyDb 7"},
         {kLoadingLine, "iRes 0   line 551", "iRes 0   line 554", "iRes 0   line 556"}},
        {"result ZKTKM_OpenKeyDb 7\n",
         {"ZKTKM_Init", "ZKTKM_OpenKeyDb /etc/zarn/ZRK.KDB (null) handle=0"},
         {kLoadingLine, "iRes 7   line 551"}},
        {"result ZKTKM_Init 1\n", {"ZKTKM_Init"}, {kLoadingLine}},
    };
    // A failed open leaves nothing to close, and a failed initialisation stops before the open
    // with no entry of its own, unlike in getPassword.
    for (Case const& c : cases) {
        installDouble("full", c.sBehaviour);
        remove("label");
        EXPECT_EQ(doubleCalls(), c.calls) << c.sBehaviour;
        EXPECT_EQ(commandLog(), c.log) << c.sBehaviour;
    }
}

// What getPassword leaves in a 1024-byte buffer that held "untouched" before.
TEST_F(SecretStore, GetCopiesAtMostTheBufferLessOneAndWipesTheLibrarysCopy) {
    // The buffer takes 1023 bytes and a terminator, so a 2000-byte secret is cut and still
    // reported as result 0. The library's copy is wiped over its full length, not just the part
    // copied: 2000 bytes here, and all 6 where a zero byte ends the text after "pw".
    struct Case {
        char const* sWhat;
        std::string sBehaviour;
        // When nothing is copied, the earlier text remains and its length, 9, is printed. An empty
        // secret therefore looks like a failure except for its result 0.
        std::string sOut; // "<result> <length> <text>"
        // The free appears only when the extraction gave a non-empty secret. The close follows
        // every successful open, and its own failure does not change the result.
        Lines calls;      // the double's calls after its ZKTKM_Init and open
        Lines log;
    } const cases[] = {
        {"a 2000-byte secret",
         "secret-length 2000\n",
         "0 1023 " + pattern(1023) + "\n",
         {"ZKTKM_ExtractSecretKey 7 label secret=(null) length=0",
          "ZKTKM_Free 2000 bytes, 0 not wiped", "ZKTKM_CloseKeyDb 7"},
         {"iRes 0   line 520", "iRes 0   line 525", "iRes 0   line 533"}},
        {"a secret of the buffer size less one",
         "secret-length 1023\n",
         "0 1023 " + pattern(1023) + "\n",
         {"ZKTKM_ExtractSecretKey 7 label secret=(null) length=0",
          "ZKTKM_Free 1023 bytes, 0 not wiped", "ZKTKM_CloseKeyDb 7"},
         {"iRes 0   line 520", "iRes 0   line 525", "iRes 0   line 533"}},
        {"a zero byte inside",
         "secret-hex 70770078797a\n",
         "0 2 pw\n",
         {"ZKTKM_ExtractSecretKey 7 label secret=(null) length=0",
          "ZKTKM_Free 6 bytes, 0 not wiped", "ZKTKM_CloseKeyDb 7"},
         {"iRes 0   line 520", "iRes 0   line 525", "iRes 0   line 533"}},
        {"an empty secret",
         "secret-length 0\n",
         "0 9 untouched\n",
         {"ZKTKM_ExtractSecretKey 7 label secret=(null) length=0", "ZKTKM_CloseKeyDb 7"},
         {"iRes 0   line 520", "iRes 0   line 525", "iRes 0   line 533"}},
        {"a failed extraction",
         "result ZKTKM_ExtractSecretKey 11\n",
         "11 9 untouched\n",
         {"ZKTKM_ExtractSecretKey 7 label secret=(null) length=0", "ZKTKM_CloseKeyDb 7"},
         {"iRes 0   line 520", "iRes 11   line 525", "iRes 0   line 533"}},
        {"a failed close",
         "result ZKTKM_CloseKeyDb 4\n",
         "0 13 double-secret\n",
         {"ZKTKM_ExtractSecretKey 7 label secret=(null) length=0",
          "ZKTKM_Free 13 bytes, 0 not wiped", "ZKTKM_CloseKeyDb 7"},
         {"iRes 0   line 520", "iRes 0   line 525", "iRes 4   line 533"}},
        {"a failed open",
         "result ZKTKM_OpenKeyDbMode 7\n",
         "7 9 untouched\n",
         {},
         {"iRes 7   line 520"}},
    };
    for (Case const& c : cases) {
        installDouble("full", c.sBehaviour);
        RunResult r = get("label");
        EXPECT_EQ(r.sOut, c.sOut) << c.sWhat;
        // Reading opens through ZKTKM_OpenKeyDbMode with "ro", where set and delete use
        // ZKTKM_OpenKeyDb. A case that makes the open fail must therefore name the former.
        Lines expected = {"ZKTKM_Init", "ZKTKM_OpenKeyDbMode /etc/zarn/ZRK.KDB (null) ro handle=0"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(doubleCalls(), expected) << c.sWhat;
        Lines log = {kLoadingLine};
        log.insert(log.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(commandLog(), log) << c.sWhat;
    }
    // This case stands outside the table because the loop expects an open after each
    // initialisation. Here the code 5 is returned as it is and the buffer stays untouched.
    installDouble("full", "result ZKTKM_Init 5\n");
    RunResult r = get("label");
    EXPECT_EQ(r.sOut, "5 9 untouched\n") << "the initialisation's code";
    EXPECT_EQ(doubleCalls(), Lines{"ZKTKM_Init"});
    EXPECT_EQ(commandLog(), (Lines{kLoadingLine, "failed to load zektra lib"}));
}

} // namespace
