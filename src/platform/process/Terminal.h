#pragma once

// The terminal (on Windows the console) the standard streams are attached to, if any.

enum class StdStream { In, Out, Err };

// Whether the stream is a terminal a person reads or types at (not a file, a pipe or nothing).
bool IsTerminal(StdStream stream);

struct TerminalSize {
    int columns = 0; // 0: not known
    int rows = 0;
};

// The visible size of the terminal standard output is attached to; zeros when it is none.
TerminalSize StdoutTerminalSize();
