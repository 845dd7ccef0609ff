#include "credentials/zektralib.h"

#include "base/log.h"
#include "base/rootonly.h"
#include "base/textformat.h"

#include <cstdio>
#include <dlfcn.h>

char g_sLibName[kLibNameSize] = "/usr/local/ordax/zkt8_64/lib64/";
void* g_pLibHandle = nullptr;
_zektraEntryPoints g_tZektra = {};

namespace {

constexpr std::size_t kLibPathSize = 4096;

// Resolves one entry point into its typed slot; prints the loader's message when it is missing.
template <typename Fn> bool findEntry(char const* sName, Fn* pSlot) {
    void* pAddress = nullptr;
    if (getFuncAddress(sName, &pAddress) == nullptr) {
        (void)printf("Error finding [%s]\n", sName);
        return false;
    }
    *pSlot = reinterpret_cast<Fn>(pAddress);
    return true;
}

// In the library's order; the first missing name ends the lookup.
bool findEntryPoints() {
    _zektraEntryPoints& t = g_tZektra;
    return findEntry("ZKTKM_Init", &t.pInit) &&
           findEntry("ZKTKM_CreateNewKeyDbEx", &t.pCreateNewKeyDbEx) &&
           findEntry("ZKTKM_OpenKeyDbMode", &t.pOpenKeyDbMode) &&
           findEntry("ZKTKM_OpenKeyDb", &t.pOpenKeyDb) &&
           findEntry("ZKTKM_CloseKeyDb", &t.pCloseKeyDb) &&
           findEntry("ZKTKM_InsertSecretKey", &t.pInsertSecretKey) &&
           findEntry("ZKTKM_ExtractSecretKey", &t.pExtractSecretKey) &&
           findEntry("ZKTKM_DeleteKey", &t.pDeleteKey) && findEntry("ZKTKM_Free", &t.pFree) &&
           findEntry("ZKTKM_GenerateRandomData", &t.pGenerateRandomData) &&
           findEntry("ZKTKM_StashKeyDbPwdEx", &t.pStashKeyDbPwdEx);
}

} // namespace

void* getFuncAddress(char const* sName, void** ppSlot) {
    *ppSlot = dlsym(g_pLibHandle, sName);
    return *ppSlot;
}

int loadLib(char const* sLibDir) {
    char sPath[kLibPathSize];
    if (!formatText(sPath, sizeof sPath, "%s%s", sLibDir, kZektraLibFile))
        return -1; // a cut path would load another library
    Log("Loading library[%s]\n", sPath);
    // The library runs as root: only a file that root alone can change, on the whole way to it,
    // is loaded, and the loader maps the very file that was checked (through its descriptor), so
    // nothing can be swapped in between.
    FdHandle pLib = openRootOnlyFile(sPath);
    char sLoadPath[64];
    if (!pLib || !formatText(sLoadPath, sizeof sLoadPath, "/proc/self/fd/%d", fdOf(pLib)))
        return -1;
    g_pLibHandle = dlopen(sLoadPath, RTLD_LAZY);
    if (g_pLibHandle == nullptr)
        return -1;
    return findEntryPoints() ? 0 : -2;
}

int loadZektraLibrary(char const* sLibDir) {
    int iRes = loadLib(sLibDir);
    if (iRes != 0)
        return iRes;
    return g_tZektra.pInit();
}

void unloadLib() {
    if (g_pLibHandle != nullptr)
        (void)dlclose(g_pLibHandle);
    g_pLibHandle = nullptr;
    g_tZektra = {};
}

void unloadZektraLibrary() {
    unloadLib();
}
