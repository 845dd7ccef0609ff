/*
 * Converts between a database's file image and the plain body of labels and secrets. To open a
 * file, the header is parsed first, the password and header give the key, and the key opens the
 * body. Sealing needs a key derived from the very header it stores, since the next reader derives
 * its key from that header. One walker, nextEntry, serves both the validation and the lookup, and
 * unsealFile hands out a body only after it passed that validation.
 */
#include "kdbcodec.h"

#include "zktkm.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr unsigned char kMagic[8] = {'Z', 'K', 'T', 'K', 'D', 'B', '1', '\n'};
constexpr std::size_t kAdSize = sizeof kMagic + 8 + crypto_pwhash_SALTBYTES; // authenticated
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// With a 16-byte salt and a 24-byte nonce this is 32 + 24 = 56; the 16-byte tag makes 72 the
// smallest file parseHeader accepts.
constexpr std::size_t kHeaderSize = kAdSize + kNonceSize;

void putHeader(unsigned char* p, KdbHeader const& header) {
    memcpy(p, kMagic, sizeof kMagic);
    putU32(p + sizeof kMagic, header.iWork);
    putU32(p + sizeof kMagic + 4, header.iMemoryKiB);
    memcpy(p + sizeof kMagic + 8, header.aSalt, sizeof header.aSalt);
}

// Reads one length-prefixed field at *piPos; false when it runs past the end or the limit.
bool takeField(unsigned char const* pBody, std::size_t iLen, std::size_t* piPos,
               std::size_t iMaxField, std::size_t* piFieldLen) {
    // Needs *piPos <= iLen, or the unsigned difference wraps.
    if (iLen - *piPos < 4)
        return false;
    std::size_t iField = getU32(pBody + *piPos);
    // Subtracting instead of adding keeps a huge length from overflowing: with 10 bytes left and a
    // length of 7, 6 < 7 fails.
    if (iField > iMaxField || iLen - *piPos - 4 < iField)
        return false;
    *piFieldLen = iField;
    *piPos += 4 + iField;
    return true;
}

} // namespace

void putU32(unsigned char* p, std::uint32_t iValue) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(iValue >> (8 * i));
}

std::uint32_t getU32(unsigned char const* p) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 does not fit
    // an int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

SecureBytes secureAlloc(std::size_t iSize) {
    return SecureBytes(static_cast<unsigned char*>(sodium_malloc(iSize > 0 ? iSize : 1)));
}

// iWork is not checked here: outside 1 to kMaxWork it makes a header that parseHeader refuses.
KdbHeader newHeader(int iWork) {
    KdbHeader header = {static_cast<std::uint32_t>(iWork), kMemoryKiB, {}};
    randombytes_buf(header.aSalt, sizeof header.aSalt);
    return header;
}

bool parseHeader(unsigned char const* pFile, std::size_t iLen, KdbHeader* pHeader) {
    if (iLen < kHeaderSize + kTagSize || memcmp(pFile, kMagic, sizeof kMagic) != 0)
        return false;
    pHeader->iWork = getU32(pFile + sizeof kMagic);
    pHeader->iMemoryKiB = getU32(pFile + sizeof kMagic + 4);
    memcpy(pHeader->aSalt, pFile + sizeof kMagic + 8, sizeof pHeader->aSalt);
    // The limits apply before any key exists to authenticate the header, so altered numbers cannot
    // demand excessive time or memory from deriveKey. *pHeader is filled even when this is false.
    return pHeader->iWork >= 1 && pHeader->iWork <= kMaxWork && pHeader->iMemoryKiB == kMemoryKiB;
}

