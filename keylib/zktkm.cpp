// The entry points over a table of open databases. An open database keeps its key and a copy of
// its body taken at the open; every change reads the file afresh under the directory lock,
// applies itself and replaces the file, so concurrent writers never lose each other's entries.
#include "zktkm.h"

#include "kdbcodec.h"
#include "kdbstore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace {

// Keeps up to 16 open databases in a fixed table and carries out the exported calls on them.
// Opening goes through loadDb, which reads the file, derives the key and unseals the body into a
// slot under a shared directory lock. Extracting and listing answer from that copy in memory,
// without touching the file. Inserting and deleting start with beginChange, build a whole new
// body, write it with storeBody and adopt it in memory only once the file is replaced. ZKTKM_Init
// must succeed first; the other calls, ZKTKM_Free apart, refuse to work until then.
constexpr int kMaxOpen = 16;

// One slot of the table. The derived key is kept and not the password, so a change can unseal and
// seal again without repeating the derivation. The fields other than bUsed mean something only
// while bUsed is true.
struct OpenDb {
    bool bUsed;
    bool bReadOnly;
    char sPath[kPathSize];
    SecureBytes pKey;
    SecureBytes pBody;
    std::size_t iBodyLen;
};

// Set by ZKTKM_Init alone and never cleared.
bool g_bReady = false;
OpenDb g_aOpen[kMaxOpen];

// The longest path accepted is 4079 bytes (4096 - 16 - 1). It fits sPath with its terminator, so
// occupySlot never cuts it short, and leaves room for a suffix such as ".sth".
bool pathUsable(char const* sPath) {
    return sPath != nullptr && sPath[0] != '\0' && strlen(sPath) < kPathSize - 16;
}

// A line end is refused because ZKTKM_ListLabels ends each label with one; a label containing it
// would read as two.
bool labelUsable(char const* sLabel) {
    if (sLabel == nullptr)
        return false;
    std::size_t iLen = strlen(sLabel);
    return iLen > 0 && iLen <= ZKTKM_MAX_LABEL && memchr(sLabel, '\n', iLen) == nullptr;
}

// Handles run from 1 to 16 and stand for slots 0 to 15, so a handle variable still at 0 names no
// database.
OpenDb* openDb(int iHandle) {
    if (iHandle < 1 || iHandle > kMaxOpen || !g_aOpen[iHandle - 1].bUsed)
        return nullptr;
    return &g_aOpen[iHandle - 1];
}

// Only finds a slot and does not reserve it. The callers claim it later with occupySlot, so a
// failure in between has nothing to give back.
int freeSlot() {
    for (int i = 0; i < kMaxOpen; ++i) {
        if (!g_aOpen[i].bUsed)
            return i;
    }
    return -1;
}

// Takes a slot for a database whose key and body are known; returns its handle.
int occupySlot(int iSlot, char const* sPath, bool bReadOnly, SecureBytes pKey, SecureBytes pBody,
               std::size_t iBodyLen) {
    // The key and body move into the slot, which owns them until ZKTKM_CloseKeyDb. Slot 0 gives
    // handle 1.
    OpenDb& db = g_aOpen[iSlot];
    db.bUsed = true;
    db.bReadOnly = bReadOnly;
    (void)snprintf(db.sPath, sizeof db.sPath, "%s", sPath);
    db.pKey = std::move(pKey);
    db.pBody = std::move(pBody);
    db.iBodyLen = iBodyLen;
    return iSlot + 1;
}

