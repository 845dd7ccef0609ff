// Binding of the key-management library libzkt8km_64.so, loaded at run time (never linked).
//
//   loadZektraLibrary    load, resolve the entry points, initialise the library
//   loadLib              load and resolve the entry points
//   getFuncAddress       resolve one entry point
//   unloadZektraLibrary  close the library (through unloadLib)
//
// The library's results: 0 for success, any other value a failure code.
#pragma once

#include <cstddef>

inline constexpr std::size_t kLibNameSize = 1024;
inline constexpr char kZektraLibFile[] = "libzkt8km_64.so";
inline constexpr int kKdbMissing = 66; // ZKTKM_OpenKeyDb: there is no such database

// Directory of the library, with its closing slash.
extern char g_sLibName[kLibNameSize];
// The loaded library; set by each load.
extern void* g_pLibHandle;

// The entry points, as this utility calls them.
using ZktInitFn = int (*)();
using ZktCreateNewKeyDbExFn = int (*)(char const* sPath, char const* sPassword, int, int, int, int,
                                      int* piHandle);
using ZktOpenKeyDbModeFn = int (*)(char const* sPath, char const* sPassword, char const* sMode,
                                   int* piHandle);
using ZktOpenKeyDbFn = int (*)(char const* sPath, char const* sPassword, int* piHandle);
using ZktCloseKeyDbFn = int (*)(int iHandle);
using ZktInsertSecretKeyFn = int (*)(int iHandle, char const* sLabel, char const* sSecret,
                                     int iLength);
using ZktExtractSecretKeyFn = int (*)(int iHandle, char const* sLabel, char** ppSecret,
                                      int* piLength);
using ZktDeleteKeyFn = int (*)(int iHandle, char const* sLabel);
using ZktFreeFn = void (*)(void* pSecret);
using ZktGenerateRandomDataFn = int (*)(int iCount, unsigned char* pBuffer);
using ZktStashKeyDbPwdExFn = int (*)(char const* sPath, char const* sPassword, int);

// The entry-point table, filled by loadLib.
struct _zektraEntryPoints {
    ZktInitFn pInit;
    ZktCreateNewKeyDbExFn pCreateNewKeyDbEx;
    ZktOpenKeyDbModeFn pOpenKeyDbMode;
    ZktOpenKeyDbFn pOpenKeyDb;
    ZktCloseKeyDbFn pCloseKeyDb;
    ZktInsertSecretKeyFn pInsertSecretKey;
    ZktExtractSecretKeyFn pExtractSecretKey;
    ZktDeleteKeyFn pDeleteKey;
    ZktFreeFn pFree;
    ZktGenerateRandomDataFn pGenerateRandomData;
    ZktStashKeyDbPwdExFn pStashKeyDbPwdEx;
};
extern _zektraEntryPoints g_tZektra;

// 0 when the library is loaded and initialised; -1 when it cannot be opened; -2 when an entry
// point is missing ("Error finding [<name>]" on standard output); else ZKTKM_Init's result.
// A failed load stays loaded until the process ends.
int loadZektraLibrary(char const* sLibDir);

// Loads <sLibDir>libzkt8km_64.so and resolves the entry points in table order: 0, -1 or -2.
// A library that someone other than root could change (it, a directory above it, or a link on
// the way) is not loaded (-1, as a missing one), and the log names the path that failed.
int loadLib(char const* sLibDir);

// Stores the address of sName in *ppSlot and returns it; null when the library lacks the name.
void* getFuncAddress(char const* sName, void** ppSlot);

void unloadZektraLibrary();
void unloadLib();
