// The program's start: its arguments as UTF-8, a console that shows UTF-8
// output as such, and whether a person watches its standard error.
#pragma once

#include <string>
#include <vector>

namespace veltramonde {

// The arguments after the program's name, in UTF-8: main's own on Debian;
// on Windows, read again from the UTF-16 command line (main's are in the
// ANSI code page, which loses what it lacks). Also makes a Windows console
// show the program's UTF-8 output. Call once, first thing in main.
std::vector<std::string> StartProgram(int argc, char** argv);

// Whether standard error is a terminal that a person watches: a terminal or
// pseudo-terminal on Debian, a console on Windows. False for a file, a pipe,
// a socket (the journal under systemd) and for no standard error at all (a
// service of the service control manager).
bool StandardErrorIsTerminal();

}  // namespace veltramonde