// Reads and unseals the database with the password (the stashed one when null). The caller holds
// the directory lock.
int loadDb(char const* sPath, char const* sPassword, SecureBytes* pKey, SecureBytes* pBody,
           std::size_t* piBodyLen) {
    SecureBytes pFile, pStashed;
    std::size_t iFileLen = 0;
    int iRes = readWholeFile(sPath, kMaxDbFile, &pFile, &iFileLen);
    if (iRes != ZKTKM_OK)
        return iRes;
    // The header has to be parsed before unsealing, since the key is derived from the password
    // together with it.
    KdbHeader header;
    if (!parseHeader(pFile.get(), iFileLen, &header))
        return ZKTKM_E_FORMAT;
    // The stash is consulted only when no password is given; a wrong explicit password does not
    // fall back to it.
    if (sPassword == nullptr) {
        iRes = readStash(sPath, &pStashed);
        if (iRes != ZKTKM_OK)
            return iRes;
        // Points into pStashed, which therefore has to live until deriveKey is done.
        sPassword = reinterpret_cast<char const*>(pStashed.get());
    }
    SecureBytes pNewKey = secureAlloc(kKeySize);
    // A failed derivation is reported as exhausted memory, like a failed allocation. A wrong
    // password shows up only when the file is unsealed.
    if (!pNewKey || !deriveKey(sPassword, header, pNewKey.get()))
        return ZKTKM_E_NOMEM;
    iRes = unsealFile(pFile.get(), iFileLen, pNewKey.get(), pBody, piBodyLen);
    // The key is handed over only once it has opened the file.
    if (iRes == ZKTKM_OK)
        *pKey = std::move(pNewKey);
    return iRes;
}

// Seals the body under the open database's key and replaces the file with it.
int storeBody(OpenDb const& db, KdbHeader const& header, unsigned char const* pBody,
              std::size_t iBodyLen) {
    // The header must be the one the key was derived with, or the password would no longer lead to
    // this key at the next open. Creation passes its new header, and changes pass the one reloadDb
    // has just read.
    std::size_t iFileLen = 0;
    unsigned char* pFile = sealFile(header, db.pKey.get(), pBody, iBodyLen, &iFileLen);
    if (pFile == nullptr)
        return ZKTKM_E_NOMEM;
    int iRes = replaceFile(db.sPath, pFile, iFileLen);
    free(pFile);
    return iRes;
}

// Reads the current body of an open database under the exclusive lock the caller holds.
int reloadDb(OpenDb& db, KdbHeader* pHeader) {
    // Uses the key kept in the slot, so neither password nor stash is needed. On success the fresh
    // body replaces the slot's copy, and later reads through the handle see it even if the change
    // itself then ends in "exists" or "not found".
    SecureBytes pFile;
    std::size_t iFileLen = 0;
    int iRes = readWholeFile(db.sPath, kMaxDbFile, &pFile, &iFileLen);
    if (iRes == ZKTKM_OK && !parseHeader(pFile.get(), iFileLen, pHeader))
        iRes = ZKTKM_E_FORMAT;
    if (iRes == ZKTKM_OK)
        iRes = unsealFile(pFile.get(), iFileLen, db.pKey.get(), &db.pBody, &db.iBodyLen);
    return iRes;
}

// The common start of a change: a writable handle, the lock, the current body.
int beginChange(int iHandle, char const* sLabel, OpenDb** ppDb, DirLock* pLock,
                KdbHeader* pHeader) {
    // The checks that need no file come before the lock. The lock goes to the caller through pLock
    // and must be held until the file is replaced: released earlier, another process could write
    // between the reload and the replacement, and its entry would be lost.
    if (!g_bReady)
        return ZKTKM_E_NOTINIT;
    OpenDb* pDb = openDb(iHandle);
    if (pDb == nullptr)
        return ZKTKM_E_HANDLE;
    if (pDb->bReadOnly)
        return ZKTKM_E_READONLY;
    if (!labelUsable(sLabel))
        return ZKTKM_E_ARG;
    *pLock = lockDirectoryOf(pDb->sPath, true, false);
    if (!*pLock)
        return ZKTKM_E_IO;
    *ppDb = pDb;
    return reloadDb(*pDb, pHeader);
}

int openWithMode(char const* sPath, char const* sPassword, bool bReadOnly, int* piHandle) {
    if (!g_bReady)
        return ZKTKM_E_NOTINIT;
    if (!pathUsable(sPath) || piHandle == nullptr)
        return ZKTKM_E_ARG;
    int iSlot = freeSlot();
    if (iSlot < 0)
        return ZKTKM_E_HANDLE;
    struct stat st;
    // Tells a missing database from other failures early: with its directory missing too, the lock
    // would fail and give ZKTKM_E_IO. Other stat errors are left to the lock and the read, and a
    // file that vanishes after this check is still reported by readWholeFile.
    if (stat(sPath, &st) != 0 && errno == ENOENT)
        return ZKTKM_E_NODB;
    // Shared, so several readers can open at once while a writer's exclusive lock waits. It is
    // released on return; an open handle holds no lock.
    DirLock pLock = lockDirectoryOf(sPath, false, false);
    if (!pLock)
        return ZKTKM_E_IO;
    SecureBytes pKey, pBody;
    std::size_t iBodyLen = 0;
    int iRes = loadDb(sPath, sPassword, &pKey, &pBody, &iBodyLen);
    if (iRes == ZKTKM_OK)
        *piHandle =
            occupySlot(iSlot, sPath, bReadOnly, std::move(pKey), std::move(pBody), iBodyLen);
    return iRes;
}

} // namespace

