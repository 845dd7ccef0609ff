// The key-management library stand-in: its databases and stashes in a temporary directory.
#include "zktkm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", the same as an empty one, so a comparison with known
// content also catches a missing file.
std::string bytesOf(std::string const& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rewrites the file in place, and the stream's destructor closes it on return, so the next library
// call sees the whole content.
void putBytes(std::string const& sPath, std::string const& sContent) {
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sContent;
}

// Sorted because a directory iterator gives no fixed order; the tests compare the result with a
// literal list.
std::vector<std::string> namesIn(std::string const& sDir) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(sDir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test its own directory and a database path in it that no file holds yet. Tests open
// handles through the helpers, which record them in handles for TearDown(); a handle obtained
// directly from the library has to be pushed there by hand.
class KeyLib : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ZKTKM_Init(), ZKTKM_OK);
        std::string sTemplate = ::testing::TempDir() + "keylib.XXXXXX";
        // mkdtemp() writes the final name over the X's, hence the writable string and data().
        ASSERT_NE(mkdtemp(sTemplate.data()), nullptr);
        sDir = sTemplate;
        sDb = sDir + "/ZRK.KDB";
    }
    void TearDown() override {
        for (int iHandle : handles)
            (void)ZKTKM_CloseKeyDb(iHandle);
        fs::remove_all(sDir);
    }
    // A new database with its password stashed, left open.
    int createStashed(std::string const& sPath, char const* sPassword = "db password") {
        // After the password come the flags (0) and the work factor (1); the bad-argument test
        // shows that flags 1 and work 0 are both refused.
        int iHandle = 0;
        EXPECT_EQ(ZKTKM_CreateNewKeyDbEx(sPath.c_str(), sPassword, 0, 1, 0, 0, &iHandle), 0);
        // The stash is what lets open() pass a null password later. The checks are EXPECT because
        // the ASSERT macros do not compile in a function that returns a value.
        EXPECT_EQ(ZKTKM_StashKeyDbPwdEx(sPath.c_str(), sPassword, 0), 0);
        handles.push_back(iHandle);
        return iHandle;
    }
    // Opens sDb, by default with the stashed password. A caller that expects a failure passes
    // piResult and judges the code itself; without it a failed open fails the test. The handle
    // returned is then still 0, which the library refuses as a handle.
    int open(char const* sMode = "rw", char const* sPassword = nullptr, int* piResult = nullptr) {
        int iHandle = 0;
        int iRes = ZKTKM_OpenKeyDbMode(sDb.c_str(), sPassword, sMode, &iHandle);
        if (piResult != nullptr)
            *piResult = iRes;
        else
            EXPECT_EQ(iRes, 0) << "open " << sDb;
        if (iRes == 0)
            handles.push_back(iHandle);
        return iHandle;
    }
    int insert(int iHandle, char const* sLabel, std::string const& sSecret) {
        // The length goes along explicitly, so a secret may contain zero bytes.
        return ZKTKM_InsertSecretKey(iHandle, sLabel, sSecret.data(),
                                     static_cast<int>(sSecret.size()));
    }
    // The secret under the label, or "<error N>".
    std::string extract(int iHandle, char const* sLabel) {
        char* pSecret = nullptr;
        // Starts at -1 so that the check for an empty secret passes only if the library really
        // sets the length to 0.
        int iLength = -1;
        int iRes = ZKTKM_ExtractSecretKey(iHandle, sLabel, &pSecret, &iLength);
        if (iRes != 0)
            return "<error " + std::to_string(iRes) + ">";
        std::string sSecret(pSecret == nullptr ? "" : std::string(pSecret, iLength));
        EXPECT_EQ(pSecret == nullptr, iLength == 0) << "an empty secret is null";
        // The library allocates the secret and the caller frees it, after copying it into the
        // string.
        ZKTKM_Free(pSecret);
        return sSecret;
    }
    // The labels in the order they were inserted, each followed by a line end. The list is
    // unambiguous because a label containing a line end is refused on insertion.
    std::string labels(int iHandle) {
        char* pList = nullptr;
        int iLength = 0;
        EXPECT_EQ(ZKTKM_ListLabels(iHandle, &pList, &iLength), 0);
        std::string sList(pList == nullptr ? "" : std::string(pList, iLength));
        ZKTKM_Free(pList);
        return sList;
    }

    std::string sDir, sDb;
    std::vector<int> handles;
};

