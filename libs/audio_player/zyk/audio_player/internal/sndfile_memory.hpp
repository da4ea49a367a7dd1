#pragma once

// libsndfile's virtual I/O over a sound's bytes: read from bytes the caller
// keeps, read from a file through the door piece by piece (only what the
// decoder asks for is read), or written into bytes of its own. The Vorbis
// decoder's reader goes through the same reads and seeks.

#include <sndfile.h>

#include <cstdint>
#include <exception>
#include <span>
#include <vector>

namespace zyk {

class regular_file;

class sndfile_memory {
public:
    // Reads the bytes, which must outlive this object; writes fail.
    explicit sndfile_memory(std::span<const std::uint8_t> bytes) noexcept : m_view(bytes) {}
    // Reads the file, which must outlive this object, at the offsets the
    // decoder asks for; writes fail.
    explicit sndfile_memory(const regular_file& file) noexcept : m_file(&file) {}
    // Starts empty; writes grow it.
    sndfile_memory() noexcept : m_writable(true) {}

    // The callbacks; the object itself is their user data.
    [[nodiscard]] static SF_VIRTUAL_IO& io() noexcept;

    // What was written.
    [[nodiscard]] std::vector<std::uint8_t> take() noexcept { return std::move(m_owned); }

    // Up to `count` bytes at the position, which moves on; 0 at the end.
    // A file's failed or stopped read gives 0 and is kept for rethrow():
    // the decoders that call this are C code, which nothing may unwind.
    sf_count_t read(void* out, sf_count_t count) noexcept;
    // Moves the position as lseek does; the new position, or -1.
    sf_count_t seek(sf_count_t offset, int whence) noexcept;
    [[nodiscard]] sf_count_t position() const noexcept { return m_position; }
    [[nodiscard]] sf_count_t size() const noexcept;
    // Raises what a read of the file raised, if one did.
    void rethrow() const;

private:
    [[nodiscard]] std::span<const std::uint8_t> content() const noexcept
    {
        return m_writable ? std::span<const std::uint8_t>(m_owned) : m_view;
    }

    static sf_count_t size(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t read(void* out, sf_count_t count, void* self);
    static sf_count_t write(const void* in, sf_count_t count, void* self);
    static sf_count_t tell(void* self);

    std::span<const std::uint8_t> m_view;
    const regular_file* m_file = nullptr;
    std::vector<std::uint8_t> m_owned;
    sf_count_t m_position = 0;
    bool m_writable = false;
    std::exception_ptr m_failure;
};

} // namespace zyk