int ZKTKM_Init(void) {
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure, so only a
    // negative value counts as failure. After a failure the next call tries again.
    if (!g_bReady)
        g_bReady = sodium_init() >= 0;
    return g_bReady ? ZKTKM_OK : ZKTKM_E_NOTINIT;
}

int ZKTKM_CreateNewKeyDbEx(const char* sPath, const char* sPassword, int iFlags, int iWorkFactor,
                           int iReserved1, int iReserved2, int* piHandle) {
    if (!g_bReady)
        return ZKTKM_E_NOTINIT;
    if (!pathUsable(sPath) || sPassword == nullptr || piHandle == nullptr || iFlags != 0 ||
        iWorkFactor < 1 || iWorkFactor > kMaxWork || iReserved1 != 0 || iReserved2 != 0)
        return ZKTKM_E_ARG;
    int iSlot = freeSlot();
    if (iSlot < 0)
        return ZKTKM_E_HANDLE;
    // Exclusive from the existence check to the replacement, so two processes creating the same
    // database cannot both find the name free.
    DirLock pLock = lockDirectoryOf(sPath, true, true);
    if (!pLock)
        return ZKTKM_E_IO;
    struct stat st;
    // lstat does not follow links, so even a symbolic link that leads nowhere counts as existing
    // and is not replaced.
    if (lstat(sPath, &st) == 0)
        return ZKTKM_E_EXISTS;
    KdbHeader header = newHeader(iWorkFactor);
    // The empty body needs a non-null pointer too, as null is taken for exhausted memory.
    SecureBytes pKey = secureAlloc(kKeySize), pBody = secureAlloc(0);
    if (!pKey || !pBody || !deriveKey(sPassword, header, pKey.get()))
        return ZKTKM_E_NOMEM;
    OpenDb& db = g_aOpen[iSlot];
    // The slot is filled before the file exists because storeBody takes its path and key from it.
    // If writing fails, closing the handle frees the slot and *piHandle stays untouched.
    int iHandle = occupySlot(iSlot, sPath, false, std::move(pKey), std::move(pBody), 0);
    int iRes = storeBody(db, header, db.pBody.get(), 0);
    if (iRes == ZKTKM_OK)
        *piHandle = iHandle;
    else
        (void)ZKTKM_CloseKeyDb(iHandle);
    return iRes;
}

int ZKTKM_OpenKeyDbMode(const char* sPath, const char* sPassword, const char* sMode,
                        int* piHandle) {
    // Before initialisation ZKTKM_E_NOTINIT takes precedence over a bad mode, as in the other
    // calls.
    if (sMode == nullptr || (strcmp(sMode, "ro") != 0 && strcmp(sMode, "rw") != 0))
        return g_bReady ? ZKTKM_E_ARG : ZKTKM_E_NOTINIT;
    return openWithMode(sPath, sPassword, strcmp(sMode, "ro") == 0, piHandle);
}

int ZKTKM_OpenKeyDb(const char* sPath, const char* sPassword, int* piHandle) {
    return openWithMode(sPath, sPassword, false, piHandle);
}

int ZKTKM_CloseKeyDb(int iHandle) {
    if (!g_bReady)
        return ZKTKM_E_NOTINIT;
    OpenDb* pDb = openDb(iHandle);
    if (pDb == nullptr)
        return ZKTKM_E_HANDLE;
    // Releases the key and the body before the slot is marked free. Nothing is written: a
    // successful change is already in the file.
    pDb->pKey.reset();
    pDb->pBody.reset();
    pDb->iBodyLen = 0;
    pDb->bUsed = false;
    return ZKTKM_OK;
}

