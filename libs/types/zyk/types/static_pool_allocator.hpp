#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>

namespace zyk {

// A stateless allocator of single objects of T: N slots in one static block
// per T, handed out from a stack of free slot indices (the first allocation
// takes the last slot, a freed slot is the next one given out), with the heap
// as fallback when every slot is taken. A spin flag guards the stack and is
// held only for one pop or push. Which memory an object occupies is decided
// by its address when it is freed.
template<typename T, std::size_t N = 6, typename Fallback = std::allocator<T>>
class static_pool_allocator_fallback {
public:
    using value_type = T;

    template<typename U>
    struct rebind {
        using other = static_pool_allocator_fallback<U, N,
            typename std::allocator_traits<Fallback>::template rebind_alloc<U>>;
    };

    constexpr static_pool_allocator_fallback() noexcept = default;
    template<typename U, typename F>
    constexpr static_pool_allocator_fallback(const static_pool_allocator_fallback<U, N, F>&) noexcept // NOLINT
    {
    }

    // Only single objects: n must be 1.
    [[nodiscard]] T* allocate(std::size_t n)
    {
        if (n == 1) {
            lock();
            if (s_pool.free_count > 0) {
                const auto slot = s_pool.free_slots[--s_pool.free_count];
                unlock();
                return reinterpret_cast<T*>(s_pool.block + slot * sizeof(T));
            }
            unlock();
        }
        Fallback fallback;
        return std::allocator_traits<Fallback>::allocate(fallback, n);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        const auto slot = slot_index(p);
        if (!slot || n != 1) {
            Fallback fallback;
            std::allocator_traits<Fallback>::deallocate(fallback, p, n);
            return;
        }
        lock();
        s_pool.free_slots[s_pool.free_count++] = *slot;
        unlock();
    }

    // The pool slot that holds p, or nothing for memory outside the pool.
    [[nodiscard]] static std::optional<std::size_t> slot_index(const void* p) noexcept
    {
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        const auto begin = reinterpret_cast<std::uintptr_t>(s_pool.block);
        if (address < begin || address >= begin + sizeof(s_pool.block)) {
            return std::nullopt;
        }
        return (address - begin) / sizeof(T);
    }

    // How many slots are free now.
    [[nodiscard]] static std::size_t free_slots() noexcept
    {
        lock();
        const auto count = s_pool.free_count;
        unlock();
        return count;
    }

    friend bool operator==(const static_pool_allocator_fallback&, const static_pool_allocator_fallback&) noexcept
    {
        return true;
    }

private:
    struct pool {
        alignas(T) std::byte block[N * sizeof(T)]{};
        std::uint64_t free_slots[N]{};
        std::size_t free_count = N;
        std::atomic<std::uint32_t> flag{0};

        constexpr pool() noexcept
        {
            for (std::size_t i = 0; i < N; ++i) {
                free_slots[i] = i;
            }
        }
    };

    static void lock() noexcept
    {
        while (s_pool.flag.exchange(1, std::memory_order_seq_cst) != 0) {
        }
    }

    static void unlock() noexcept { s_pool.flag.store(0, std::memory_order_release); }

    // Constant-initialised: ready before any code runs.
    static constinit inline pool s_pool{};
};

} // namespace zyk
