/*
 * Keeps log records and stream text in memory for a test to query. The configurator's callback
 * appends to one vector under a mutex; the query methods take the same mutex and return copies, so
 * a test may read while other threads log. The stream half works lower down: it swaps a stream's
 * buffer for its own and parses console lines out of the collected text.
 */
#include <zyk/testing/log_capture.hpp>

#include <iostream>
#include <utility>

namespace zyk::testing {

log_capture::log_capture(severity_level console_level, observer also)
    : m_observer(std::move(also))
{
    m_config.set_severity_filter(console_level);
    m_config.set_log_record_callback(
        [this](severity_level level, const std::string& channel, const std::string& message) {
            const std::lock_guard lock(m_mutex);
            m_records.push_back({level, channel, message});
            // The mutex is still held here and is not recursive, so an observer must not call this
            // capture's own methods.
            if (m_observer) {
                m_observer(m_records.back());
            }
        },
        severity_level::debug);
}

log_capture::~log_capture()
{
    // No record may arrive while the members go.
    m_config.set_log_record_callback({}, severity_level::debug);
}

std::vector<log_capture::record> log_capture::all() const
{
    const std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<log_capture::record> log_capture::at_least(severity_level level, const std::string& channel) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<record> found;
    for (const auto& r : m_records) {
        if (r.level >= level && (channel.empty() || r.channel == channel)) {
            found.push_back(r);
        }
    }
    return found;
}

std::vector<std::string> log_capture::messages(severity_level level, const std::string& prefix) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> found;
    for (const auto& r : m_records) {
        if (r.level == level && r.message.starts_with(prefix)) {
            found.push_back(r.message);
        }
    }
    return found;
}

std::vector<log_capture::record> log_capture::take(const std::string& channel)
{
    const std::lock_guard lock(m_mutex);
    std::vector<record> taken;
    std::vector<record> kept;
    // Each record moves to exactly one of the two lists, so both keep the oldest-first order.
    for (auto& r : m_records) {
        (channel.empty() || r.channel == channel ? taken : kept).push_back(std::move(r));
    }
    m_records = std::move(kept);
    return taken;
}

void log_capture::clear()
{
    const std::lock_guard lock(m_mutex);
    m_records.clear();
}

// The rdbuf call installs the new buffer and returns the old one; m_buffer is declared before
// m_old, so it already exists by then.
stream_capture::stream_capture(std::ostream& stream)
    : m_stream(stream)
    , m_old(stream.rdbuf(m_buffer.rdbuf()))
{
}

stream_capture::stream_capture()
    : stream_capture(std::clog)
{
}

stream_capture::~stream_capture()
{
    m_stream.rdbuf(m_old);
}

std::vector<std::string> stream_capture::lines(const std::string& severity) const
{
    std::vector<std::string> found;
    std::istringstream in(text());
    const auto tag = "|" + severity + "][";
    for (std::string line; std::getline(in, line);) {
        // For "INFO", "[m|t|1|INFO][net] up" matches at "|INFO][", and the first "] " after that
        // ends the channel, leaving "up". A tagged line without "] " still counts, as an empty
        // message.
        if (const auto at = line.find(tag); at != std::string::npos) {
            const auto end = line.find("] ", at);
            found.push_back(end == std::string::npos ? std::string() : line.substr(end + 2));
        }
    }
    return found;
}

} // namespace zyk::testing
