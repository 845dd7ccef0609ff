// Secret store: secrets (passwords) under password labels in the key database, read and written
// through the key-management library, which each operation loads at its start and unloads at
// its end.
//
//   getPassword     read a label's secret
//   setPassword     store a secret (creating the database, with a stashed password, when missing)
//   deletePassword  remove a label
//   checkit         handler of "checkit": can the label's secret be read?
//
// Secrets are never logged or printed; every buffer that held one is wiped before it is released.
#pragma once

#include <cstddef>
#include <memory>

inline constexpr std::size_t kKdbNameSize = 1024;
inline constexpr std::size_t kSecretBufferSize = 1024;

// Path of the key database.
extern char g_sKdbFileName[kKdbNameSize];

// Reads the label's secret into sOut (at most iSize - 1 bytes, cut at a zero byte, terminated).
// Returns 0 on success, else the loader's or the library's code; sOut is left as it was then.
int getPassword(char const* sKdbFile, char const* sLabel, char* sOut, std::size_t iSize);

// Stores sSecret under the label, replacing what was there. Outcome only in the diagnostic log.
void setPassword(char const* sKdbFile, char const* sLabel, char const* sSecret);

// Removes the label. Outcome only in the diagnostic log.
void deletePassword(char const* sKdbFile, char const* sLabel);

// Prints "Success" when the label's secret in g_sKdbFileName can be read, else "Failed";
// returns 1 or 0 accordingly.
int checkit(char const* sLabel);

// A zero-filled secret buffer of kSecretBufferSize bytes, wiped when it is released.
struct SecretBufferFree {
    void operator()(char* p) const;
};
using SecretBuffer = std::unique_ptr<char, SecretBufferFree>;
SecretBuffer newSecretBuffer();
