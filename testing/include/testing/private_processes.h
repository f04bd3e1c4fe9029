#pragma once
// Processes of a test's own. The game view library names the process of a
// game window among every process of the user, and every engineer's and
// every preset's tests run as one user at the same time: a program with its
// view library, run by one test, could take another test's stand-in games,
// patch them and leave them patched when its own program ends. A test program that runs such a
// program, or stand-in games for it, keeps to a PID namespace of its own
// with /proc of that namespace, so that it sees (and is seen by programs of
// other tests' namespaces) no process but its own.
//
// Inside, the program's first process (pid 1) only waits for the test
// program and reaps what is left to it; when the test program ends, the
// kernel ends every process still in the namespace (Xvfb, Wine's server,
// the games), and the namespace ends when the program that made it dies,
// by a parent-death signal. Outside, the program that made it waits and
// ends with the test program's status; SIGTERM, SIGINT or SIGHUP end the
// namespace.
//
// Not a wall against a program of the user that runs outside every such
// namespace: it still sees the processes inside (the tests' games keep to
// displays of their own, so the user's program finds none of their windows;
// OuterProcFolder lets a test name such a program).
#include <string>

namespace testing_support {

// Runs the rest of the test program in a namespace of its own: call it
// first thing in main(). Returns in the test program, inside the namespace;
// where the system refuses a namespace, in the program as it was, and
// PrivateProcessesRefusal() says why. As root it makes a PID and a mount
// namespace; otherwise a user namespace too, the user's own uid and gid
// mapped to themselves.
void EnterPrivateProcesses(int argc, char** argv);

// Whether this program runs in a namespace made by EnterPrivateProcesses
// (it or a program that started it).
bool InPrivateProcesses();

// Why the system refused a namespace; empty when it did not.
const std::string& PrivateProcessesRefusal();

// A descriptor of /proc as the system outside the namespace shows it (every
// process of the machine), kept from before the namespace was made, so that
// a test can name the programs outside that touch its processes; -1 when
// there is none (no namespace, or a program started otherwise).
int OuterProcFolder();

} // namespace testing_support