bool deriveKey(char const* sPassword, KdbHeader const& header, unsigned char* pKey) {
    return crypto_pwhash(pKey, kKeySize, sPassword, strlen(sPassword), header.aSalt, header.iWork,
                         static_cast<std::size_t>(header.iMemoryKiB) * 1024,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

unsigned char* sealFile(KdbHeader const& header, unsigned char const* pKey,
                        unsigned char const* pBody, std::size_t iBodyLen, std::size_t* piFileLen) {
    std::size_t iFileLen = kHeaderSize + iBodyLen + kTagSize;
    auto* pFile = static_cast<unsigned char*>(malloc(iFileLen));
    if (pFile == nullptr)
        return nullptr;
    putHeader(pFile, header);
    unsigned char* pNonce = pFile + kAdSize;
    // A nonce used twice under one key would expose relations between the two bodies.
    randombytes_buf(pNonce, kNonceSize);
    (void)crypto_aead_xchacha20poly1305_ietf_encrypt(pFile + kHeaderSize, nullptr, pBody, iBodyLen,
                                                     pFile, kAdSize, nullptr, pNonce, pKey);
    *piFileLen = iFileLen;
    return pFile;
}

int unsealFile(unsigned char const* pFile, std::size_t iLen, unsigned char const* pKey,
               SecureBytes* pBody, std::size_t* piBodyLen) {
    KdbHeader header;
    if (!parseHeader(pFile, iLen, &header))
        return ZKTKM_E_FORMAT;
    // Cannot wrap, as parseHeader required room for header and tag.
    std::size_t iBodyLen = iLen - kHeaderSize - kTagSize;
    SecureBytes pNew = secureAlloc(iBodyLen);
    if (!pNew)
        return ZKTKM_E_NOMEM;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(pNew.get(), nullptr, nullptr,
                                                   pFile + kHeaderSize, iLen - kHeaderSize, pFile,
                                                   kAdSize, pFile + kAdSize, pKey) != 0)
        return ZKTKM_E_AUTH;
    if (!bodyWellFormed(pNew.get(), iBodyLen))
        return ZKTKM_E_FORMAT;
    *pBody = std::move(pNew);
    *piBodyLen = iBodyLen;
    return ZKTKM_OK;
}

bool nextEntry(unsigned char const* pBody, std::size_t iLen, std::size_t* piPos,
               unsigned char const** ppLabel, std::size_t* piLabelLen) {
    // Works on a copy of the position, so *piPos moves only past a whole entry and stays at the
    // start of a broken one.
    std::size_t iPos = *piPos, iSecretLen = 0;
    if (iPos >= iLen || !takeField(pBody, iLen, &iPos, ZKTKM_MAX_LABEL, piLabelLen) ||
        !takeField(pBody, iLen, &iPos, ZKTKM_MAX_SECRET, &iSecretLen))
        return false;
    *ppLabel = pBody + *piPos + 4;
    *piPos = iPos;
    return true;
}

bool bodyWellFormed(unsigned char const* pBody, std::size_t iLen) {
    std::size_t iPos = 0, iLabelLen = 0;
    unsigned char const* pLabel = nullptr;
    while (nextEntry(pBody, iLen, &iPos, &pLabel, &iLabelLen)) {
        if (iLabelLen == 0)
            return false;
    }
    // The walk stops at the end and at a broken entry alike; only reaching iLen tells them apart.
    // An empty body passes.
    return iPos == iLen;
}

bool findEntry(unsigned char const* pBody, std::size_t iLen, char const* sLabel, KdbEntry* pEntry) {
    std::size_t iWanted = strlen(sLabel), iPos = 0, iLabelLen = 0;
    unsigned char const* pLabel = nullptr;
    for (std::size_t iStart = 0; nextEntry(pBody, iLen, &iPos, &pLabel, &iLabelLen);
         iStart = iPos) {
        if (iLabelLen == iWanted && memcmp(pLabel, sLabel, iWanted) == 0) {
            // Skips the label and the secret's length: an entry at 0 with label "ab" and secret
            // "xyz" has its label at 4, so iSecret is 10, iPos 13 and the secret length 3.
            std::size_t iSecret = static_cast<std::size_t>(pLabel - pBody) + iLabelLen + 4;
            *pEntry = {iStart, iPos, iSecret, iPos - iSecret};
            return true;
        }
    }
    return false;
}
