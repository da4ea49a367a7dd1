#pragma once

// Named loggers over the process-wide logging core. A component derives from
// zyk::logged_object (its name is its channel) and logs with
//     ZYK_LOG(get_logger(), zyk::severity_level::info) << "text " << value;
// The text is only built when some sink accepts the record.

#include <zyk/utils/interfaces/severity_level.hpp>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace zyk {

class log_record;

// A thread-safe severity-and-channel logger; its default severity is debug.
class severity_logger {
public:
    explicit severity_logger(const char* channel);
    severity_logger(severity_logger&&) noexcept;
    severity_logger& operator=(severity_logger&&) noexcept;
    ~severity_logger();

    [[nodiscard]] std::string channel() const;
    void set_channel(const std::string& channel);

    // Opens a record at the given severity; the result is empty when no sink
    // accepts it.
    [[nodiscard]] log_record open_record(severity_level level);

    // Logs one complete text.
    void log(severity_level level, const std::string& message);

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

// One open record. It is pushed to the core by push(); a record destroyed
// without push() (for example while an exception propagates out of the
// streaming expression) is dropped.
class log_record {
public:
    log_record() noexcept;
    log_record(log_record&&) noexcept;
    log_record& operator=(log_record&&) noexcept;
    ~log_record();

    explicit operator bool() const noexcept { return static_cast<bool>(m_impl); }
    std::ostream& stream();
    void push();

private:
    friend class severity_logger;
    struct impl;
    explicit log_record(std::unique_ptr<impl> p) noexcept;
    std::unique_ptr<impl> m_impl;
};

// A stand-alone logger with the given channel; logs nothing itself.
[[nodiscard]] severity_logger make_severity_logger(const char* channel);

// The base of long-lived components: logs "construct" and "destruct" at info
// on a logger whose channel is the component's name.
class logged_object {
public:
    using log_functor = std::function<void(const std::string&, severity_level)>;

    explicit logged_object(const char* name);
    logged_object(const logged_object&) = delete;
    logged_object& operator=(const logged_object&) = delete;
    virtual ~logged_object();

    // Logs on this object's logger; handed to lower layers that report
    // through a callback.
    [[nodiscard]] log_functor get_log_functor();

    [[nodiscard]] severity_logger& get_logger() const noexcept { return *m_logger; }

private:
    std::unique_ptr<severity_logger> m_logger;
};

// printf-style records at info (log_sdk_record) and warning (log_sdk_warning)
// under the channel given as the tag; texts are cut to 1023 characters.
void log_sdk_record(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_sdk_warning(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace zyk

#define ZYK_LOG(logger, level) \
    for (auto zyk_log_record_ = (logger).open_record(level); zyk_log_record_; zyk_log_record_.push()) \
    zyk_log_record_.stream()

#define ZYK_LOG_DEBUG(logger) ZYK_LOG(logger, ::zyk::severity_level::debug)
#define ZYK_LOG_INFO(logger) ZYK_LOG(logger, ::zyk::severity_level::info)
#define ZYK_LOG_WARNING(logger) ZYK_LOG(logger, ::zyk::severity_level::warning)
#define ZYK_LOG_ERROR(logger) ZYK_LOG(logger, ::zyk::severity_level::error)
