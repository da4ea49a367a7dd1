#pragma once

// Bounded little-endian reading of a file held in memory. Every read and
// every count is checked against the bytes that remain, so a short or
// damaged file ends in a clear error instead of a read past its end.

#include <zyk/utils/error.hpp>

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lbf::internal {

class ByteReader {
public:
    // `source` names the data in errors ("Classifier file a/b.model").
    ByteReader(std::span<const std::uint8_t> bytes, std::string source)
        : m_bytes(bytes)
        , m_source(std::move(source))
    {
    }

    [[nodiscard]] std::size_t offset() const noexcept { return m_offset; }
    [[nodiscard]] std::size_t remaining() const noexcept { return m_bytes.size() - m_offset; }
    [[nodiscard]] const std::string& source() const noexcept { return m_source; }

    template<typename T>
    T read()
    {
        need(sizeof(T));
        T value{};
        std::memcpy(&value, m_bytes.data() + m_offset, sizeof(T));
        m_offset += sizeof(T);
        return value;
    }

    void read_bytes(void* out, std::size_t size)
    {
        need(size);
        if (size > 0) {
            std::memcpy(out, m_bytes.data() + m_offset, size);
        }
        m_offset += size;
    }

    void skip(std::size_t size)
    {
        need(size);
        m_offset += size;
    }

    // An int32 count of items that take at least `item_size` bytes each in
    // what follows; negative counts and counts the rest cannot hold fail.
    std::size_t read_count(std::size_t item_size, const char* what)
    {
        const auto at = m_offset;
        const auto count = read<std::int32_t>();
        if (count < 0) {
            fail(at, ZYK_TEXT("negative " << what << " " << count));
        }
        if (item_size > 0 && static_cast<std::size_t>(count) > remaining() / item_size) {
            fail(at, ZYK_TEXT(what << " " << count << " does not fit the " << remaining() << " bytes that follow"));
        }
        return static_cast<std::size_t>(count);
    }

    std::string read_string(const char* what)
    {
        const auto size = read_count(1, what);
        std::string text(size, '\0');
        read_bytes(text.data(), size);
        return text;
    }

    template<typename T>
    std::vector<T> read_list(const char* what)
    {
        const auto count = read_count(sizeof(T), what);
        std::vector<T> values(count);
        read_bytes(values.data(), count * sizeof(T));
        return values;
    }

    [[noreturn]] void fail(std::size_t at, const std::string& message) const
    {
        ZYK_THROW(std::runtime_error, m_source << ", byte " << at << ": " << message);
    }

private:
    void need(std::size_t size) const
    {
        if (size > remaining()) {
            ZYK_THROW(std::runtime_error,
                      m_source << " ends early: " << size << " bytes needed at byte " << m_offset << ", "
                               << remaining() << " left");
        }
    }

    std::span<const std::uint8_t> m_bytes;
    std::string m_source;
    std::size_t m_offset = 0;
};

} // namespace lbf::internal
