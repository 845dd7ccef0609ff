// Host preparation: sudo's drop-in directory.
//
//   setupSudoer   makes /etc/sudoers read /etc/sudoers.d (appends the include directive when no
//                 line is that directive as sudo reads it) and gives the product's drop-in file
//                 mode 0440; an appended line that visudo -c rejects is cut back off
//
// The sudoers file is locked from the include test through the check: an exclusive flock
// against other calls of the utility and the record lock that visudo takes while it edits.
#pragma once

// Whether /etc/sudoers holds a line that is the include directive as setupSudoer looks for it:
// 1 or 0, or -1 when the file cannot be read. Reads only, without taking the file's locks.
int sudoersIncludesDropIns();

// The permission bits of the product's drop-in /etc/sudoers.d/tovrexsudo (a link there is not
// followed), or -1 when there is nothing under its name.
int sudoersDropInMode();

// Handler of setupSudoer. Prints nothing; its traces are the files and the log lines.
void setupSudoer();
