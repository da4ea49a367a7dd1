#pragma once

// Log records and console output kept for a test to look at.

#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/logging.hpp>

#include <functional>
#include <iosfwd>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace zyk::testing {

// Installs a log configurator whose host receiver keeps every record at or
// above debug, from any thread. The console shows records at or above
// `console_level` only: none by default.
class log_capture {
public:
    struct record {
        severity_level level = severity_level::debug;
        std::string channel;
        std::string message;

        friend bool operator==(const record&, const record&) = default;
    };

    // Sees each record as it is kept (under the capture's lock).
    using observer = std::function<void(const record&)>;

    static constexpr auto quiet = static_cast<severity_level>(100);

    explicit log_capture(severity_level console_level = quiet, observer also = {});
    ~log_capture();

    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Every record kept so far, oldest first.
    [[nodiscard]] std::vector<record> all() const;
    // The records at `level` or above, of one channel when `channel` is not
    // empty.
    [[nodiscard]] std::vector<record> at_least(severity_level level, const std::string& channel = {}) const;
    // The messages of the records at exactly `level` that start with `prefix`.
    [[nodiscard]] std::vector<std::string> messages(severity_level level, const std::string& prefix = {}) const;
    // Removes and returns the records of one channel (of all when empty).
    std::vector<record> take(const std::string& channel = {});
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<record> m_records;
    observer m_observer;
    log_configurator m_config;
};

// Redirects a standard stream (std::clog, where the console sink writes, by
// default) into a string while the object lives.
class stream_capture {
public:
    explicit stream_capture(std::ostream& stream);
    stream_capture();
    ~stream_capture();

    stream_capture(const stream_capture&) = delete;
    stream_capture& operator=(const stream_capture&) = delete;

    [[nodiscard]] std::string text() const { return m_buffer.str(); }

    // The messages of the console lines ("[module|time|thread|SEVERITY][channel] message")
    // whose severity is `severity` ("INFO", "ERROR", ...).
    [[nodiscard]] std::vector<std::string> lines(const std::string& severity) const;

private:
    std::ostream& m_stream;
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

} // namespace zyk::testing
