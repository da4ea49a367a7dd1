/*
 * Runs a function on a pthread with a chosen stack size and carries its exception back to the
 * caller. The small_stack_call lives on the caller's stack and is shared with the thread without a
 * lock, because the caller reads it only after the join.
 */
#include <zyk/testing/small_stack.hpp>

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace zyk::testing {

namespace {

struct small_stack_call {
    const std::function<void()>* work;
    std::exception_ptr thrown;
};

void* run_small_stack_call(void* argument)
{
    auto& call = *static_cast<small_stack_call*>(argument);
    try {
        (*call.work)();
    } catch (...) {
        // An exception must not leave a thread's start function: that would end the process.
        call.thrown = std::current_exception();
    }
    return nullptr;
}

void check(int status, const char* what)
{
    if (status != 0) {
        throw std::runtime_error(std::string("on_small_stack: ") + what + ": " + std::strerror(status));
    }
}

} // namespace

void on_small_stack(const std::function<void()>& work, std::size_t stack_bytes)
{
    pthread_attr_t attributes;
    check(pthread_attr_init(&attributes), "pthread_attr_init");
    small_stack_call call{&work, nullptr};
    pthread_t thread;
    int status = pthread_attr_setstacksize(&attributes, stack_bytes);
    if (status == 0) {
        status = pthread_create(&thread, &attributes, run_small_stack_call, &call);
    }
    // Destroyed before the status is checked, so that a throw does not leak the attributes.
    pthread_attr_destroy(&attributes);
    check(status, "a thread with a small stack");
    check(pthread_join(thread, nullptr), "pthread_join");
    if (call.thrown) {
        std::rethrow_exception(call.thrown);
    }
}

} // namespace zyk::testing
