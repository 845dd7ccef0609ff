// Fuzzes the handling of a shadow entry's hash text: the "$"-form test that decides whether the
// entry is hashed at all, and crypt with that text as setting.
#include "credentials/uservalidation.h"

#include <crypt.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool bHolds) {
    if (!bHolds)
        abort();
}

// Methods cheap enough to run at fuzzing speed, without a cost parameter.
bool cheapMethod(std::string const& sStored) {
    return (sStored.rfind("$6$", 0) == 0 || sStored.rfind("$5$", 0) == 0 ||
            sStored.rfind("$1$", 0) == 0) &&
           sStored.find("rounds=") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* pData, std::size_t iSize) {
    // The first line is the stored hash text, the rest the secret.
    std::string const sInput(reinterpret_cast<char const*>(pData), iSize);
    std::size_t iEnd = sInput.find('\n');
    std::string const sStored = sInput.substr(0, iEnd).c_str();
    std::string const sSecret =
        (iEnd == std::string::npos ? std::string() : sInput.substr(iEnd + 1)).c_str();

    std::size_t iFirst = sStored.empty() ? std::string::npos : sStored.find('$', 1);
    bool bForm = iFirst != std::string::npos && sStored.find('$', iFirst + 1) != std::string::npos;
    require(hasSaltForm(sStored.c_str()) == bForm);

    if (bForm && cheapMethod(sStored) && sSecret.size() < 512) {
        static crypt_data data;
        memset(&data, 0, sizeof data);
        char const* sHash = crypt_rn(sSecret.c_str(), sStored.c_str(), &data, sizeof data);
        if (sHash != nullptr && sHash[0] == '$') {
            std::string const sFirst = sHash;
            require(sFirst.size() < sizeof data.output);
            // What a shadow entry would hold verifies itself: hashing with it as setting gives it.
            memset(&data, 0, sizeof data);
            char const* sAgain = crypt_rn(sSecret.c_str(), sFirst.c_str(), &data, sizeof data);
            require(sAgain != nullptr && sFirst == sAgain);
        }
    }
    return 0;
}
