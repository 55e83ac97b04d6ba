#pragma once

// What the system lets this process hold. -1 where a limit is not known or there is none (Windows
// has no per-process descriptor or thread limit of this kind, and no pseudo-terminals).

// The limit of open descriptors of this process.
long OpenFileLimit();

// The limit of processes and threads of this user.
long ThreadLimit();

// Pseudo-terminals the system can still make.
long FreePseudoTerminals();

// Lets this process have as many open descriptors as the system allows it (the soft limit up to
// the hard one). Nothing where there is no such limit.
void RaiseOpenFileLimit();
