#pragma once

// The door of every file the viewer and the engine read on an effect's or a
// user's behalf (scripts/check_file_door.sh holds every other open to a short
// list). A file is read only when it is a regular file: a name that an
// effect folder or a user hands in may be a FIFO without a writer, a device
// or a socket, whose opening or reading would wait for ever, so it is opened
// without waiting (O_NONBLOCK) and the type is checked on what was opened. A
// name inside a folder (an effect's) is opened beneath that folder: the
// open itself refuses a ".." or a link that leads out of it, so that no name
// checked first can be swapped for a link before it is opened. The size is
// known before anything is read; reads go in pieces and stop between two
// pieces when read_stop_cause() says so.

#include <zyk/utils/file_identity.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyk {

// What a path names when it is not a regular file (links followed): "a
// FIFO", "a socket", "a device", "a folder", "something that is not a
// regular file"; nothing for a regular file or a path that cannot be looked
// at (its opening says why).
[[nodiscard]] std::optional<std::string> special_file_kind(const std::filesystem::path& path);

// Why a file could not be opened or read as a regular file: the message is
// the located "cannot read <path>: <cause>".
class regular_file_error : public std::runtime_error {
public:
    regular_file_error(const std::string& message, int error, std::string cause);

    // The errno value of the failed open or read (EISDIR for a folder); 0
    // for a FIFO, a socket or a device, which open without an error.
    [[nodiscard]] int error() const noexcept { return m_error; }
    // The system's words for the error, or "it is a FIFO, not a regular
    // file".
    [[nodiscard]] const std::string& cause() const noexcept { return m_cause; }

private:
    int m_error;
    std::string m_cause;
};

// A read that stopped between two pieces: the process was asked to stop,
// or the reading thread's run was let go. Its cause says which.
class read_stopped : public regular_file_error {
public:
    using regular_file_error::regular_file_error;
};

// Why a read under way is to stop now, or null: the program was asked to
// end (zyk::request_stop) or the reading thread's run was let go
// (let_go.hpp). The one place that decides it for every read of the door.
[[nodiscard]] const char* read_stop_cause() noexcept;

// A regular file, open for reading while the object lives.
class regular_file {
public:
    // Opens a user's file by its path (links followed); anything but a
    // regular file raises regular_file_error.
    explicit regular_file(const std::filesystem::path& path);
    // Opens the file `name` (relative) beneath `folder` (its own path may
    // pass through links): refused with EXDEV when the name, through ".."
    // or a link, leads out of the folder, or is absolute. Where the system
    // lacks openat2 the name is walked one part at a time and no link on
    // the way is followed (ELOOP).
    regular_file(const std::filesystem::path& folder, const std::filesystem::path& name);
    ~regular_file();
    regular_file(const regular_file&) = delete;
    regular_file& operator=(const regular_file&) = delete;
    regular_file(regular_file&& other) noexcept;
    regular_file& operator=(regular_file&&) = delete;

    // Every byte of the file, read in pieces of `read_piece_bytes`.
    // `check_size`, when given, sees the file's size before anything is
    // read, and the size read so far whenever the file has grown past it;
    // it may refuse either by raising. A failed read raises
    // regular_file_error; one stopped between two pieces (zyk::request_stop,
    // or the thread's run was let go: let_go.hpp) raises read_stopped. The
    // first piece is always read.
    [[nodiscard]] std::vector<std::uint8_t> read_all(const std::function<void(std::size_t)>& check_size = {}) const;
    static constexpr std::size_t read_piece_bytes = std::size_t{1} << 20;

    // For readers that take the file piece by piece (a decoder's I/O
    // callbacks, a video's demuxer): up to `count` bytes at `offset` into
    // `into`, fewer only at the file's end, 0 past it. A call made while
    // reads are to stop (read_stop_cause) raises read_stopped; a failed
    // read raises regular_file_error.
    [[nodiscard]] std::size_t read_at(std::uint64_t offset, void* into, std::size_t count) const;
    // The same at the file's own position, which it moves on.
    [[nodiscard]] std::size_t read(void* into, std::size_t count);
    // Moves the position as lseek does (SEEK_SET, SEEK_CUR, SEEK_END);
    // the new position. A position below 0 raises regular_file_error.
    std::uint64_t seek(std::int64_t offset, int whence);
    [[nodiscard]] std::uint64_t position() const noexcept { return m_position; }
    // The size the file had when it was opened.
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    // The file that was opened (its device and inode).
    [[nodiscard]] const file_identity& identity() const noexcept { return m_identity; }
    // A name that opens this very file again ("/proc/self/fd/N"), for
    // readers that take a name (the video decoder, a file stream); valid
    // while this object lives.
    [[nodiscard]] std::string reopen_name() const;
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

private:
    // Checks what `m_fd` opened: a regular file, and its size.
    void take_opened(int error, const std::string& cause);

    std::filesystem::path m_path;
    int m_fd = -1;
    std::size_t m_size = 0;
    file_identity m_identity;
    std::uint64_t m_position = 0;
};

} // namespace zyk
