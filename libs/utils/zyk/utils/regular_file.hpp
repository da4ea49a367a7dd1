#pragma once

// Files read only when they are regular files. A name that an effect folder
// or a user hands in may be a FIFO without a writer, a device or a socket,
// whose opening or reading would wait for ever: such a file is opened
// without waiting (O_NONBLOCK), and the type is checked on what was opened,
// so that a file swapped for another meanwhile cannot slip through between
// the check and the read. Every file an effect names is read through
// read_all: in pieces, its size asked of a bound before the first piece and
// again as it grows, and stopped between two pieces when the process is
// asked to stop or the reading thread's run was let go.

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

// Why the reads of the calling thread are to stop now (the process was
// asked to stop, or the thread's run was let go: let_go.hpp), or null. The
// one question every read path asks between two pieces of its work: the
// reads here, a decoder's reads through its own callbacks.
[[nodiscard]] const char* read_stop_cause() noexcept;

// A regular file, open for reading while the object lives.
class regular_file {
public:
    // Opens the file; anything but a regular file raises regular_file_error.
    explicit regular_file(const std::filesystem::path& path);
    ~regular_file();
    regular_file(const regular_file&) = delete;
    regular_file& operator=(const regular_file&) = delete;

    // Every byte of the file, read in pieces of `read_piece_bytes`.
    // `check_size`, when given, sees the file's size before anything is
    // read, and the size read so far whenever the file has grown past it;
    // it may refuse either by raising. A failed read raises
    // regular_file_error; one stopped between two pieces (zyk::request_stop,
    // or the thread's run was let go: let_go.hpp) raises read_stopped. The
    // first piece is always read.
    [[nodiscard]] std::vector<std::uint8_t> read_all(const std::function<void(std::size_t)>& check_size = {}) const;
    static constexpr std::size_t read_piece_bytes = std::size_t{1} << 20;
    // Up to `size` bytes from `offset` on into `buffer` (fewer only at the
    // file's end): a reader that seeks (a video's demuxer) reads through
    // this. A failed read raises regular_file_error; a call made while reads
    // are to stop (read_stop_cause) raises read_stopped.
    [[nodiscard]] std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t size) const;
    // The size the file had when it was opened.
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    // A name that opens this very file again ("/proc/self/fd/N"), for
    // readers that take a name (the video decoder, a file stream); valid
    // while this object lives.
    [[nodiscard]] std::string reopen_name() const;
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    std::size_t m_size = 0;
};

} // namespace zyk
