#pragma once

// Results written under a temporary name until they are complete, and the
// removal of those an interruption or an ended run left behind.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zyk::viewer {

// Where a result is written until it is complete: a hidden name beside it,
// ".<stem>.partial-<pid><extension>" (the extension kept, since the encoders
// choose the format by it).
[[nodiscard]] std::filesystem::path partial_path(const std::filesystem::path& result);

// A result file while it is written under its partial_path: it takes its own
// name only when complete. The temporary file is made at once, new and empty
// (whatever stands at its name is never opened: an unfinished result of a
// run that ended is removed first, a folder fails its writers as any folder
// does, anything else refuses the result), and this object holds a lock on
// it while it lives (an advisory lock of the open file, which the writers'
// own openings of the name leave alone), so that the clean-up of another
// run, in whatever process namespace, leaves it be. Unless committed, the
// file is removed when the object goes. Throws std::runtime_error naming the
// result when another run holds the same temporary name or anything but a
// folder stands at it, and zyk::stop_requested_error once the unfinished
// results were removed.
class partial_result {
public:
    explicit partial_result(std::filesystem::path result);
    ~partial_result();
    partial_result(const partial_result&) = delete;
    partial_result& operator=(const partial_result&) = delete;

    // Where to write.
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_partial; }
    // The final name.
    [[nodiscard]] const std::filesystem::path& result() const noexcept { return m_result; }
    // The temporary file, open for writing while the object lives. Throws
    // std::runtime_error naming the result and the cause when it could not
    // be made.
    [[nodiscard]] int descriptor();
    // Whether something was written under the temporary name (it is not
    // empty).
    [[nodiscard]] bool written() const;
    // A message with the temporary name replaced by the result's: messages
    // name the result.
    [[nodiscard]] std::string with_result_name(std::string text) const;

    // Renames the complete file into place. Throws std::runtime_error naming
    // the result and the cause when it cannot.
    void commit();
    // Removes what was written.
    void discard() noexcept;

private:
    std::filesystem::path m_result;
    std::filesystem::path m_partial;
    // Where a signal handler finds the temporary name (-1: nowhere).
    int m_slot = -1;
    // The temporary file, open (with its lock where the filesystem has
    // locks); -1 when it could not be made, for the reason in m_error.
    int m_file = -1;
    int m_error = 0;
    bool m_committed = false;
};

// The process number a temporary result's name bears (a hidden name as
// partial_path makes it), or nothing when the name is not one.
[[nodiscard]] std::optional<pid_t> partial_result_owner(const std::filesystem::path& path);

// Removes from the folder the temporary results that no process holds (see
// partial_result: their run ended before it could remove them), each with a
// line; only regular files of the user running it. Those a run holds stay,
// whatever number their name bears. A folder that cannot be listed is left
// alone.
void remove_stale_partial_results(const std::filesystem::path& folder);

// Removes the temporary files of every result still being written, at an
// interruption, before their owners can. Both are async-signal-safe and
// never wait for good: remove_unfinished_results_now at once (the first
// signal's handler), remove_unfinished_results for good before the process
// is ended (a temporary file being made by its name on another thread is
// waited for a moment, so that none is left; none is made afterwards).
void remove_unfinished_results_now() noexcept;
void remove_unfinished_results() noexcept;
// Whether they were removed: a writer that makes a temporary file by its name
// removes it again then.
[[nodiscard]] bool unfinished_results_removed() noexcept;

// Held while a result's temporary file is made by its name (opened for
// writing, then unfinished_results_removed() looked at): the removal before
// the process is ended waits for it. Holds no lock.
class unfinished_results_hold {
public:
    unfinished_results_hold() noexcept;
    ~unfinished_results_hold();
    unfinished_results_hold(const unfinished_results_hold&) = delete;
    unfinished_results_hold& operator=(const unfinished_results_hold&) = delete;
};
[[nodiscard]] unfinished_results_hold hold_unfinished_results() noexcept;

} // namespace zyk::viewer