int ZKTKM_StashKeyDbPwdEx(const char* sPath, const char* sPassword, int iFlags) {
    if (!g_bReady)
        return ZKTKM_E_NOTINIT;
    if (!pathUsable(sPath) || sPassword == nullptr || iFlags != 0)
        return ZKTKM_E_ARG;
    DirLock pLock = lockDirectoryOf(sPath, true, false);
    // Without bMake a missing directory fails with ENOENT, which means there can be no database
    // either. If only the file is missing, loadDb reports it.
    if (!pLock)
        return errno == ENOENT ? ZKTKM_E_NODB : ZKTKM_E_IO;
    SecureBytes pKey, pBody;
    std::size_t iBodyLen = 0;
    // The database is opened only to prove the password; the key and body are dropped on return.
    // The password is passed explicitly and is not null, so an existing stash plays no part.
    int iRes = loadDb(sPath, sPassword, &pKey, &pBody, &iBodyLen);
    return iRes == ZKTKM_OK ? writeStash(sPath, sPassword) : iRes;
}

int ZKTKM_InsertSecretKey(int iHandle, const char* sLabel, const char* pSecret, int iLength) {
    if (iLength < 0 || iLength > ZKTKM_MAX_SECRET || (pSecret == nullptr && iLength > 0))
        return g_bReady ? ZKTKM_E_ARG : ZKTKM_E_NOTINIT;
    OpenDb* pDb = nullptr;
    DirLock pLock;
    KdbHeader header;
    int iRes = beginChange(iHandle, sLabel, &pDb, &pLock, &header);
    KdbEntry entry;
    if (iRes != ZKTKM_OK)
        return iRes;
    // Looks in the body just reloaded, so a label added by another process since the open is found
    // as well.
    if (findEntry(pDb->pBody.get(), pDb->iBodyLen, sLabel, &entry))
        return ZKTKM_E_EXISTS;
    std::size_t iLabelLen = strlen(sLabel), iSecretLen = static_cast<std::size_t>(iLength);
    // The 8 covers two 4-byte lengths, one before the label and one before the secret. For a
    // 2-byte label and a 5-byte secret the entry takes 15 bytes: label at offset 4, secret length
    // at 6, secret at 10.
    std::size_t iNewLen = pDb->iBodyLen + 8 + iLabelLen + iSecretLen;
    SecureBytes pNew = secureAlloc(iNewLen);
    if (!pNew)
        return ZKTKM_E_NOMEM;
    unsigned char* p = pNew.get();
    memcpy(p, pDb->pBody.get(), pDb->iBodyLen);
    p += pDb->iBodyLen;
    putU32(p, static_cast<std::uint32_t>(iLabelLen));
    memcpy(p + 4, sLabel, iLabelLen);
    putU32(p + 4 + iLabelLen, static_cast<std::uint32_t>(iSecretLen));
    // pSecret may be null for an empty secret, and memcpy must not be given a null pointer even
    // for 0 bytes.
    if (iSecretLen > 0)
        memcpy(p + 8 + iLabelLen, pSecret, iSecretLen);
    iRes = storeBody(*pDb, header, pNew.get(), iNewLen);
    // The copy in memory follows the file: if sealing or replacing fails, the slot keeps the body
    // it reloaded.
    if (iRes == ZKTKM_OK) {
        pDb->pBody = std::move(pNew);
        pDb->iBodyLen = iNewLen;
    }
    return iRes;
}

int ZKTKM_DeleteKey(int iHandle, const char* sLabel) {
    OpenDb* pDb = nullptr;
    DirLock pLock;
    KdbHeader header;
    int iRes = beginChange(iHandle, sLabel, &pDb, &pLock, &header);
    KdbEntry entry;
    if (iRes != ZKTKM_OK)
        return iRes;
    if (!findEntry(pDb->pBody.get(), pDb->iBodyLen, sLabel, &entry))
        return ZKTKM_E_NOTFOUND;
    // The entry covers the bytes from iStart up to but not including iEnd. With a body of 40 bytes
    // and an entry from 10 to 25, the new body has 25 bytes: the first 10 stay in place and the
    // last 15 move down to offset 10.
    std::size_t iNewLen = pDb->iBodyLen - (entry.iEnd - entry.iStart);
    SecureBytes pNew = secureAlloc(iNewLen);
    if (!pNew)
        return ZKTKM_E_NOMEM;
    memcpy(pNew.get(), pDb->pBody.get(), entry.iStart);
    memcpy(pNew.get() + entry.iStart, pDb->pBody.get() + entry.iEnd, pDb->iBodyLen - entry.iEnd);
    iRes = storeBody(*pDb, header, pNew.get(), iNewLen);
    if (iRes == ZKTKM_OK) {
        pDb->pBody = std::move(pNew);
        pDb->iBodyLen = iNewLen;
    }
    return iRes;
}

