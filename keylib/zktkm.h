// libzkt8km_64.so, our stand-in for the key-management library of a production host: a key
// database of named secrets, sealed under a key derived from the database password, which is
// stashed beside the database so that later opens need none.
//
//   ZKTKM_Init                initialise the library (further calls are harmless)
//   ZKTKM_CreateNewKeyDbEx    create a new, empty database and open it for reading and writing
//   ZKTKM_OpenKeyDb           open a database for reading and writing
//   ZKTKM_OpenKeyDbMode       open a database with the mode "ro" or "rw"
//   ZKTKM_CloseKeyDb          close a handle
//   ZKTKM_StashKeyDbPwdEx     stash the database password beside the database
//   ZKTKM_InsertSecretKey     store a secret under a label (one secret per label)
//   ZKTKM_ExtractSecretKey    hand out a copy of a label's secret, to be given back to ZKTKM_Free
//   ZKTKM_DeleteKey           remove a label and its secret
//   ZKTKM_Free                wipe and release what ZKTKM_ExtractSecretKey or ZKTKM_ListLabels
//                             handed out
//   ZKTKM_GenerateRandomData  random bytes from the kernel
//   ZKTKM_ListLabels          the labels of a database (for our key tool; callers of the
//                             production library do not use it)
//
// Files: the database <path>, its stash <path>.sth, both mode 0600 and replaced atomically (a
// temporary file beside them, flushed, then renamed). The database's directory is locked (flock)
// for each read and each change, so a change never loses another process's change.
//
// Every call but ZKTKM_Free returns ZKTKM_OK (0) or one of the ZKTKM_E_ codes below; where a file
// operation failed, errno tells why.
#pragma once

#define ZKTKM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZKTKM_OK = 0,
    ZKTKM_E_NOTINIT = 1,   // ZKTKM_Init has not succeeded
    ZKTKM_E_ARG = 2,       // a null or out-of-range argument, or an unknown mode
    ZKTKM_E_NOMEM = 3,     // memory exhausted
    ZKTKM_E_HANDLE = 4,    // no such open database, or too many open at once
    ZKTKM_E_READONLY = 5,  // a change through a handle opened "ro"
    ZKTKM_E_IO = 6,        // a file could not be read, written or replaced
    ZKTKM_E_FORMAT = 7,    // not a key database or stash, or a damaged one
    ZKTKM_E_AUTH = 8,      // the password does not open the database
    ZKTKM_E_NOSTASH = 9,   // no password given and none stashed
    ZKTKM_E_EXISTS = 10,   // the database to be created is already there
    ZKTKM_E_NOTFOUND = 11, // no secret under the label
    ZKTKM_E_NODB = 66      // the database does not exist
};

// Limits: a label is 1 to 1023 bytes of text without a line end; a secret at most 65536 bytes.
#define ZKTKM_MAX_LABEL 1023
#define ZKTKM_MAX_SECRET 65536

ZKTKM_API int ZKTKM_Init(void);

// iFlags: 0. iWorkFactor: 1 to 10 passes of the key derivation (Argon2id, 8 MiB). iReserved1,
// iReserved2: 0. The database's directory is made (mode 0700) when it is missing.
ZKTKM_API int ZKTKM_CreateNewKeyDbEx(const char* sPath, const char* sPassword, int iFlags,
                                     int iWorkFactor, int iReserved1, int iReserved2,
                                     int* piHandle);

// sPassword: null for the stashed one. *piHandle is set only on success.
ZKTKM_API int ZKTKM_OpenKeyDbMode(const char* sPath, const char* sPassword, const char* sMode,
                                  int* piHandle);
ZKTKM_API int ZKTKM_OpenKeyDb(const char* sPath, const char* sPassword, int* piHandle);
ZKTKM_API int ZKTKM_CloseKeyDb(int iHandle);

// iFlags: 0 (the stash lies beside the database). A password that does not open the database is
// refused with ZKTKM_E_AUTH and nothing is stashed.
ZKTKM_API int ZKTKM_StashKeyDbPwdEx(const char* sPath, const char* sPassword, int iFlags);

// iLength: the secret's bytes, 0 to ZKTKM_MAX_SECRET. A label already there is ZKTKM_E_EXISTS.
ZKTKM_API int ZKTKM_InsertSecretKey(int iHandle, const char* sLabel, const char* pSecret,
                                    int iLength);
// On success *ppSecret and *piLength describe the secret; an empty secret is a null pointer
// with the length 0 (nothing to give back).
ZKTKM_API int ZKTKM_ExtractSecretKey(int iHandle, const char* sLabel, char** ppSecret,
                                     int* piLength);
ZKTKM_API int ZKTKM_DeleteKey(int iHandle, const char* sLabel);
ZKTKM_API void ZKTKM_Free(void* pSecret);
ZKTKM_API int ZKTKM_GenerateRandomData(int iCount, unsigned char* pBuffer);

// On success *ppLabels holds the labels, each followed by a line end, in the order stored, and
// *piLength their bytes (null and 0 for an empty database); give it back to ZKTKM_Free.
ZKTKM_API int ZKTKM_ListLabels(int iHandle, char** ppLabels, int* piLength);

#ifdef __cplusplus
}
#endif
