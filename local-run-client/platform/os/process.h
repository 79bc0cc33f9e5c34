#pragma once
// Facts about the running process.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::os {

int currentProcessId();

// The full path of the running executable file, when the system tells it.
std::optional<std::filesystem::path> executablePath();

// The program's arguments in UTF-8, its own path first. On Windows `argv` is in
// the local code page and is not used; the system's UTF-16 command line is.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Keeps a socket or file handle of this process out of the processes it
// starts (the WebKit helpers, the updater), so that none of them holds it
// after this process has ended.
void keepFromChildProcesses(std::intptr_t handle);

// A peer that went away (the spreadsheet program, a phone, a browser) makes a
// write on its socket fail with an error instead of ending this process.
void ignoreBrokenPipes();

// Windows' windowed programs have no console: their output goes to the console
// of whoever started them, when there is one and the output is not already
// redirected. Other systems need nothing.
void useParentConsole();

// A console program's UTF-8 output shows as text in Windows' console (whose
// code page is the local one) until the program ends. Other systems need nothing.
void useUtf8Console();

}  // namespace quorvel::os
