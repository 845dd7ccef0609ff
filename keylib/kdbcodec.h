// Key database format: header, key derivation, sealing, and the entries of the sealed body.
//
//   file: "ZKTKDB1\n" | u32 work | u32 memory KiB | salt[16] | nonce[24] | sealed body
//   body: entries, each u32 label length | label | u32 secret length | secret
//
// Numbers are little endian. The body is sealed with XChaCha20-Poly1305 under a key derived from
// the database password with Argon2id (work passes over the memory, with the salt); the 32 bytes
// before the nonce are authenticated with it. Every write draws a fresh nonce.
//
//   parseHeader, newHeader, deriveKey   the key of a database
//   sealFile, unsealFile                body to file image and back
//   findEntry, bodyWellFormed           entries of a body
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sodium.h>

inline constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
inline constexpr std::uint32_t kMemoryKiB = 8192;
inline constexpr int kMaxWork = 10;

// Memory that held secrets: guarded, and wiped when it is released.
struct SodiumFree {
    void operator()(unsigned char* p) const { sodium_free(p); }
};
using SecureBytes = std::unique_ptr<unsigned char, SodiumFree>;

// Takes at least one byte of guarded memory; empty when exhausted.
SecureBytes secureAlloc(std::size_t iSize);

struct KdbHeader {
    std::uint32_t iWork;
    std::uint32_t iMemoryKiB;
    unsigned char aSalt[crypto_pwhash_SALTBYTES];
};

// A fresh header with a random salt.
KdbHeader newHeader(int iWork);

// Reads the header of a file image; false when it is no key database or asks for more work or
// memory than a database of ours ever does.
bool parseHeader(unsigned char const* pFile, std::size_t iLen, KdbHeader* pHeader);

// Derives the key (kKeySize bytes) from the password; false when memory is exhausted.
bool deriveKey(char const* sPassword, KdbHeader const& header, unsigned char* pKey);

// Seals the body into a whole file image (plain malloc memory: it holds no secret in the clear).
// Null when memory is exhausted.
unsigned char* sealFile(KdbHeader const& header, unsigned char const* pKey,
                        unsigned char const* pBody, std::size_t iBodyLen, std::size_t* piFileLen);

// Opens a file image with the key: ZKTKM_OK with the body, ZKTKM_E_AUTH when the key does not fit
// or the file was altered, ZKTKM_E_FORMAT or ZKTKM_E_NOMEM.
int unsealFile(unsigned char const* pFile, std::size_t iLen, unsigned char const* pKey,
               SecureBytes* pBody, std::size_t* piBodyLen);

// Where one entry lies in a body.
struct KdbEntry {
    std::size_t iStart;     // first byte of the entry
    std::size_t iEnd;       // one past its last byte
    std::size_t iSecret;    // first byte of the secret
    std::size_t iSecretLen; // bytes of the secret
};

// Finds the label's entry; false when the body holds no such label.
bool findEntry(unsigned char const* pBody, std::size_t iLen, char const* sLabel, KdbEntry* pEntry);

// True when the body is a sequence of whole entries within the limits.
bool bodyWellFormed(unsigned char const* pBody, std::size_t iLen);

// Walks the entries: *piPos is the start of the next one (0 at first). Returns false at the end.
bool nextEntry(unsigned char const* pBody, std::size_t iLen, std::size_t* piPos,
               unsigned char const** ppLabel, std::size_t* piLabelLen);

void putU32(unsigned char* p, std::uint32_t iValue);
std::uint32_t getU32(unsigned char const* p);
