#include "partial_results.hpp"

#include "path_text.hpp"

#include <zyk/utils/error.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/utils/stop_request.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace zyk::viewer {

namespace fs = std::filesystem;

fs::path partial_path(const fs::path& result)
{
    return result.parent_path()
        / path_from_utf8("." + path_to_utf8(result.stem()) + ".partial-" + std::to_string(::getpid())
            + path_to_utf8(result.extension()));
}

namespace {

// The temporary names of the results being written, where a signal handler
// can read them: a fixed table of NUL-terminated paths. A slot is claimed
// (free to filling), filled and published (ready); a removal takes a ready
// slot while it removes the name (removing, then ready again), and a slot is
// given back (ready to free) only when no removal holds it.
enum slot_state : int { free_slot, filling, ready, removing };

struct name_slot {
    std::atomic<int> state{free_slot};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

constexpr std::size_t slot_count = 64;
name_slot g_slots[slot_count];

// Set by the first removal: a file made by its name afterwards is removed
// by whoever made it.
std::atomic<bool> g_removed{false};

// Held while a temporary file is made, committed or removed by its name,
// and for ever by the removal that comes before the process is ended.
std::mutex& names_mutex()
{
    // Never destroyed: an interruption may end the process while it is used.
    static auto* const mutex = new std::mutex;
    return *mutex;
}

// The slot that holds the name, -1 when the name is too long to be made
// (its opening then says so). Throws when every slot is taken.
int claim_slot(const fs::path& partial, const fs::path& result)
{
    const std::string& name = partial.native();
    if (name.size() >= PATH_MAX)
        return -1;
    for (std::size_t i = 0; i < slot_count; ++i) {
        int expected = free_slot;
        if (g_slots[i].state.compare_exchange_strong(expected, filling)) {
            std::memcpy(g_slots[i].path, name.c_str(), name.size() + 1);
            g_slots[i].state.store(ready);
            return static_cast<int>(i);
        }
    }
    ZYK_THROW(std::runtime_error, "cannot write " << shown_path(result) << ": more than " << slot_count
                                                  << " results are being written at once");
}

void release_slot(int slot) noexcept
{
    if (slot < 0)
        return;
    // A removal on another thread holds it for the moment of one unlink.
    for (int expected = ready; !g_slots[slot].state.compare_exchange_weak(expected, free_slot); expected = ready)
        std::this_thread::yield();
}

} // namespace

std::unique_lock<std::mutex> hold_unfinished_results()
{
    return std::unique_lock(names_mutex());
}

bool unfinished_results_removed() noexcept
{
    return g_removed.load();
}

void remove_unfinished_results_now() noexcept
{
    g_removed.store(true);
    for (name_slot& slot : g_slots) {
        int expected = ready;
        if (slot.state.compare_exchange_strong(expected, removing)) {
            ::unlink(slot.path);
            slot.state.store(ready);
        }
    }
}

void remove_unfinished_results() noexcept
{
    // Kept locked: no result is begun, committed or removed after this.
    names_mutex().lock();
    remove_unfinished_results_now();
}

namespace {

// A lock over the whole file, of the given type (F_RDLCK, F_WRLCK), held by
// the open file itself: no other opening of the file, in this process or
// another, can take a conflicting one until it is closed.
bool lock_whole_file(int fd, short type)
{
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

// Whether the name still names the file that is open.
bool still_named(int fd, const fs::path& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

// Makes the temporary file of a result, empty, and holds a write lock on it
// for as long as the returned descriptor is open. -1 when no such file can
// be made or locked here (its writer then says why it cannot write it, or
// writes it unlocked on a filesystem without locks).
int hold_partial_file(const fs::path& partial, const fs::path& result)
{
    constexpr int attempts = 200;
    for (int attempt = 1;; ++attempt) {
        const int fd
            = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd < 0)
            return -1;
        if (!lock_whole_file(fd, F_WRLCK)) {
            const int error = errno;
            ::close(fd);
            if (error != EAGAIN && error != EACCES)
                return -1;
            // Held: by a clean-up for the moment it takes to remove a file
            // of an ended run, or by a run under the same name.
            if (attempt == attempts)
                ZYK_THROW(std::runtime_error,
                    "cannot write " << shown_path(result) << ": another run is writing " << shown_path(partial));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // A clean-up may have removed the file between the open and the
        // lock: then it is made again.
        if (still_named(fd, partial) && ::ftruncate(fd, 0) == 0)
            return fd;
        ::close(fd);
        if (attempt == attempts)
            return -1;
    }
}

} // namespace

partial_result::partial_result(fs::path result)
    : m_result(std::move(result))
    , m_partial(partial_path(m_result))
    , m_slot(claim_slot(m_partial, m_result))
{
    try {
        const auto making = hold_unfinished_results();
        m_lock = hold_partial_file(m_partial, m_result);
        // Made after the unfinished results were removed: an interrupted run
        // begins no result.
        if (m_lock >= 0 && unfinished_results_removed()) {
            ::unlink(m_partial.c_str());
            throw stop_requested_error();
        }
    } catch (...) {
        if (m_lock >= 0)
            ::close(m_lock);
        release_slot(m_slot);
        throw;
    }
}

partial_result::~partial_result()
{
    if (!m_committed)
        discard();
    release_slot(m_slot);
    if (m_lock >= 0)
        ::close(m_lock);
}

int partial_result::descriptor()
{
    if (m_lock >= 0)
        return m_lock;
    // Not made or not locked here (a filesystem without locks): opened by
    // its name, or the reason why it cannot be.
    const auto making = hold_unfinished_results();
    m_lock = ::open(m_partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    if (m_lock < 0)
        ZYK_THROW(std::runtime_error, "cannot write " << shown_path(m_result) << ": " << error_text(errno));
    if (unfinished_results_removed()) {
        ::unlink(m_partial.c_str());
        throw stop_requested_error();
    }
    return m_lock;
}

bool partial_result::written() const
{
    std::error_code error;
    const auto size = fs::file_size(m_partial, error);
    return !error && size > 0;
}

std::string partial_result::with_result_name(std::string text) const
{
    // As a line shows them, and as another program's output may hold them.
    const auto replace = [&text](const std::string& temporary, const std::string& result) {
        for (auto at = text.find(temporary); at != std::string::npos; at = text.find(temporary, at + result.size()))
            text.replace(at, temporary.size(), result);
    };
    replace(shown_path(m_partial), shown_path(m_result));
    if (!is_printable(path_to_utf8(m_partial)))
        replace(path_to_utf8(m_partial), path_to_utf8(m_result));
    return text;
}

void partial_result::commit()
{
    const auto committing = hold_unfinished_results();
    std::error_code error;
    fs::rename(m_partial, m_result, error);
    if (error)
        ZYK_THROW(std::runtime_error, "cannot write " << shown_path(m_result) << ": " << error.message());
    m_committed = true;
}

void partial_result::discard() noexcept
{
    const auto removing = hold_unfinished_results();
    std::error_code ignored;
    fs::remove(m_partial, ignored);
}

std::optional<pid_t> partial_result_owner(const fs::path& path)
{
    // ".<stem>.partial-<pid><extension>", the extension without a dot inside.
    const std::string name = path_to_utf8(path.filename());
    const std::string marker = ".partial-";
    const auto at = name.rfind(marker);
    if (name.empty() || name.front() != '.' || at == std::string::npos || at == 0)
        return std::nullopt;
    const std::string rest = name.substr(at + marker.size());
    const auto digits_end = rest.find_first_not_of("0123456789");
    const std::string digits = rest.substr(0, digits_end);
    const std::string extension = digits_end == std::string::npos ? std::string() : rest.substr(digits_end);
    if (digits.empty() || digits.size() > 9 || digits.front() == '0')
        return std::nullopt;
    if (!extension.empty() && (extension.front() != '.' || extension.find('.', 1) != std::string::npos))
        return std::nullopt;
    return static_cast<pid_t>(std::stol(digits));
}

void remove_stale_partial_results(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return;
    for (const fs::directory_entry& entry : entries) {
        const auto owner = partial_result_owner(entry.path());
        std::error_code ignored;
        // Links and folders of such a name are no results of ours.
        if (!owner || !entry.is_regular_file(ignored) || entry.is_symlink(ignored))
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        // Only this user's files, and only those no process holds: a run
        // holds its own while it lives, whatever process number the name
        // bears or another process now has. The lock taken here keeps a
        // run from taking the name until the file is gone.
        struct stat status {};
        const bool ended = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
            && lock_whole_file(fd, F_RDLCK) && still_named(fd, entry.path());
        const bool removed = ended && ::unlink(entry.path().c_str()) == 0;
        ::close(fd);
        if (removed)
            std::cout << "Removed " + shown_path(entry.path()) + ": an unfinished result of a run that ended (process "
                    + std::to_string(*owner) + ")\n";
    }
}

} // namespace zyk::viewer