// Covers the edges of what can be stored: no bytes, embedded and trailing zero bytes, and a secret
// and a label of exactly the greatest length. The bad-argument test tries one byte more of each.
TEST_F(KeyLib, SecretsComeBackByteForByteThroughTheStash) {
    struct Entry {
        std::string sLabel;
        std::string sSecret;
    } const entries[] = {
        {"plain", "p@ss w0rd"},
        {"empty", ""},
        {"zero bytes", std::string("a\0b\0", 4)},
        {"largest", std::string(ZKTKM_MAX_SECRET, '\xa5')},
        {std::string(ZKTKM_MAX_LABEL, 'L'), "long label"},
    };
    int iHandle = createStashed(sDb);
    std::string sAllLabels;
    for (Entry const& e : entries) {
        EXPECT_EQ(insert(iHandle, e.sLabel.c_str(), e.sSecret), 0) << e.sLabel;
        sAllLabels += e.sLabel + "\n";
    }
    for (char const* sMode : {"ro", "rw"}) {
        // A new handle with no password given, so the entries must come from the file and the
        // password from the stash.
        int iOpen = open(sMode);
        for (Entry const& e : entries)
            EXPECT_EQ(extract(iOpen, e.sLabel.c_str()), e.sSecret) << e.sLabel << " " << sMode;
        EXPECT_EQ(labels(iOpen), sAllLabels);
        EXPECT_EQ(extract(iOpen, "absent"), "<error 11>");
    }
}

TEST_F(KeyLib, ChangesReplaceTheFileWholeAndKeepOtherHandlesChanges) {
    int iHandle = createStashed(sDb);
    ASSERT_EQ(insert(iHandle, "label", "old"), 0);
    EXPECT_EQ(insert(iHandle, "label", "new"), ZKTKM_E_EXISTS) << "a label holds one secret";
    EXPECT_EQ(extract(open(), "label"), "old");

    // A reader of the old file keeps it whole: a change renames a new file over it.
    std::string const sOld = bytesOf(sDb);
    // Opened before the changes but read only after them: had the library rewritten the file in
    // place, the text read below would differ from sOld.
    std::ifstream reader(sDb, std::ios::binary);
    EXPECT_EQ(ZKTKM_DeleteKey(iHandle, "label"), 0);
    EXPECT_EQ(ZKTKM_DeleteKey(iHandle, "label"), ZKTKM_E_NOTFOUND);
    EXPECT_EQ(insert(iHandle, "label", "new"), 0);
    std::ostringstream oldText;
    oldText << reader.rdbuf();
    EXPECT_EQ(oldText.str(), sOld);
    EXPECT_NE(bytesOf(sDb), sOld);
    EXPECT_EQ(extract(open("ro"), "label"), "new");

    // Two writers, each holding a body read before the other's change.
    int iFirst = open(), iSecond = open();
    EXPECT_EQ(insert(iFirst, "first", "1"), 0);
    // iSecond was opened when the file held only "label". The insert must start from the file as
    // it is now, giving label, first, second; writing back its own older body would lose "first".
    // Deleting "label" through iFirst must likewise keep "second".
    EXPECT_EQ(insert(iSecond, "second", "2"), 0);
    EXPECT_EQ(ZKTKM_DeleteKey(iFirst, "label"), 0);
    EXPECT_EQ(labels(open()), "first\nsecond\n");
    EXPECT_EQ((std::vector<std::string>{"ZRK.KDB", "ZRK.KDB.sth"}), namesIn(sDir))
        << "no temporary file is left behind";
}

