/*
 * Lets a test meet a file it has no right to read: one function writes a file and then drops its
 * mode bits, the other runs an action on a short-lived thread that gives up root's file rights
 * first.
 */
#include <zyk/testing/file_rights.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <sys/fsuid.h>
#include <unistd.h>

namespace zyk::testing {

bool with_file_rights_held(const std::function<void()>& action)
{
    constexpr uid_t nobody = 65534;
    bool ran = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        // setfsuid changes the calling thread alone and returns the user it
        // had: a second call tells whether the first took.
        if (::geteuid() == 0) {
            (void)::setfsuid(nobody);
            if (static_cast<uid_t>(::setfsuid(nobody)) != nobody) {
                return;
            }
        }
        ran = true;
        try {
            action();
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is kept here
            // and raised again on the caller's thread.
            failure = std::current_exception();
        }
        if (::geteuid() == 0) {
            (void)::setfsuid(0);
        }
    });
    // `ran` and `failure` belong to the worker until this join; reading them earlier would be a
    // data race.
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return ran;
}

void write_unreadable_file(const std::string& path, const std::string& content)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    std::filesystem::permissions(path, std::filesystem::perms::none);
}

} // namespace zyk::testing
