/*
 * Checks the lifetime rules of two singleton templates. A scoped singleton is an ordinary object
 * that registers itself while it lives: a second one is refused, access outside its lifetime
 * throws std::logic_error, and destruction frees the slot for a new object. The plain singleton
 * creates its object on access and keeps returning the same one.
 */
#include <zyk/utils/scoped_singleton.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const std::string header = "At libs/utils/zyk/utils/scoped_singleton:";

struct first_base {
    virtual ~first_base() = default;
    std::string name = "base";
};

// A singleton with a base in front of the scoped singleton, as the resource
// manager has.
struct service : first_base, zyk::scoped_singleton<service> {
    explicit service(int v) : value(v) {}
    int value;
};

struct other_service : zyk::scoped_singleton<other_service> {};

// Asks for instance() inside its own constructor, which works because the base class registers the
// object before this body runs. When the body throws, the already built base is destroyed and
// takes the registration with it.
struct failing_service : zyk::scoped_singleton<failing_service> {
    explicit failing_service(bool fail)
    {
        seen_during_construction = &instance() == this;
        if (fail) {
            throw std::runtime_error("construction failed");
        }
    }
    bool seen_during_construction = false;
};

// Returns an empty text when nothing is thrown, which then fails the header check in
// expect_located. Exceptions other than std::logic_error pass through.
std::string text_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return {};
}

void expect_located(const std::string& text, const std::string& body)
{
    ASSERT_EQ(text.rfind(header, 0), 0u) << text;
    // The search starts behind the header and skips the varying part up to the first ". ", so the
    // body is compared without it.
    const auto dot = text.find(". ", header.size());
    ASSERT_NE(dot, std::string::npos) << text;
    EXPECT_EQ(text.substr(dot + 2), body);
}

TEST(scoped_singleton, second_instance_is_refused_and_first_survives)
{
    service first(1);
    EXPECT_EQ(&service::instance(), &first);
    expect_located(text_of([] { service second(2); }),
                   "You are trying to create the second instance of the singleton.: *inst_ptr == nullptr");
    EXPECT_EQ(&service::instance(), &first);
    EXPECT_EQ(service::instance().value, 1);
    EXPECT_EQ(service::instance().name, "base");
}

TEST(scoped_singleton, access_before_creation_and_after_destruction_fails)
{
    const char* body = "You are trying to use singleton which doesn't exist.: *_instance()";
    expect_located(text_of([] { (void)service::instance(); }), body);
    {
        service s(3);
        EXPECT_EQ(service::instance().value, 3);
    }
    expect_located(text_of([] { (void)service::instance(); }), body);
}

TEST(scoped_singleton, can_be_created_again_after_destruction)
{
    auto a = std::make_unique<service>(1);
    // The first object must be gone before b is constructed, or b would be refused as a second
    // instance.
    a.reset();
    service b(2);
    EXPECT_EQ(&service::instance(), &b);
}

TEST(scoped_singleton, failed_construction_leaves_type_unregistered)
{
    EXPECT_THROW(failing_service(true), std::runtime_error);
    failing_service ok(false);
    EXPECT_TRUE(ok.seen_during_construction);
    EXPECT_EQ(&failing_service::instance(), &ok);
}

TEST(scoped_singleton, types_are_independent)
{
    service s(1);
    EXPECT_THROW((void)other_service::instance(), std::logic_error);
    other_service o;
    EXPECT_EQ(&other_service::instance(), &o);
}

TEST(singleton, lazy_instance_is_one_object)
{
    // A local type gives this test its own singleton, shared with no other test.
    struct counter {
        int value = 0;
    };
    auto& a = zyk::singleton<counter>::instance();
    a.value = 5;
    EXPECT_EQ(&zyk::singleton<counter>::instance(), &a);
    EXPECT_EQ(zyk::singleton<counter>::instance().value, 5);
}

} // namespace
