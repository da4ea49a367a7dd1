#pragma once

// Located errors. Every check raises an exception whose text is
// "At <source path>:<line>. <body>", the source path being repo-relative and
// without its extension.

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zyk {

// Names the component on whose behalf an error was raised.
class domain_specific_data {
public:
    explicit domain_specific_data(std::string domain = {}) : m_domain(std::move(domain)) {}
    domain_specific_data(const domain_specific_data&) = default;
    domain_specific_data& operator=(const domain_specific_data&) = default;
    virtual ~domain_specific_data() = default;

    [[nodiscard]] const std::string& domain() const noexcept { return m_domain; }

private:
    std::string m_domain;
};

// The system's own runtime error: the message is `what()`, the domain names
// the failing component.
class runtime_error : public std::runtime_error, public domain_specific_data {
public:
    runtime_error(std::string domain, std::string message)
        : std::runtime_error(std::move(message))
        , domain_specific_data(std::move(domain))
    {
    }
    runtime_error(const runtime_error&) = default;
    ~runtime_error() override = default;
};

// Raised when a media file cannot be decoded: the message is the cause,
// ". For: " and the file name.
class resource_loading_error : public runtime_error {
public:
    using runtime_error::runtime_error;
    resource_loading_error(std::string domain, const std::string& cause, std::string file_name)
        : runtime_error(std::move(domain), cause + ". For: " + file_name)
        , m_file_name(std::move(file_name))
    {
    }
    resource_loading_error(const resource_loading_error&) = default;
    ~resource_loading_error() override = default;

    [[nodiscard]] const std::string& file_name() const noexcept { return m_file_name; }

private:
    std::string m_file_name;
};

namespace detail {

// __FILE__ as a repo-relative path: "../../libs/x.cpp" -> "libs/x.cpp" (the
// compiler may be given paths relative to the build folder).
[[nodiscard]] std::string_view repo_path(std::string_view file) noexcept;

// repo_path without the extension:
// "libs/utils/zyk/utils/scoped_singleton.hpp" -> "libs/utils/zyk/utils/scoped_singleton".
[[nodiscard]] std::string_view source_path(std::string_view file) noexcept;

// "At " + path + ":" + line + ". " + body
[[nodiscard]] std::string located(std::string_view file, long line, std::string_view body);

// body + ": " + condition
[[nodiscard]] std::string with_condition(std::string_view message, std::string_view condition);

} // namespace detail
} // namespace zyk

// Builds a text from a stream expression: ZYK_TEXT("value: " << 5).
#define ZYK_TEXT(msg) (static_cast<std::ostringstream&&>(std::ostringstream{} << msg).str())

#define ZYK_LOCATED(body) ::zyk::detail::located(__FILE__, __LINE__, (body))

// Raises std::logic_error with the condition's text when it does not hold.
#define ZYK_ASSERT(cond)                                                 \
    do {                                                                 \
        if (!(cond)) {                                                   \
            throw std::logic_error(ZYK_LOCATED(#cond));                  \
        }                                                                \
    } while (false)

// Raises std::logic_error with "<message>: <condition>" when it does not hold.
#define ZYK_ASSERT_MSG(cond, msg)                                                                    \
    do {                                                                                             \
        if (!(cond)) {                                                                               \
            throw std::logic_error(ZYK_LOCATED(::zyk::detail::with_condition(ZYK_TEXT(msg), #cond))); \
        }                                                                                            \
    } while (false)

// Raises the given exception type with a located message (a stream
// expression: ZYK_THROW(std::invalid_argument, "Unexpected value: " << v)).
#define ZYK_THROW(type, msg) throw type(ZYK_LOCATED(ZYK_TEXT(msg)))

// Raises zyk::runtime_error naming the component as its domain.
#define ZYK_THROW_DOMAIN(domain, msg) throw ::zyk::runtime_error((domain), ZYK_LOCATED(ZYK_TEXT(msg)))