TEST_F(KeyLib, MissingDatabaseIs66AndCreatesNothing) {
    // Here the directory is missing too. Creating a database makes its directory, as the file mode
    // test shows, but opening or stashing must not, which the empty listing at the end confirms.
    std::string const sNoDir = sDir + "/nodir/ZRK.KDB";
    for (std::string const& sPath : {sDb, sNoDir}) {
        int iHandle = -5;
        EXPECT_EQ(ZKTKM_OpenKeyDb(sPath.c_str(), nullptr, &iHandle), ZKTKM_E_NODB) << sPath;
        EXPECT_EQ(ZKTKM_OpenKeyDbMode(sPath.c_str(), nullptr, "ro", &iHandle), ZKTKM_E_NODB);
        EXPECT_EQ(ZKTKM_OpenKeyDb(sPath.c_str(), "pw", &iHandle), ZKTKM_E_NODB);
        EXPECT_EQ(ZKTKM_StashKeyDbPwdEx(sPath.c_str(), "pw", 0), ZKTKM_E_NODB);
        EXPECT_EQ(iHandle, -5) << "the handle is set only on success";
    }
    EXPECT_TRUE(namesIn(sDir).empty());
}

TEST_F(KeyLib, OpensNeedAStashThatFitsTheDatabase) {
    (void)createStashed(sDb, "right");
    // A stash is the line "ZKTSTH1" followed by the password. The good copies are taken now
    // because the cases below overwrite both files.
    std::string const sStash = sDb + ".sth", sGoodStash = bytesOf(sStash), sGoodDb = bytesOf(sDb);
    std::string const sOther = sDir + "/other.kdb";
    (void)createStashed(sOther, "other");
    struct Case {
        char const* sWhat;
        std::string sStash; // "-": no stash file
        int iExpected;
    } const cases[] = {
        {"no stash", "-", ZKTKM_E_NOSTASH},
        {"damaged stash", "ZKTSTH1?right", ZKTKM_E_FORMAT},
        {"stash of another password", "ZKTSTH1\nwrong", ZKTKM_E_AUTH},
        {"empty stash", "", ZKTKM_E_FORMAT},
        {"good stash", sGoodStash, ZKTKM_OK},
    };
    // The good stash comes last for two reasons: its success shows that the earlier refusals were
    // due to the stash and not the database, and it stays on disk for the swapped-database check
    // after the loop.
    for (Case const& c : cases) {
        fs::remove(sStash);
        if (c.sStash != "-")
            putBytes(sStash, c.sStash);
        int iRes = -1;
        (void)open("ro", nullptr, &iRes);
        EXPECT_EQ(iRes, c.iExpected) << c.sWhat;
    }
    // Puts the other database under sDb's name while the stash beside it still holds "right".
    putBytes(sDb, bytesOf(sOther));
    int iRes = -1;
    (void)open("ro", nullptr, &iRes);
    EXPECT_EQ(iRes, ZKTKM_E_AUTH) << "the stash of one database does not open another";
    putBytes(sDb, sGoodDb);

    fs::remove(sStash);
    EXPECT_EQ(ZKTKM_StashKeyDbPwdEx(sOther.c_str(), "wrong", 0), ZKTKM_E_AUTH);
    EXPECT_EQ(bytesOf(sOther + ".sth"), "ZKTSTH1\nother") << "a wrong password is not stashed";
    int iHandle = 0;
    // The correct stash lies beside this database, so the refusal shows that a given password is
    // used as it is, with no fallback to the stash.
    EXPECT_EQ(ZKTKM_OpenKeyDb(sOther.c_str(), "wrong", &iHandle), ZKTKM_E_AUTH);
    EXPECT_EQ(ZKTKM_OpenKeyDb(sOther.c_str(), "other", &iHandle), ZKTKM_OK);
    handles.push_back(iHandle);
}

