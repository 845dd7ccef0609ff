// zktkeytool: our command-line tool over the key-management library stand-in.
//
//   zktkeytool store DATABASE LABEL   store standard input (less one final line end) under LABEL,
//                                     replacing what was there; a missing database is created
//                                     with a random password, which is stashed
//   zktkeytool list DATABASE          the labels, one a line
//   zktkeytool delete DATABASE LABEL  remove LABEL
//   zktkeytool show DATABASE LABEL    print the secret under LABEL and a line end
//
// No secret is printed but by "show". Exit status: 0 success, 1 failure (reason on standard
// error), 2 usage error.
#include "zktkm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sodium.h>
#include <unistd.h>

namespace {

// Runs one verb per process: main checks the argument count, initialises the library and hands
// over to the verb's function, whose return value becomes the exit status. The verbs open the
// database with a null password, so the library takes the stashed one; list and show open it "ro",
// store and delete for writing. Once a database is open, its handle is closed before the result is
// reported. Only store creates a missing database. Secrets are held in guarded memory that its
// owner wipes on release.
constexpr int kWorkFactor = 5;
constexpr std::size_t kPasswordBytes = 32;

// For buffers the library hands out: they go back through ZKTKM_Free, which matches the library's
// own allocator. unique_ptr skips the deleter for null, so an empty result needs no special case.
struct LibFree {
    void operator()(void* p) const { ZKTKM_Free(p); }
};
using LibBytes = std::unique_ptr<char, LibFree>;

// For memory this tool takes from sodium_malloc itself. sodium_free wipes the bytes before
// releasing them; free or delete on such a pointer would be wrong.
struct SodiumFree {
    void operator()(char* p) const { sodium_free(p); }
};
using SecureText = std::unique_ptr<char, SodiumFree>;

char const* codeName(int iCode) {
    // Indexed by the code itself, so the order must follow the ZKTKM_ enum from 0 to 11.
    // ZKTKM_E_NODB is 66, outside the table, and is named separately below.
    static char const* const kNames[] = {"ok",        "not initialised", "bad argument",
                                         "no memory", "bad handle",      "read-only",
                                         "i/o error", "damaged file",    "wrong password",
                                         "no stash",  "exists",          "no such label"};
    if (iCode >= 0 && iCode < static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return kNames[iCode];
    return iCode == ZKTKM_E_NODB ? "no such database" : "unknown code";
}

int fail(char const* sWhat, int iCode) {
    // Taken first, before a later call can change errno. It is printed only for ZKTKM_E_IO, the
    // code for a failed file operation; with other codes it could be left over from something
    // unrelated.
    int iErr = errno;
    if (iCode == ZKTKM_E_IO)
        (void)fprintf(stderr, "zktkeytool: %s: %s (%d): %s\n", sWhat, codeName(iCode), iCode,
                      strerror(iErr));
    else
        (void)fprintf(stderr, "zktkeytool: %s: %s (%d)\n", sWhat, codeName(iCode), iCode);
    return 1;
}

int usage() {
    (void)fputs("usage: zktkeytool store|delete|show DATABASE LABEL\n"
                "       zktkeytool list DATABASE\n",
                stderr);
    return 2;
}

// Creates the database with a random password (hex text) and stashes it.
int createDb(char const* sPath, int* piHandle) {
    // 32 random bytes become 64 hex digits and a terminator, 65 characters. Hex keeps the password
    // free of zero bytes, as the library takes it as a C string.
    unsigned char aRandom[kPasswordBytes];
    char sPassword[2 * kPasswordBytes + 1];
    int iRes = ZKTKM_GenerateRandomData(sizeof aRandom, aRandom);
    if (iRes == ZKTKM_OK) {
        (void)sodium_bin2hex(sPassword, sizeof sPassword, aRandom, sizeof aRandom);
        iRes = ZKTKM_CreateNewKeyDbEx(sPath, sPassword, 0, kWorkFactor, 0, 0, piHandle);
    }
    // The stash comes second because ZKTKM_StashKeyDbPwdEx opens the database with the password to
    // prove it before writing. Creation has released its directory lock by then, so the stash call
    // can take its own.
    if (iRes == ZKTKM_OK)
        iRes = ZKTKM_StashKeyDbPwdEx(sPath, sPassword, 0);
    // Both buffers are on the stack, so they are wiped by hand on success and failure alike.
    // sodium_memzero is not optimised away as a plain memset before a return may be.
    sodium_memzero(aRandom, sizeof aRandom);
    sodium_memzero(sPassword, sizeof sPassword);
    return iRes;
}

// Reads standard input whole into guarded memory; drops one final line end.
SecureText readSecret(int* piLength) {
    // One byte more than the limit, so that a secret of the full 65536 bytes followed by a line
    // end still fits; the line end is dropped below.
    SecureText pBuf(static_cast<char*>(sodium_malloc(ZKTKM_MAX_SECRET + 1)));
    std::size_t iLen = 0;
    while (pBuf && iLen <= ZKTKM_MAX_SECRET) {
        // A pipe may deliver the input in pieces, so reading goes on until end of input or a full
        // buffer. The loop condition keeps the requested size at 1 or more, so a result of 0 does
        // mean end of input.
        ssize_t iDone = read(0, pBuf.get() + iLen, ZKTKM_MAX_SECRET + 1 - iLen);
        if (iDone < 0 && errno == EINTR)
            continue;
        if (iDone < 0)
            return nullptr;
        if (iDone == 0)
            break;
        iLen += static_cast<std::size_t>(iDone);
    }
    if (iLen > 0 && pBuf && pBuf.get()[iLen - 1] == '\n')
        --iLen;
    if (iLen > ZKTKM_MAX_SECRET)
        return nullptr;
    *piLength = static_cast<int>(iLen);
    return pBuf;
}

int store(char const* sPath, char const* sLabel) {
    int iLength = 0;
    SecureText pSecret = readSecret(&iLength);
    // Null stands for failed memory, a failed read or too long a secret. An empty secret is a
    // valid buffer with length 0.
    if (!pSecret) {
        (void)fprintf(stderr, "zktkeytool: store: cannot read a secret of at most %d bytes\n",
                      ZKTKM_MAX_SECRET);
        return 1;
    }
    int iHandle = 0;
    int iRes = ZKTKM_OpenKeyDb(sPath, nullptr, &iHandle);
    // Only a missing database leads to creation. A damaged file or a password that does not fit
    // ends in the failure below, with the database left alone.
    if (iRes == ZKTKM_E_NODB)
        iRes = createDb(sPath, &iHandle);
    if (iRes != ZKTKM_OK)
        return fail("open", iRes);
    // ZKTKM_InsertSecretKey refuses a label that is already there, so the old entry goes first.
    // ZKTKM_E_NOTFOUND is the normal answer for a new label.
    iRes = ZKTKM_DeleteKey(iHandle, sLabel);
    if (iRes == ZKTKM_OK || iRes == ZKTKM_E_NOTFOUND)
        iRes = ZKTKM_InsertSecretKey(iHandle, sLabel, pSecret.get(), iLength);
    (void)ZKTKM_CloseKeyDb(iHandle);
    return iRes == ZKTKM_OK ? 0 : fail("store", iRes);
}

int list(char const* sPath) {
    int iHandle = 0;
    int iRes = ZKTKM_OpenKeyDbMode(sPath, nullptr, "ro", &iHandle);
    if (iRes != ZKTKM_OK)
        return fail("open", iRes);
    char* pList = nullptr;
    int iLength = 0;
    iRes = ZKTKM_ListLabels(iHandle, &pList, &iLength);
    // Owned before the result is looked at, so each return below releases it. The list is the
    // library's separate copy and stays valid after the handle is closed.
    LibBytes pOwned(pList);
    (void)ZKTKM_CloseKeyDb(iHandle);
    if (iRes != ZKTKM_OK)
        return fail("list", iRes);
    if (iLength > 0)
        (void)fwrite(pList, 1, static_cast<std::size_t>(iLength), stdout);
    // Pushes out what is still buffered, so that a write failing here gives exit status 1 instead
    // of being lost at exit.
    return fflush(stdout) == 0 ? 0 : 1;
}

int deleteLabel(char const* sPath, char const* sLabel) {
    int iHandle = 0;
    int iRes = ZKTKM_OpenKeyDb(sPath, nullptr, &iHandle);
    if (iRes != ZKTKM_OK)
        return fail("open", iRes);
    iRes = ZKTKM_DeleteKey(iHandle, sLabel);
    (void)ZKTKM_CloseKeyDb(iHandle);
    return iRes == ZKTKM_OK ? 0 : fail("delete", iRes);
}

int show(char const* sPath, char const* sLabel) {
    int iHandle = 0;
    int iRes = ZKTKM_OpenKeyDbMode(sPath, nullptr, "ro", &iHandle);
    if (iRes != ZKTKM_OK)
        return fail("open", iRes);
    char* pSecret = nullptr;
    int iLength = 0;
    iRes = ZKTKM_ExtractSecretKey(iHandle, sLabel, &pSecret, &iLength);
    // Same order as in list: own the copy, close the handle, then check the result. The secret is
    // wiped when pOwned goes out of scope.
    LibBytes pOwned(pSecret);
    (void)ZKTKM_CloseKeyDb(iHandle);
    if (iRes != ZKTKM_OK)
        return fail("show", iRes);
    if (iLength > 0)
        (void)fwrite(pSecret, 1, static_cast<std::size_t>(iLength), stdout);
    (void)fputc('\n', stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Checked before the library is initialised and before argv[2] is used.
    if (argc < 3)
        return usage();
    int iRes = ZKTKM_Init();
    if (iRes != ZKTKM_OK)
        return fail("init", iRes);
    char const* sVerb = argv[1];
    // list is the one verb with a single operand. With an extra operand it passes the count check
    // below, matches no verb and ends in the usage text.
    if (argc == 3 && strcmp(sVerb, "list") == 0)
        return list(argv[2]);
    if (argc != 4)
        return usage();
    if (strcmp(sVerb, "store") == 0)
        return store(argv[2], argv[3]);
    if (strcmp(sVerb, "delete") == 0)
        return deleteLabel(argv[2], argv[3]);
    if (strcmp(sVerb, "show") == 0)
        return show(argv[2], argv[3]);
    return usage();
}
