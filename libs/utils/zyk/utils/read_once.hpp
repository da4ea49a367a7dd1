#pragma once

// A file read once under any name. What a load makes of a file (its bytes,
// a decoded picture, a parsed mesh, a sound's buffer) is kept for the
// calling thread's load account (load_budget.hpp) by the made object's type
// and the file's identity, not by a name: while anything holds it, a later
// load of the same file, under this name or another (a link, a hard link,
// another spelling), takes it unread and uncounted; once nothing holds it,
// the file is read again, and that read counts again against the bound of
// the files read for the account. Objects of two types made of one file
// never mix.

#include <zyk/utils/file_identity.hpp>
#include <zyk/utils/load_budget.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace zyk {

// The T that `make` (a call without arguments that returns a
// std::shared_ptr<T>) makes of the file `file`, or what an earlier call for
// the calling thread's account made of it as a T read the same way (`how`:
// a sound cut otherwise is another T) while anything holds that. `make`
// reads the file as every read does, asked of the budget first
// (load_budget::check_file). Without a budget every call makes its own.
template<typename T, typename Make>
[[nodiscard]] std::shared_ptr<const T> read_once(const file_identity& file, const std::string& how, Make&& make)
{
    if (auto kept = load_budget::made(typeid(T), file, how)) {
        return std::static_pointer_cast<const T>(kept);
    }
    std::shared_ptr<const T> made = std::forward<Make>(make)();
    return std::static_pointer_cast<const T>(load_budget::keep(typeid(T), file, how, std::move(made)));
}

// The bytes that the holders of one made object share (a T whose member
// `held` is its held_once): they count among what the assets hold with one
// holder at a time, the first that is asked, until that one lets go.
class held_once {
public:
    explicit held_once(std::size_t bytes = 0) noexcept : m_bytes(bytes) {}
    held_once(const held_once&) = delete;
    held_once& operator=(const held_once&) = delete;

    void set_bytes(std::size_t bytes) noexcept { m_bytes = bytes; }
    // The bytes when `holder` counts them (it, or nobody, did), else 0.
    [[nodiscard]] std::size_t counted_with(const void* holder) const noexcept
    {
        const void* counting = nullptr;
        return m_holder.compare_exchange_strong(counting, holder) || counting == holder ? m_bytes : 0;
    }
    // `holder` lets go: the next holder asked counts them.
    void let_go(const void* holder) const noexcept
    {
        const void* counting = holder;
        m_holder.compare_exchange_strong(counting, nullptr);
    }

private:
    std::size_t m_bytes;
    mutable std::atomic<const void*> m_holder{nullptr};
};

// One holder's share of a made object T whose bytes count once (held_once):
// it counts them while it is the one that does, and lets them go to another
// holder as it goes or takes something else.
template<typename T>
class held_share {
public:
    held_share() = default;
    ~held_share() { reset(); }
    held_share(const held_share&) = delete;
    held_share& operator=(const held_share&) = delete;

    void reset(std::shared_ptr<const T> shared = nullptr) noexcept
    {
        if (m_shared) {
            m_shared->held.let_go(this);
        }
        m_shared = std::move(shared);
    }
    [[nodiscard]] const T* get() const noexcept { return m_shared.get(); }
    [[nodiscard]] const T* operator->() const noexcept { return m_shared.get(); }
    [[nodiscard]] explicit operator bool() const noexcept { return m_shared != nullptr; }
    // The bytes when this holder counts them, else 0.
    [[nodiscard]] std::size_t counted() const noexcept { return m_shared ? m_shared->held.counted_with(this) : 0; }

private:
    std::shared_ptr<const T> m_shared;
};

} // namespace zyk