TEST_F(KeyLib, FilesAreForTheOwnerAlone) {
    // With no umask, the modes found are the ones the library asks for; a umask of 077 would make
    // even 0666 look like 0600. The mask belongs to the whole process, so it is restored before
    // any ASSERT can leave the test.
    mode_t iOld = umask(0);
    std::string const sNew = sDir + "/zarn/ZRK.KDB";
    int iHandle = createStashed(sNew);
    // The insert replaces the database file, so the mode checked below is that of the replacement,
    // not of the file first created.
    EXPECT_EQ(insert(iHandle, "label", "secret"), 0);
    umask(iOld);
    for (auto const& [sPath, iMode] :
         {std::pair{sDir + "/zarn", 0700}, std::pair{sNew, 0600}, std::pair{sNew + ".sth", 0600}}) {
        struct stat st;
        ASSERT_EQ(stat(sPath.c_str(), &st), 0) << sPath;
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(iMode)) << sPath;
    }
}

TEST_F(KeyLib, TheDatabaseHoldsNoSecretLabelOrPasswordInTheClear) {
    std::string const sPassword = "PASSWORD-in-the-stash-only";
    int iHandle = createStashed(sDb, sPassword.c_str());
    std::string const secrets[] = {"SECRET-one-7f3a", "SECRET-two-91bc"};
    EXPECT_EQ(insert(iHandle, "LABEL-one", secrets[0]), 0);
    EXPECT_EQ(insert(iHandle, "LABEL-two", secrets[1]), 0);
    std::string const sFile = bytesOf(sDb), sStash = bytesOf(sDb + ".sth");
    for (std::string const& sText :
         {secrets[0], secrets[1], std::string("LABEL-"), sPassword, std::string("SECRET")}) {
        EXPECT_EQ(sFile.find(sText), std::string::npos) << sText;
    }
    // The stash holds the password itself, so only the secrets are looked for in it.
    EXPECT_EQ(sStash.find("SECRET"), std::string::npos);
}

TEST_F(KeyLib, DamagedOrForeignFilesAreRefused) {
    int iHandle = createStashed(sDb);
    ASSERT_EQ(insert(iHandle, "label", "secret"), 0);
    std::string const sGood = bytesOf(sDb);
    std::string sFlipped = sGood;
    // Flips the lowest bit of the last byte; the length and the header stay as they were, so only
    // authentication can notice.
    sFlipped.back() ^= 1;
    std::string sOtherWork = sGood;
    // The database was created with work factor 1, so this byte really changes.
    sOtherWork[8] = 2; // the work factor is authenticated with the body
    struct Case {
        char const* sWhat;
        std::string sContent;
        int iExpected;
    } const cases[] = {
        {"altered body", sFlipped, ZKTKM_E_AUTH},
        {"altered header", sOtherWork, ZKTKM_E_AUTH},
        {"cut short", sGood.substr(0, 40), ZKTKM_E_FORMAT},
        {"no database", "LOGGING true\n", ZKTKM_E_FORMAT},
        {"empty file", "", ZKTKM_E_FORMAT},
    };
    for (Case const& c : cases) {
        putBytes(sDb, c.sContent);
        int iRes = -1;
        (void)open("ro", nullptr, &iRes);
        EXPECT_EQ(iRes, c.iExpected) << c.sWhat;
        // iHandle was opened while the file was good, yet its insert must fail with the same code
        // as a new open, because a change starts from the file and not from the body in memory.
        EXPECT_EQ(insert(iHandle, "more", "x"), c.iExpected) << c.sWhat << ": changes re-read";
        EXPECT_EQ(bytesOf(sDb), c.sContent) << c.sWhat << ": a refused change writes nothing";
    }
}

