#pragma once
// Who else has a process's memory open, for a test's failure message. The
// game view library of any program of the user (another test's, or the
// user's own `script/run`) may take a stand-in game that looks like a
// supported game as readily as the library under test does, and a patch it
// makes is not the test's to see put back. A test that finds its stand-in
// touched by someone else says who with this.
#include <string>
#include <vector>

namespace testing_support {

// The programs other than this test program and `own` (the test's own
// program, say) that have the memory of process `pid` open, "pid (name)"
// each; where the test keeps to processes of its own
// (testing/private_processes.h), also those outside it, and the game view
// library's hosts (vistrel) of the user running outside it, which could
// have touched the process before.
std::string OthersHoldingMemoryOf(int pid, const std::vector<int>& own = {});

// Whether a program other than this test program and `own` has the memory
// of process `pid` open (here or, as above, outside).
bool OthersHoldMemoryOf(int pid, const std::vector<int>& own = {});

} // namespace testing_support
