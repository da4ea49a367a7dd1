#pragma once

// libsndfile's virtual I/O over bytes in memory: read from bytes the caller
// keeps, or written into bytes of its own.

#include <sndfile.h>

#include <cstdint>
#include <span>
#include <vector>

namespace zyk {

class sndfile_memory {
public:
    // Reads the bytes, which must outlive this object; writes fail.
    explicit sndfile_memory(std::span<const std::uint8_t> bytes) noexcept : m_view(bytes) {}
    // Starts empty; writes grow it.
    sndfile_memory() noexcept : m_writable(true) {}

    // The callbacks; the object itself is their user data.
    [[nodiscard]] static SF_VIRTUAL_IO& io() noexcept;

    // What was written.
    [[nodiscard]] std::vector<std::uint8_t> take() noexcept { return std::move(m_owned); }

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
    std::vector<std::uint8_t> m_owned;
    sf_count_t m_position = 0;
    bool m_writable = false;
};

} // namespace zyk