TEST_F(KeyLib, RefusesChangesThroughReadOnlyHandlesAndBadArguments) {
    int iHandle = createStashed(sDb);
    int iReadOnly = open("ro");
    std::string const sTooLongLabel(ZKTKM_MAX_LABEL + 1, 'L');
    std::string const sTooLongSecret(ZKTKM_MAX_SECRET + 1, 's');
    int iUnused = 0;
    // The calls run while this array is being initialised, in the order written, so all of them
    // are done before the first result is compared.
    struct Case {
        char const* sWhat;
        int iResult;
        int iExpected;
    } const cases[] = {
        {"insert read-only", insert(iReadOnly, "label", "x"), ZKTKM_E_READONLY},
        {"delete read-only", ZKTKM_DeleteKey(iReadOnly, "label"), ZKTKM_E_READONLY},
        {"no such handle", insert(99, "label", "x"), ZKTKM_E_HANDLE},
        {"handle 0", ZKTKM_CloseKeyDb(0), ZKTKM_E_HANDLE},
        {"unknown mode", ZKTKM_OpenKeyDbMode(sDb.c_str(), nullptr, "rx", &iUnused), ZKTKM_E_ARG},
        {"no mode", ZKTKM_OpenKeyDbMode(sDb.c_str(), nullptr, nullptr, &iUnused), ZKTKM_E_ARG},
        {"empty label", insert(iHandle, "", "x"), ZKTKM_E_ARG},
        {"label with a line end", insert(iHandle, "a\nb", "x"), ZKTKM_E_ARG},
        {"label too long", insert(iHandle, sTooLongLabel.c_str(), "x"), ZKTKM_E_ARG},
        {"secret too long", insert(iHandle, "label", sTooLongSecret), ZKTKM_E_ARG},
        {"negative length", ZKTKM_InsertSecretKey(iHandle, "label", "x", -1), ZKTKM_E_ARG},
        {"create over a database", ZKTKM_CreateNewKeyDbEx(sDb.c_str(), "pw", 0, 1, 0, 0, &iUnused),
         ZKTKM_E_EXISTS},
        {"create with flags", ZKTKM_CreateNewKeyDbEx("/nonexistent/x", "pw", 1, 1, 0, 0, &iUnused),
         ZKTKM_E_ARG},
        {"create without work",
         ZKTKM_CreateNewKeyDbEx("/nonexistent/x", "pw", 0, 0, 0, 0, &iUnused), ZKTKM_E_ARG},
        {"stash with flags", ZKTKM_StashKeyDbPwdEx(sDb.c_str(), "db password", 1), ZKTKM_E_ARG},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.iResult, c.iExpected) << c.sWhat;
    EXPECT_EQ(labels(iHandle), "") << "nothing was stored";
    EXPECT_EQ(ZKTKM_CloseKeyDb(iReadOnly), 0);
    EXPECT_EQ(ZKTKM_CloseKeyDb(iReadOnly), ZKTKM_E_HANDLE) << "closed twice";
    // Already closed, so it leaves the list of handles that TearDown() closes.
    handles.erase(std::find(handles.begin(), handles.end(), iReadOnly));
}

TEST_F(KeyLib, RandomDataIsFreshEveryTime) {
    // Zeroed first, so a call that reports success but writes nothing is caught by the comparison
    // with 128 zero bytes.
    unsigned char aFirst[128] = {}, aSecond[128] = {};
    ASSERT_EQ(ZKTKM_GenerateRandomData(sizeof aFirst, aFirst), 0);
    ASSERT_EQ(ZKTKM_GenerateRandomData(sizeof aSecond, aSecond), 0);
    EXPECT_NE(std::string(aFirst, aFirst + 128), std::string(aSecond, aSecond + 128));
    EXPECT_NE(std::string(aFirst, aFirst + 128), std::string(128, '\0'));
    // A length of 0 is a valid request for nothing; only a negative one is an error.
    EXPECT_EQ(ZKTKM_GenerateRandomData(0, aFirst), 0);
    EXPECT_EQ(ZKTKM_GenerateRandomData(-1, aFirst), ZKTKM_E_ARG);
}

} // namespace
