#include <zyk/audio_player/internal/sndfile_memory.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zyk {

SF_VIRTUAL_IO& sndfile_memory::io() noexcept
{
    static SF_VIRTUAL_IO callbacks{&size, &seek, &read, &write, &tell};
    return callbacks;
}

sf_count_t sndfile_memory::size(void* self)
{
    return static_cast<sf_count_t>(static_cast<sndfile_memory*>(self)->content().size());
}

sf_count_t sndfile_memory::seek(sf_count_t offset, int whence, void* self)
{
    auto& m = *static_cast<sndfile_memory*>(self);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = m.m_position;
    } else if (whence == SEEK_END) {
        base = static_cast<sf_count_t>(m.content().size());
    } else if (whence != SEEK_SET) {
        return -1;
    }
    if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset) || base + offset < 0) {
        return -1;
    }
    m.m_position = base + offset;
    return m.m_position;
}

sf_count_t sndfile_memory::read(void* out, sf_count_t count, void* self)
{
    auto& m = *static_cast<sndfile_memory*>(self);
    const auto bytes = m.content();
    const auto length = static_cast<sf_count_t>(bytes.size());
    if (count <= 0 || m.m_position >= length) {
        return 0;
    }
    const auto n = std::min(count, length - m.m_position);
    std::memcpy(out, bytes.data() + m.m_position, static_cast<std::size_t>(n));
    m.m_position += n;
    return n;
}

sf_count_t sndfile_memory::write(const void* in, sf_count_t count, void* self)
{
    auto& m = *static_cast<sndfile_memory*>(self);
    if (!m.m_writable || count <= 0) {
        return 0;
    }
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
