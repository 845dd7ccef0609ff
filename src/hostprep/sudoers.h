// Host preparation: sudo's drop-in directory.
//
//   setupSudoer   makes /etc/sudoers read /etc/sudoers.d (appends the include line when no line
//                 reads it yet) and gives the product's drop-in file mode 0440
//
// The sudoers file is locked from the include test through the append: an exclusive flock
// against other calls of the utility and the record lock that visudo takes while it edits.
#pragma once

// Handler of setupSudoer. Prints nothing; its traces are the files and doChmod's log lines.
void setupSudoer();
