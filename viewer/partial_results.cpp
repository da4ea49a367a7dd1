#include "partial_results.hpp"

#include "interruption.hpp"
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
// (free to filling), filled and published (ready). A removal counts itself
// in while it removes the name (ready + 1 for each removal under way), so
// that any number of them, on any threads, each remove every name; a slot is
// given back (ready to free) only when no removal holds it.
constexpr int free_slot = 0;
constexpr int filling = 1;
constexpr int ready = 2;

struct name_slot {
    std::atomic<int> state{free_slot};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

constexpr std::size_t slot_count = 64;
name_slot g_slots[slot_count];

// Set by the first removal: a file made by its name afterwards is removed
// by whoever made it, and none is made once it is seen.
std::atomic<bool> g_removed{false};

// The makings of a temporary file by its name under way (see
// hold_unfinished_results), in the process and on this thread. A thread's
// own count is read by a signal handler that interrupts it.
std::atomic<int> g_making{0};
__attribute__((tls_model("initial-exec"))) thread_local int t_making = 0;

// The slot that holds the name, -1 when the name is too long to be made
// (its making then says so). Throws when every slot is taken.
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

// In this order, so that a handler that interrupts either never counts
// another thread's making as this thread's.
unfinished_results_hold::unfinished_results_hold() noexcept
{
    g_making.fetch_add(1);
    ++t_making;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

unfinished_results_hold::~unfinished_results_hold()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    --t_making;
    g_making.fetch_sub(1);
}

unfinished_results_hold hold_unfinished_results() noexcept
{
    return {};
}

bool unfinished_results_removed() noexcept
{
    return g_removed.load();
}

void remove_unfinished_results_now() noexcept
{
    g_removed.store(true);
    for (name_slot& slot : g_slots) {
        int state = slot.state.load();
        while (state >= ready && !slot.state.compare_exchange_weak(state, state + 1)) {
        }
        if (state >= ready) {
            ::unlink(slot.path);
            slot.state.fetch_sub(1);
        }
    }
}

void remove_unfinished_results() noexcept
{
    g_removed.store(true);
    // A file being made by its name on another thread is made, or given up,
    // within moments: its maker removes it again when it sees the removal,
    // but the process may end before, so it is waited for. A making this
    // thread was interrupted in has made its file or will make none. The
    // wait is bounded: a making held up for good (a filesystem that hangs)
    // does not hold the ending.
    wait_while([]() noexcept { return g_making.load() > t_making; }, std::chrono::milliseconds(500));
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

// What stood at a name that had to be free.
enum class name_taker {
    gone,   // an unfinished result of a run that ended (now removed), or nothing any more
    held,   // the temporary file of a run under way (the lock is held)
    folder, // a folder, which no writer can open
    other,  // anything else: a FIFO, a link, a device, another user's file
};

// What the file at `path` is, as a failure says it.
std::string kind_of(const fs::path& path)
{
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0)
        return "something";
    if (S_ISFIFO(named.st_mode))
        return "a FIFO";
    if (S_ISLNK(named.st_mode))
        return "a link";
    if (S_ISREG(named.st_mode))
        return named.st_uid != ::geteuid() ? "another user's file" : "a file that cannot be removed";
    return "a special file";
}

// Removes from the name the file that stands there when it is an unfinished
// result no run holds; never opens anything but a regular file, and never
// through a link.
name_taker clear_name(const fs::path& path)
{
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0)
        return errno == ENOENT ? name_taker::gone : name_taker::other;
    if (S_ISDIR(named.st_mode))
        return name_taker::folder;
    if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
        return name_taker::other;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? name_taker::gone : name_taker::other;
    struct stat opened {};
    name_taker taker = name_taker::other;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()) {
        // (Unlocked on a filesystem without locks: replaced, as a writer
        // there replaces its own.)
        if (!lock_whole_file(fd, F_RDLCK) && (errno == EAGAIN || errno == EACCES))
            taker = name_taker::held;
        else if (!still_named(fd, path) || ::unlink(path.c_str()) == 0 || errno == ENOENT)
            taker = name_taker::gone;
    }
    ::close(fd);
    return taker;
}

// Makes the temporary file of a result, new (never one that stands at its
// name: a FIFO, a link, another's file) and empty, and holds a write lock on
// it for as long as the returned descriptor is open. -1 with `error` set
// when it cannot be made (a folder at the name: EISDIR); it is written
// unlocked on a filesystem without locks. Throws when anything else stands
// at the name, or another run holds it.
int make_partial_file(const fs::path& partial, const fs::path& result, int& error)
{
    constexpr int attempts = 200;
    for (int attempt = 1;; ++attempt) {
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        bool held = false;
        if (fd >= 0) {
            if (!lock_whole_file(fd, F_WRLCK)) {
                if (errno != EAGAIN && errno != EACCES)
                    return fd;
                // The clean-up of another run, which is removing it.
                ::close(fd);
            } else if (still_named(fd, partial)) {
                return fd;
            } else {
                // A clean-up removed it between the open and the lock: it
                // is made again.
                ::close(fd);
            }
        } else if (errno != EEXIST) {
            error = errno;
            return -1;
        } else {
            switch (clear_name(partial)) {
            case name_taker::gone:
                break;
            case name_taker::held:
                held = true;
                break;
            case name_taker::folder:
                // Its writers fail on it as they would on any folder.
                error = EISDIR;
                return -1;
            case name_taker::other:
                ZYK_THROW(std::runtime_error,
                    "cannot write " << shown_path(result) << ": " << kind_of(partial)
                                    << " stands at its temporary name " << shown_path(partial));
            }
        }
        if (attempt == attempts) {
            if (held)
                ZYK_THROW(std::runtime_error,
                    "cannot write " << shown_path(result) << ": another run is writing " << shown_path(partial));
            error = EEXIST;
            return -1;
        }
        // Held: by a clean-up for the moment it takes to remove a file of
        // an ended run, or by a run under the same name.
        if (held)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
        // An interrupted run begins no result.
        if (unfinished_results_removed())
            throw stop_requested_error();
        m_file = make_partial_file(m_partial, m_result, m_error);
        if (m_file >= 0 && unfinished_results_removed()) {
            ::unlink(m_partial.c_str());
            throw stop_requested_error();
        }
    } catch (...) {
        if (m_file >= 0)
            ::close(m_file);
        release_slot(m_slot);
        throw;
    }
}

partial_result::~partial_result()
{
    if (!m_committed)
        discard();
    release_slot(m_slot);
    if (m_file >= 0)
        ::close(m_file);
}

int partial_result::descriptor()
{
    if (m_file < 0)
        ZYK_THROW(std::runtime_error, "cannot write " << shown_path(m_result) << ": " << error_text(m_error));
    return m_file;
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
    std::error_code error;
    fs::rename(m_partial, m_result, error);
    if (error)
        ZYK_THROW(std::runtime_error, "cannot write " << shown_path(m_result) << ": " << error.message());
    m_committed = true;
}

void partial_result::discard() noexcept
{
    // Nothing of ours stands at a name where nothing could be made (a
    // folder is left as it was).
    if (m_file < 0)
        return;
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
