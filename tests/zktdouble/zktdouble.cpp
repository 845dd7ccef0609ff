// Test double of the key-management library: notes every call with its arguments in
// /run/zktdouble/calls and answers as /run/zktdouble/behaviour says, one setting a line:
//
//   result <entry point> <code>   that entry point returns <code> (default 0)
//   secret-length <n>             the extracted secret is <n> bytes "abc...zabc..." (0: empty)
//   secret-hex <hex>              the extracted secret is these bytes
//
// Without a setting the secret is "double-secret". Its constructor notes the effective user id
// of every process that maps it in /run/zktdouble/loaded: code that ran merely by being loaded.
// Built in variants that lack one entry point (ZKTD_OMIT_INIT, ZKTD_OMIT_FREE, ZKTD_OMIT_STASH).
// The open and create calls hand out the handle 7; ZKTKM_GenerateRandomData fills a fixed pattern
// of non-zero bytes, so the calls that get the database password can tell whether it is the
// generated one.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#define DOUBLE_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kBehaviourFile[] = "/run/zktdouble/behaviour";
constexpr char kCallsFile[] = "/run/zktdouble/calls";
constexpr int kHandle = 7;
constexpr std::size_t kMaxSecret = 65536;

void note(char const* sFormat, ...) __attribute__((format(printf, 1, 2)));
void note(char const* sFormat, ...) {
    FILE* pFile = fopen(kCallsFile, "a");
    if (pFile == nullptr)
        return;
    va_list args;
    va_start(args, sFormat);
    (void)vfprintf(pFile, sFormat, args);
    va_end(args);
    (void)fputc('\n', pFile);
    (void)fclose(pFile);
}

// The value of the first behaviour line that starts with sKey and a blank; empty when none.
bool setting(char const* sKey, char* sValue, std::size_t iSize) {
    FILE* pFile = fopen(kBehaviourFile, "r");
    if (pFile == nullptr)
        return false;
    static char sLine[2 * kMaxSecret + 128];
    std::size_t iKeyLen = strlen(sKey);
    bool bFound = false;
    while (!bFound && fgets(sLine, sizeof sLine, pFile) != nullptr) {
        if (strncmp(sLine, sKey, iKeyLen) == 0 && sLine[iKeyLen] == ' ') {
            sLine[strcspn(sLine, "\n")] = '\0';
            (void)snprintf(sValue, iSize, "%s", sLine + iKeyLen + 1);
            bFound = true;
        }
    }
    (void)fclose(pFile);
    return bFound;
}

int resultOf(char const* sEntry) {
    char sKey[128], sValue[32];
    (void)snprintf(sKey, sizeof sKey, "result %s", sEntry);
    return setting(sKey, sValue, sizeof sValue) ? atoi(sValue) : 0;
}

__attribute__((constructor)) void noteLoad() {
    if (FILE* pFile = fopen("/run/zktdouble/loaded", "a")) {
        (void)fprintf(pFile, "euid %u\n", static_cast<unsigned>(geteuid()));
        (void)fclose(pFile);
    }
}

unsigned char patternByte(std::size_t i) {
    return static_cast<unsigned char>(1 + (i * 37) % 255);
}

// Describes a database password: the generated pattern, or its length.
void describePassword(char const* sPassword, char* sOut, std::size_t iSize) {
    if (sPassword == nullptr) {
        (void)snprintf(sOut, iSize, "(null)");
        return;
    }
    std::size_t iLen = strlen(sPassword);
    bool bGenerated = iLen == 128;
    for (std::size_t i = 0; bGenerated && i < iLen; ++i)
        bGenerated = static_cast<unsigned char>(sPassword[i]) == patternByte(i);
    if (bGenerated)
        (void)snprintf(sOut, iSize, "generated");
    else
        (void)snprintf(sOut, iSize, "other(%zu bytes)", iLen);
}

// The secret that extraction hands out; its length in *piLen.
unsigned char* makeSecret(int* piLen) {
    static char sValue[2 * kMaxSecret + 1];
    std::size_t iLen = 0;
    unsigned char* pSecret = static_cast<unsigned char*>(malloc(kMaxSecret));
    if (pSecret == nullptr)
        return nullptr;
    if (setting("secret-length", sValue, sizeof sValue)) {
        iLen = strtoul(sValue, nullptr, 10);
        for (std::size_t i = 0; i < iLen && i < kMaxSecret; ++i)
            pSecret[i] = static_cast<unsigned char>('a' + i % 26);
    } else if (setting("secret-hex", sValue, sizeof sValue)) {
        for (char const* p = sValue; p[0] != '\0' && p[1] != '\0' && iLen < kMaxSecret; p += 2) {
            unsigned int iByte = 0;
            (void)sscanf(p, "%2x", &iByte);
            pSecret[iLen++] = static_cast<unsigned char>(iByte);
        }
    } else {
        iLen = strlen("double-secret");
        memcpy(pSecret, "double-secret", iLen);
    }
    *piLen = static_cast<int>(iLen);
    return pSecret;
}

