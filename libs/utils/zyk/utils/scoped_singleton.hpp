#pragma once

#include <zyk/utils/error.hpp>

namespace zyk {

// A process-wide object with an explicit lifetime: the deriving class T is
// registered while it exists, a second one is refused, and every access is
// checked. Registration happens before T's members are built and ends after
// they are gone.
template<typename T>
class scoped_singleton {
public:
    static T& instance()
    {
        ZYK_ASSERT_MSG(*_instance(), "You are trying to use singleton which doesn't exist.");
        return **_instance();
    }

    // Whether the object exists now.
    [[nodiscard]] static bool alive() noexcept { return *_instance() != nullptr; }

    scoped_singleton(const scoped_singleton&) = delete;
    scoped_singleton& operator=(const scoped_singleton&) = delete;

protected:
    // The derived object is not built yet, so the downcast must not be checked
    // against its dynamic type.
    __attribute__((no_sanitize("vptr"))) scoped_singleton()
    {
        T** inst_ptr = _instance();
        ZYK_ASSERT_MSG(*inst_ptr == nullptr, "You are trying to create the second instance of the singleton.");
        *inst_ptr = static_cast<T*>(this);
    }

    // A destructor that finds nothing registered is a broken invariant: the
    // check throws out of a noexcept destructor, which ends the process.
    virtual ~scoped_singleton() { unregister(); }

private:
    static void unregister()
    {
        T** inst_ptr = _instance();
        ZYK_ASSERT_MSG(*inst_ptr, "You are trying to delete already deleted singleton");
        *inst_ptr = nullptr;
    }

    static T** _instance()
    {
        static T* ptr = nullptr;
        return &ptr;
    }
};

// A process-wide object built on first use and kept until the process ends.
template<typename T>
class singleton {
public:
    static T& instance()
    {
        static T object;
        return object;
    }
};

} // namespace zyk
