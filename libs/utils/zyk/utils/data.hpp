#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace zyk {

// A run of bytes with the deleter that releases them. The deleter runs when
// the data is replaced or destroyed; a non-owning view has none, and its
// holder keeps the bytes alive. Moves hand the bytes over and leave the
// source empty.
class data_t {
public:
    using deleter_t = std::function<void(std::uint8_t*)>;

    data_t() = default;
    data_t(std::uint8_t* bytes, std::size_t size, deleter_t deleter)
        : m_data(bytes)
        , m_size(size)
        , m_deleter(std::move(deleter))
    {
    }

    // A view of bytes that the caller keeps alive; nothing runs on release.
    [[nodiscard]] static data_t create_non_owning(const void* bytes, std::size_t size)
    {
        // The view never writes through the pointer; the GPU layer only reads.
        return {static_cast<std::uint8_t*>(const_cast<void*>(bytes)), size, nullptr};
    }

    data_t(const data_t&) = delete;
    data_t& operator=(const data_t&) = delete;

    data_t(data_t&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
        , m_deleter(std::exchange(other.m_deleter, nullptr))
    {
    }

    data_t& operator=(data_t&& other) noexcept
    {
        if (this != &other) {
            release();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_deleter = std::exchange(other.m_deleter, nullptr);
        }
        return *this;
    }

    ~data_t() { release(); }

    [[nodiscard]] std::uint8_t* data() const noexcept { return m_data; }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }

private:
    void release() noexcept
    {
        if (m_deleter) {
            m_deleter(m_data);
        }
        m_data = nullptr;
        m_size = 0;
        m_deleter = nullptr;
    }

    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    deleter_t m_deleter;
};

} // namespace zyk
