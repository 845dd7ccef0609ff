// User validation: does an operating-system user's password equal a secret of the key database?
//
//   validateUser  handler of "validateUser": the secret under the label, hashed with the user's
//                 shadow entry as setting, against that entry
//
// Neither the secret nor the stored or the computed hash is ever logged or printed.
#pragma once

// Prints "Success" when the user's shadow entry is the hash of the secret stored under sLabel in
// g_sKdbFileName, else "Failed"; returns 1 or 0 accordingly. Returns 0 without a result line
// when memory for the secret is exhausted.
int validateUser(char const* sUserName, char const* sLabel);

// True when the stored hash text has the "$"-separated form: a "$" after its first character and
// another after that one.
bool hasSaltForm(char const* sStored);
