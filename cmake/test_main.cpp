// The main of every test program: GoogleTest's, with LeakSanitizer's check
// made at the end of main instead of at exit.
//
// At exit, the software GL driver's threads end while the leak checker's
// tracer stops every thread to scan their stacks, and on a loaded machine the
// tracer can crash there ("Tracer caught signal 11"), failing a program whose
// every test passed. At the end of main those threads are idle, and the check
// finds what it would find at exit: whatever the statics and the threads still
// hold is reachable either way. The check at exit is then skipped.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // Ends the process with LeakSanitizer's report and exit code when
    // something leaked (and does nothing when leak detection is off).
    __lsan_do_leak_check();
#endif
    return status;
}
