// Host preparation: sudo's drop-in directory.
//
//   setupSudoer   makes /etc/sudoers read /etc/sudoers.d (appends the include directive when no
//                 line is that directive as sudo reads it) and gives the product's drop-in file
//                 mode 0440; an appended line that visudo -c rejects is cut back off
//
// The sudoers file is locked from the include test through the check: an exclusive flock
// against other calls of the utility and the record lock that visudo takes while it edits.
#pragma once

// Handler of setupSudoer. Prints nothing; its traces are the files and the log lines.
void setupSudoer();