unsigned char* g_pHandedOut = nullptr;
int g_iHandedOutLen = 0;

} // namespace

#ifndef ZKTD_OMIT_INIT
DOUBLE_API int ZKTKM_Init(void) {
    note("ZKTKM_Init");
    return resultOf("ZKTKM_Init");
}
#endif

DOUBLE_API int ZKTKM_CreateNewKeyDbEx(const char* sPath, const char* sPassword, int i1, int i2,
                                      int i3, int i4, int* piHandle) {
    char sPw[64];
    describePassword(sPassword, sPw, sizeof sPw);
    note("ZKTKM_CreateNewKeyDbEx %s %s %d %d %d %d handle=%d", sPath, sPw, i1, i2, i3, i4,
         *piHandle);
    int iRes = resultOf("ZKTKM_CreateNewKeyDbEx");
    if (iRes == 0)
        *piHandle = kHandle;
    return iRes;
}

DOUBLE_API int ZKTKM_OpenKeyDbMode(const char* sPath, const char* sPassword, const char* sMode,
                                   int* piHandle) {
    note("ZKTKM_OpenKeyDbMode %s %s %s handle=%d", sPath, sPassword ? "(password)" : "(null)",
         sMode, *piHandle);
    int iRes = resultOf("ZKTKM_OpenKeyDbMode");
    if (iRes == 0)
        *piHandle = kHandle;
    return iRes;
}

DOUBLE_API int ZKTKM_OpenKeyDb(const char* sPath, const char* sPassword, int* piHandle) {
    note("ZKTKM_OpenKeyDb %s %s handle=%d", sPath, sPassword ? "(password)" : "(null)", *piHandle);
    int iRes = resultOf("ZKTKM_OpenKeyDb");
    if (iRes == 0)
        *piHandle = kHandle;
    return iRes;
}

DOUBLE_API int ZKTKM_CloseKeyDb(int iHandle) {
    note("ZKTKM_CloseKeyDb %d", iHandle);
    return resultOf("ZKTKM_CloseKeyDb");
}

DOUBLE_API int ZKTKM_InsertSecretKey(int iHandle, const char* sLabel, const char* sSecret,
                                     int iLength) {
    note("ZKTKM_InsertSecretKey %d %s %s %d", iHandle, sLabel, sSecret, iLength);
    return resultOf("ZKTKM_InsertSecretKey");
}

DOUBLE_API int ZKTKM_ExtractSecretKey(int iHandle, const char* sLabel, char** ppSecret,
                                      int* piLength) {
    note("ZKTKM_ExtractSecretKey %d %s secret=%s length=%d", iHandle, sLabel,
         *ppSecret ? "(set)" : "(null)", *piLength);
    int iRes = resultOf("ZKTKM_ExtractSecretKey");
    if (iRes != 0)
        return iRes;
    int iLen = 0;
    unsigned char* pSecret = makeSecret(&iLen);
    if (iLen == 0) {
        free(pSecret);
        pSecret = nullptr;
    }
    g_pHandedOut = pSecret;
    g_iHandedOutLen = iLen;
    *ppSecret = reinterpret_cast<char*>(pSecret);
    *piLength = iLen;
    return 0;
}

DOUBLE_API int ZKTKM_DeleteKey(int iHandle, const char* sLabel) {
    note("ZKTKM_DeleteKey %d %s", iHandle, sLabel);
    return resultOf("ZKTKM_DeleteKey");
}

#ifndef ZKTD_OMIT_FREE
DOUBLE_API void ZKTKM_Free(void* pSecret) {
    if (pSecret == nullptr || pSecret != g_pHandedOut) {
        note("ZKTKM_Free (not handed out)");
        return;
    }
    int iNonZero = 0;
    for (int i = 0; i < g_iHandedOutLen; ++i)
        iNonZero += g_pHandedOut[i] != 0;
    note("ZKTKM_Free %d bytes, %d not wiped", g_iHandedOutLen, iNonZero);
    free(g_pHandedOut);
    g_pHandedOut = nullptr;
}
#endif

DOUBLE_API int ZKTKM_GenerateRandomData(int iCount, unsigned char* pBuffer) {
    note("ZKTKM_GenerateRandomData %d", iCount);
    int iRes = resultOf("ZKTKM_GenerateRandomData");
    for (int i = 0; iRes == 0 && i < iCount; ++i)
        pBuffer[i] = patternByte(static_cast<std::size_t>(i));
    return iRes;
}

#ifndef ZKTD_OMIT_STASH
DOUBLE_API int ZKTKM_StashKeyDbPwdEx(const char* sPath, const char* sPassword, int iFlags) {
    char sPw[64];
    describePassword(sPassword, sPw, sizeof sPw);
    note("ZKTKM_StashKeyDbPwdEx %s %s %d", sPath, sPw, iFlags);
    return resultOf("ZKTKM_StashKeyDbPwdEx");
}
#endif
