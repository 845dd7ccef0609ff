// Word check: values placed into a shell command line or a file path.
//
// A node name or action word must be non-empty and made only of ASCII letters, digits, '.', '_'
// and '-'; a port number only of digits. A value that fails is never run or opened: the operation
// fails as when its command could not run, with strerror(EINVAL) where its message ends with the
// system's error text.
#pragma once

bool isSafeWord(char const* sWord);
bool isPortWord(char const* sPort);
