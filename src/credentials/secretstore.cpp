/*
 * Reads, stores and deletes labelled secrets in a key database through function pointers in
 * g_tZektra. These are usable only between loadZektraLibrary and unloadZektraLibrary, so each
 * operation that loads the library unloads it before returning. Reading reports the library's code
 * to its caller, while storing and deleting leave their outcome in the log. checkit runs a full
 * read just to learn whether it works, and discards the secret.
 */
#include "credentials/secretstore.h"

#include "base/log.h"
#include "credentials/zektralib.h"

#include <cstdlib>
#include <cstring>

char g_sKdbFileName[kKdbNameSize] = "/etc/zarn/ZRK.KDB";

namespace {

constexpr std::size_t kDbPasswordSize = 1024;
constexpr int kDbPasswordBytes = 128;
constexpr char kSetName[] = "setPassword()";

// Logs only codes; iLine is a number fixed at each call that tells the entries apart, such as 520
// for the open and 525 for the extraction in getPassword.
void logResult(int iRes, int iLine) {
    Log("iRes %d   line %d\n", iRes, iLine);
}

// Copies the library's secret into sOut (up to its length, its first zero byte or iSize - 1
// bytes), then wipes the library's copy whole and gives it back.
void takeSecret(char* pSecret, int iLength, char* sOut, std::size_t iSize) {
    // Needs a positive iLength, since a negative one would turn into a huge size, and iSize of at
    // least 1. With length 10 and a zero byte at index 6, 6 bytes are copied but all 10 are wiped.
    std::size_t iLen = static_cast<std::size_t>(iLength);
    std::size_t iCopy = iLen < iSize - 1 ? iLen : iSize - 1;
    void const* pZero = memchr(pSecret, '\0', iCopy);
    if (pZero != nullptr)
        iCopy = static_cast<std::size_t>(static_cast<char const*>(pZero) - pSecret);
    memcpy(sOut, pSecret, iCopy);
    sOut[iCopy] = '\0';
    explicit_bzero(pSecret, iLen);
    g_tZektra.pFree(pSecret);
}

// Creates the database with a random password and stashes it. Returns the stash result, or the
// failing code of the random data or the creation. The password is wiped on every path.
int createKeyDb(char const* sKdbFile, int* piHandle) {
    unsigned char sPassword[kDbPasswordSize];
    int iRes = g_tZektra.pGenerateRandomData(kDbPasswordBytes, sPassword);
    if (iRes != 0) {
        Log("%s: ZKTKM_GenerateRandomData failed %d\n", kSetName, iRes);
    } else {
        // The random bytes carry no terminator, and the calls below take the password as text.
        sPassword[kDbPasswordBytes] = '\0';
        char const* sText = reinterpret_cast<char const*>(sPassword);
        iRes = g_tZektra.pCreateNewKeyDbEx(sKdbFile, sText, 0, 5, 0, 0, piHandle);
        if (iRes != 0) {
            Log("%s: ZKTKM_CreateNewKeyDbEx %d\n", kSetName, iRes);
        } else {
            // The stash keeps the only lasting copy of the random password: the buffer is wiped
            // below, and the opens in this file pass a null password.
            iRes = g_tZektra.pStashKeyDbPwdEx(sKdbFile, sText, 0);
            if (iRes != 0)
                Log("%s: ZKTKM_StashKeyDbPwdEx returned %d\n", kSetName, iRes);
        }
    }
    // explicit_bzero is used because a compiler may drop a plain memset on a buffer that is not
    // read again.
    explicit_bzero(sPassword, sizeof sPassword);
    return iRes;
}

} // namespace

// Wipes a fixed size, so the pointer has to come from newSecretBuffer and not from a smaller
// allocation.
void SecretBufferFree::operator()(char* p) const {
    explicit_bzero(p, kSecretBufferSize);
    free(p);
}

// Holds null when memory runs out, so callers test it before use.
SecretBuffer newSecretBuffer() {
    return SecretBuffer(static_cast<char*>(calloc(1, kSecretBufferSize)));
}

int getPassword(char const* sKdbFile, char const* sLabel, char* sOut, std::size_t iSize) {
    int iRes = loadZektraLibrary(g_sLibName);
    if (iRes != 0) {
        Log("failed to load zektra lib\n");
        return iRes;
    }
    int iHandle = 0;
    iRes = g_tZektra.pOpenKeyDbMode(sKdbFile, nullptr, "ro", &iHandle);
    logResult(iRes, 520);
    if (iRes != 0) {
        unloadZektraLibrary();
        return iRes;
    }
    char* pSecret = nullptr;
    int iLength = 0;
    int iExtract = g_tZektra.pExtractSecretKey(iHandle, sLabel, &pSecret, &iLength);
    logResult(iExtract, 525);
    // An empty secret still returns 0 but leaves sOut unwritten; a buffer from newSecretBuffer
    // then reads as empty text.
    if (iExtract == 0 && iLength != 0)
        takeSecret(pSecret, iLength, sOut, iSize);
    logResult(g_tZektra.pCloseKeyDb(iHandle), 533);
    unloadZektraLibrary();
    return iExtract;
}

void setPassword(char const* sKdbFile, char const* sLabel, char const* sSecret) {
    if (loadZektraLibrary(g_sLibName) != 0)
        return;
    int iHandle = 0;
    int iRes = g_tZektra.pOpenKeyDb(sKdbFile, nullptr, &iHandle);
    logResult(iRes, 467);
    // Only the missing-database code leads to creation; any other failure keeps its code and skips
    // the store.
    if (iRes == kKdbMissing)
        iRes = createKeyDb(sKdbFile, &iHandle);
    else
        Log("%s: ZKTKM_OpenKeyDb returned %d\n", kSetName, iRes);
    if (iRes == 0) {
        // Deleting first is what makes this a replacement. For a new label the result is merely
        // logged and the insert goes ahead.
        logResult(g_tZektra.pDeleteKey(iHandle, sLabel), 502);
        int iLength = static_cast<int>(strlen(sSecret));
        logResult(g_tZektra.pInsertSecretKey(iHandle, sLabel, sSecret, iLength), 504);
        logResult(g_tZektra.pCloseKeyDb(iHandle), 506);
    }
    unloadZektraLibrary();
}

void deletePassword(char const* sKdbFile, char const* sLabel) {
    if (loadZektraLibrary(g_sLibName) != 0)
        return;
    int iHandle = 0;
    int iRes = g_tZektra.pOpenKeyDb(sKdbFile, nullptr, &iHandle);
    logResult(iRes, 551);
    // Unlike setPassword, a missing database is not created here; there would be nothing to
    // remove.
    if (iRes == 0) {
        logResult(g_tZektra.pDeleteKey(iHandle, sLabel), 554);
        logResult(g_tZektra.pCloseKeyDb(iHandle), 556);
    }
    unloadZektraLibrary();
}

int checkit(char const* sLabel) {
    int iResult = 0;
    SecretBuffer pSecret = newSecretBuffer();
    if (pSecret)
        iResult = getPassword(g_sKdbFileName, sLabel, pSecret.get(), kSecretBufferSize) == 0;
    // Releases, and so wipes, the secret before the result is printed instead of at the end of the
    // scope.
    pSecret.reset();
    printResult("checkit", iResult);
    return iResult;
}
