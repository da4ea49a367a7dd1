// The main of every test program: GoogleTest's, with LeakSanitizer's checks
// made at two moments of our choosing instead of at the very end of exit.
//
// At the very end of exit, after the libraries' own clean-up, the software GL
// driver's threads end while the leak checker's tracer stops every thread to
// scan their stacks, and on a loaded machine the tracer can crash there
// ("Tracer caught signal 11"), failing a program whose every test passed. So:
// - at the end of main, while every thread is idle, a first check finds what
//   the cases leaked outright;
// - at exit, once the program's statics and those made while it ran (the
//   singletons) are destroyed, but before the libraries loaded with it or
//   later (the GL driver) end anything, a second check finds what only a
//   static held: an object owned through a raw pointer in a static container
//   is reachable at the end of main and lost once the container is gone.
// The checker's own check at the very end is then skipped.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Ends the process with LeakSanitizer's report and exit code when something
// leaked (and does nothing when leak detection is off); no later check runs.
void check_leaks_at_exit() { __lsan_do_leak_check(); }

// Runs before the program's static objects are made (and after those of the
// libraries it was linked with), so the check registered here runs after
// they are destroyed, and before the libraries' own clean-up at exit.
__attribute__((constructor(101))) void register_leak_check_at_exit() { std::atexit(check_leaks_at_exit); }

} // namespace
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // A leak found here is reported once: the process ends at once, without
    // the check at exit, which would report it again.
    if (__lsan_do_recoverable_leak_check() != 0) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
#endif
    return status;
}
