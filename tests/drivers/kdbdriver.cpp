// Test driver of the secret store: runs one store operation on the key database the utility
// uses, as the utility's own code does, inside a sandbox host.
//
//   kdbdriver set LABEL      setPassword with standard input (less one final line end)
//   kdbdriver delete LABEL   deletePassword
//   kdbdriver get LABEL      getPassword into a 1024-byte buffer holding "untouched";
//                            prints "<result> <length> <text>"
//
// No command of the utility reaches setPassword or deletePassword; this is how tests reach them.
#include "credentials/secretstore.h"
#include "install/logconfig.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    setLogSettingsLoader(loadLogSettings); // logs as the utility does
    if (argc != 3)
        return 2;
    char const* sVerb = argv[1];
    char const* sLabel = argv[2];
    static char sBuffer[kSecretBufferSize];
    if (strcmp(sVerb, "set") == 0) {
        std::size_t iLen = fread(sBuffer, 1, sizeof sBuffer - 1, stdin);
        if (iLen > 0 && sBuffer[iLen - 1] == '\n')
            --iLen;
        sBuffer[iLen] = '\0';
        setPassword(g_sKdbFileName, sLabel, sBuffer);
        return 0;
    }
    if (strcmp(sVerb, "delete") == 0) {
        deletePassword(g_sKdbFileName, sLabel);
        return 0;
    }
    if (strcmp(sVerb, "get") == 0) {
        (void)snprintf(sBuffer, sizeof sBuffer, "untouched"); // what a read leaves in place
        int iRes = getPassword(g_sKdbFileName, sLabel, sBuffer, sizeof sBuffer);
        (void)printf("%d %zu %s\n", iRes, strlen(sBuffer), sBuffer);
        return 0;
    }
    return 2;
}
