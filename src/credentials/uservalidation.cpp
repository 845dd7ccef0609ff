#include "credentials/uservalidation.h"

#include "base/log.h"
#include "credentials/secretstore.h"

#include <crypt.h>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <shadow.h>

namespace {

// The crypt library is loaded only here, when a password is verified: every other command starts
// without it.
constexpr char kCryptLibrary[] = "libcrypt.so.1";
using CryptRn = char* (*)(char const* sPhrase, char const* sSetting, void* pData, int iSize);

struct LibraryClose {
    void operator()(void* pHandle) const { (void)dlclose(pHandle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryClose>;

// crypt's working area holds the secret and the computed hash: wiped before it is released.
struct CryptDataFree {
    void operator()(crypt_data* p) const {
        explicit_bzero(p, sizeof *p);
        free(p);
    }
};
using CryptData = std::unique_ptr<crypt_data, CryptDataFree>;

// Hashes the secret with the whole stored hash text as setting, so that every parameter field
// (yescrypt's cost, SHA-512's "rounds=", bcrypt's work) takes part, and compares the outcome.
int matchesShadow(char const* sUserName, char const* sSecret) {
    struct spwd* pEntry = getspnam(sUserName);
    if (pEntry == nullptr) {
        Log("failed to get password\n");
        return 0;
    }
    char const* sStored = pEntry->sp_pwdp;
    if (sStored == nullptr || !hasSaltForm(sStored))
        return 0;
    LibraryHandle pLibrary(dlopen(kCryptLibrary, RTLD_NOW | RTLD_LOCAL));
    CryptRn pCrypt =
        pLibrary ? reinterpret_cast<CryptRn>(dlsym(pLibrary.get(), "crypt_rn")) : nullptr;
    if (pCrypt == nullptr) {
        Log("ERROR: cannot use %s - %s\n", kCryptLibrary, dlerror());
        return 0;
    }
    CryptData pData(static_cast<crypt_data*>(calloc(1, sizeof(crypt_data))));
    if (!pData)
        return 0;
    char const* sHash = pCrypt(sSecret, sStored, pData.get(), sizeof(crypt_data));
    return sHash != nullptr && strcmp(sHash, sStored) == 0;
}

} // namespace

bool hasSaltForm(char const* sStored) {
    if (sStored[0] == '\0')
        return false;
    char const* sFirst = strchr(sStored + 1, '$');
    return sFirst != nullptr && strchr(sFirst + 1, '$') != nullptr;
}

int validateUser(char const* sUserName, char const* sLabel) {
    SecretBuffer pSecret = newSecretBuffer();
    if (!pSecret)
        return 0;
    int iResult = 0;
    if (getPassword(g_sKdbFileName, sLabel, pSecret.get(), kSecretBufferSize) == 0)
        iResult = matchesShadow(sUserName, pSecret.get());
    pSecret.reset();
    printResult("validateUser", iResult);
    return iResult;
}
