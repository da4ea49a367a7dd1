#pragma once

// Events: everything the recognizer finds in a frame and every input the
// engine dispatches to an effect. Each event class has its own type id.
// Recognizer events are made per frame from a pool of six objects per class
// (heap fallback) and owned by an event_ptr whose deleter returns them there.

#include <zyk/types/identified_class.hpp>
#include <zyk/types/interfaces/transformed_mask.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/static_pool_allocator.hpp>
#include <zyk/types/transformation.hpp>

#include <zyk/utils/error.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace zyk {

class base_event_iface {
public:
    virtual ~base_event_iface() = default;
    [[nodiscard]] virtual std::uint64_t get_type_id() const = 0;
};

// The base of event class T; PoolSize is the size of T's pool.
template<typename T, std::size_t PoolSize = 6>
class base_event : public base_event_iface, public identified_class<std::uint64_t, T> {
public:
    using allocator_type = static_pool_allocator_fallback<T, PoolSize>;

    [[nodiscard]] std::uint64_t get_type_id() const override { return identified_class<std::uint64_t, T>::id; }
};

// One value of type T. N only makes a class, and so a type id, of its own.
template<typename T, int N>
class simple_event : public base_event<simple_event<T, N>, 6> {
public:
    simple_event() = default;
    explicit simple_event(T v)
        : value(std::move(v))
    {
    }

    T value{};
};

// An event with its own coordinates: `basis_transform` maps them to the
// picture's pixel grid; `frame_rect` is a rectangle in them (for a picture,
// its upright frame).
template<typename T>
class transformable_event : public base_event<T, 6> {
public:
    transformation basis_transform;
    rect frame_rect;
};

// A mask with the transformation from its pixels to the picture. T is a byte
// vector (width x height x channel bytes) or a texture name.
template<typename T>
struct transformed_mask {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t channel = 0;
    bool inverse = false;
    T mask{};
    transformation basis_transform;

    // The public description (without the mask itself).
    template<typename Public = interfaces::transformed_mask>
    [[nodiscard]] Public describe() const
    {
        Public d;
        d.width = width;
        d.height = height;
        d.channel = channel;
        d.inverse = inverse;
        d.basis_transform = basis_transform.get_matrix();
        return d;
    }
};

using byte_vector = std::vector<std::uint8_t>;

template<typename T, int N>
class transformed_mask_event : public base_event<transformed_mask_event<T, N>, 6>, public transformed_mask<T> {
public:
    transformed_mask_event() = default;

    // A byte mask from its public description; the bytes are taken over. The
    // description must carry the nine values of the transformation.
    transformed_mask_event(const interfaces::transformed_mask& description, byte_vector&& bytes)
        requires std::is_same_v<T, byte_vector>
    {
        if (description.basis_transform.size() < 9) {
            ZYK_THROW(std::invalid_argument,
                "A mask transformation needs nine values, got " << description.basis_transform.size());
        }
        this->width = description.width;
        this->height = description.height;
        this->channel = description.channel;
        this->inverse = description.inverse;
        this->mask = std::move(bytes);
        this->basis_transform = transformation(description.basis_transform.data());
    }
};

using event_deleter = std::function<void(const base_event_iface*)>;
using event_ptr = std::unique_ptr<base_event_iface, event_deleter>;

template<typename T>
using unique_event_ptr = std::unique_ptr<T, event_deleter>;

// An allocator of single event objects.
template<typename A>
concept event_allocator = requires(A a, typename A::value_type* p) {
    a.allocate(std::size_t{1});
    a.deallocate(p, std::size_t{1});
};

namespace detail {
template<typename... Args>
constexpr bool first_is_event_allocator = false;
template<typename A, typename... Rest>
constexpr bool first_is_event_allocator<A, Rest...> = event_allocator<std::remove_cvref_t<A>>;
} // namespace detail

// Makes a T in memory from `alloc` (its pool slot or the heap). If the
// constructor throws, the memory goes back and the exception propagates. The
// deleter destroys the event and returns the memory.
template<typename T, typename Alloc, typename... Args>
    requires event_allocator<Alloc>
[[nodiscard]] unique_event_ptr<T> allocate_unique(Alloc alloc, Args&&... args)
{
    using traits = typename std::allocator_traits<Alloc>::template rebind_traits<T>;
    typename traits::allocator_type typed(alloc);
    T* memory = traits::allocate(typed, 1);
    T* object = nullptr;
    try {
        object = ::new (static_cast<void*>(memory)) T(std::forward<Args>(args)...);
    } catch (...) {
        traits::deallocate(typed, memory, 1);
        throw;
    }
    return unique_event_ptr<T>(object, [typed](const base_event_iface* event) mutable {
        T* p = static_cast<T*>(const_cast<base_event_iface*>(event));
        p->~T();
        traits::deallocate(typed, p, 1);
    });
}

// The usual form: T from its own pool.
template<typename T, typename... Args>
    requires(!detail::first_is_event_allocator<Args...>)
[[nodiscard]] unique_event_ptr<T> allocate_unique(Args&&... args)
{
    return allocate_unique<T>(typename T::allocator_type{}, std::forward<Args>(args)...);
}

} // namespace zyk