// Serves the body held in memory, so another process's change stays unseen until this handle makes
// a change itself or the database is opened again.
int ZKTKM_ExtractSecretKey(int iHandle, const char* sLabel, char** ppSecret, int* piLength) {
    if (!g_bReady)
        return ZKTKM_E_NOTINIT;
    OpenDb* pDb = openDb(iHandle);
    if (pDb == nullptr)
        return ZKTKM_E_HANDLE;
    if (!labelUsable(sLabel) || ppSecret == nullptr || piLength == nullptr)
        return ZKTKM_E_ARG;
    KdbEntry entry;
    if (!findEntry(pDb->pBody.get(), pDb->iBodyLen, sLabel, &entry))
        return ZKTKM_E_NOTFOUND;
    char* pCopy = nullptr;
    // An empty secret leaves pCopy null; the return code, not the pointer, tells it from a missing
    // label. Otherwise the copy comes from sodium_malloc, because ZKTKM_Free releases it with
    // sodium_free.
    if (entry.iSecretLen > 0) {
        pCopy = static_cast<char*>(sodium_malloc(entry.iSecretLen));
        if (pCopy == nullptr)
            return ZKTKM_E_NOMEM;
        memcpy(pCopy, pDb->pBody.get() + entry.iSecret, entry.iSecretLen);
    }
    *ppSecret = pCopy;
    *piLength = static_cast<int>(entry.iSecretLen);
    return ZKTKM_OK;
}

// Takes only pointers from sodium_malloc, as the two calls that hand out memory use it; null is
// accepted and does nothing.
void ZKTKM_Free(void* pSecret) {
    sodium_free(pSecret); // wipes before it releases
}

int ZKTKM_GenerateRandomData(int iCount, unsigned char* pBuffer) {
    if (!g_bReady)
        return ZKTKM_E_NOTINIT;
    if (iCount < 0 || (pBuffer == nullptr && iCount > 0))
        return ZKTKM_E_ARG;
    randombytes_buf(pBuffer, static_cast<std::size_t>(iCount));
    return ZKTKM_OK;
}

int ZKTKM_ListLabels(int iHandle, char** ppLabels, int* piLength) {
    if (!g_bReady)
        return ZKTKM_E_NOTINIT;
    OpenDb* pDb = openDb(iHandle);
    if (pDb == nullptr)
        return ZKTKM_E_HANDLE;
    if (ppLabels == nullptr || piLength == nullptr)
        return ZKTKM_E_ARG;
    std::size_t iPos = 0, iLabelLen = 0, iTotal = 0;
    unsigned char const* pLabel = nullptr;
    // The first pass only measures and the second fills. Both walk the same unchanged body, so the
    // total fits exactly: labels "a" and "bcd" need 2 + 4 = 6 bytes. No terminating zero is added,
    // so callers must go by the length.
    while (nextEntry(pDb->pBody.get(), pDb->iBodyLen, &iPos, &pLabel, &iLabelLen))
        iTotal += iLabelLen + 1;
    char* pList = iTotal > 0 ? static_cast<char*>(sodium_malloc(iTotal)) : nullptr;
    // A total of 0 is an empty database and succeeds with a null list; null is a failure only when
    // bytes were needed.
    if (iTotal > 0 && pList == nullptr)
        return ZKTKM_E_NOMEM;
    char* p = pList;
    for (iPos = 0; nextEntry(pDb->pBody.get(), pDb->iBodyLen, &iPos, &pLabel, &iLabelLen);) {
        memcpy(p, pLabel, iLabelLen);
        p[iLabelLen] = '\n';
        p += iLabelLen + 1;
    }
    *ppLabels = pList;
    *piLength = static_cast<int>(iTotal);
    return ZKTKM_OK;
}
