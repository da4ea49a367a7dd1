/*
 * Lets libsndfile read and write sound data through callbacks instead of a path. The static
 * callbacks receive the object as an untyped pointer and act on its single position, which reads,
 * writes and seeks share. Reads come from a file when one is set and otherwise from memory; writes
 * go to the object's own buffer. An exception from a file read is kept, and the caller has to ask
 * for it with rethrow once libsndfile has returned.
 */
#include <zyk/audio_player/internal/sndfile_memory.hpp>
#include <zyk/utils/regular_file.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zyk {

SF_VIRTUAL_IO& sndfile_memory::io() noexcept
{
    // The order is fixed by libsndfile's structure: length, seek, read, write, tell.
    static SF_VIRTUAL_IO callbacks{&size, &seek, &read, &write, &tell};
    return callbacks;
}

sf_count_t sndfile_memory::size() const noexcept
{
    return static_cast<sf_count_t>(m_file != nullptr ? m_file->size() : content().size());
}

sf_count_t sndfile_memory::seek(sf_count_t offset, int whence) noexcept
{
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = m_position;
    } else if (whence == SEEK_END) {
        base = size();
    } else if (whence != SEEK_SET) {
        return -1;
    }
    // The sum is tested for overflow before it is formed. A refused seek leaves the position
    // alone; one past the end is accepted, and reads there give 0.
    if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset) || base + offset < 0) {
        return -1;
    }
    m_position = base + offset;
    return m_position;
}

sf_count_t sndfile_memory::read(void* out, sf_count_t count) noexcept
{
    const auto length = size();
    if (count <= 0 || m_position >= length || m_failure) {
        return 0;
    }
    const auto n = std::min(count, length - m_position);
    if (m_file != nullptr) {
        try {
            const auto got = static_cast<sf_count_t>(
                m_file->read_at(static_cast<std::uint64_t>(m_position), out, static_cast<std::size_t>(n)));
            // The position moves by what the file gave, which may be less than was asked.
            m_position += got;
            return got;
        } catch (...) {
            // An exception must not unwind through libsndfile's C code, so it is stored and the
            // read reports 0 bytes. Later reads then stop at once.
            m_failure = std::current_exception();
            return 0;
        }
    }
    std::memcpy(out, content().data() + m_position, static_cast<std::size_t>(n));
    m_position += n;
    return n;
}

void sndfile_memory::rethrow() const
{
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
}

sf_count_t sndfile_memory::size(void* self) { return static_cast<sndfile_memory*>(self)->size(); }

sf_count_t sndfile_memory::seek(sf_count_t offset, int whence, void* self)
{
    return static_cast<sndfile_memory*>(self)->seek(offset, whence);
}

sf_count_t sndfile_memory::read(void* out, sf_count_t count, void* self)
{
    return static_cast<sndfile_memory*>(self)->read(out, count);
}

sf_count_t sndfile_memory::write(const void* in, sf_count_t count, void* self)
{
    auto& m = *static_cast<sndfile_memory*>(self);
    if (!m.m_writable || count <= 0) {
        return 0;
    }
    // Writing overwrites from the position and grows the buffer only when it runs past the end: 8
    // bytes at position 40 of a 44-byte buffer make it 48.
    const auto end = static_cast<std::size_t>(m.m_position + count);
    if (end > m.m_owned.size()) {
        m.m_owned.resize(end);
    }
    std::memcpy(m.m_owned.data() + m.m_position, in, static_cast<std::size_t>(count));
    m.m_position += count;
    return count;
}

sf_count_t sndfile_memory::tell(void* self) { return static_cast<sndfile_memory*>(self)->m_position; }

} // namespace zyk
