#pragma once
// The signals that end the program as closing its window does, so that the
// same clean-up runs: Ctrl-C, a stop from the system, and (on Linux) the
// terminal that started it being closed.

#include <vector>

namespace quorvel::shell {

// The signals to handle. The terminal's hang-up is left out when the program
// was started to ignore it (nohup): it is meant to outlive its terminal.
std::vector<int> quitSignals();

// Notes in the program log why the program is ending.
void noteQuitSignal(int signal);

}  // namespace quorvel::shell
