#include <zyk/utils/log_configurator.hpp>

#include <zyk/utils/internal/log_exceptions.hpp>
#include <zyk/utils/let_go.hpp>
#include <zyk/utils/printable.hpp>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/function.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>

#include <cstdio>
#include <iostream>

#include <sys/syscall.h>
#include <unistd.h>

namespace zyk {

namespace bl = boost::log;

namespace {

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

const char* severity_name(int level)
{
    switch (level) {
    case 0: return "DEBUG";
    case 1: return "INFO";
    case 2: return "WARNING";
    case 3: return "ERROR";
    default: return nullptr;
    }
}

// [zyk_sdk|HH:MM:SS|0x0000abcd|INFO][channel] message, the channel and the
// message escaped by printable()
void format_console_line(const bl::record_view& rec, bl::formatting_ostream& strm)
{
    strm << "[";
    if (auto module = bl::extract<std::string>("Module", rec)) {
        strm << *module;
    }
    strm << "|";
    if (auto stamp = bl::extract<boost::posix_time::ptime>("TimeStamp", rec)) {
        const auto tod = stamp->time_of_day();
        char text[32];
        std::snprintf(text, sizeof(text), "%02d:%02d:%02d", static_cast<int>(tod.hours()),
                      static_cast<int>(tod.minutes()), static_cast<int>(tod.seconds()));
        strm << text;
    }
    strm << "|";
    if (auto id = bl::extract<std::uint32_t>("ThreadID", rec)) {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(*id));
        strm << text;
    }
    strm << "|";
    if (auto level = bl::extract<severity_level>("Severity", rec)) {
        const int value = static_cast<int>(*level);
        if (const char* name = severity_name(value)) {
            strm << name;
        } else {
            strm << value;
        }
    }
    // A record is one line, and what outside input put into it (a file
    // name, a file's bytes) cannot steer the terminal.
    strm << "][";
    if (auto channel = bl::extract<std::string>("Channel", rec)) {
        strm << printable(*channel);
    }
    strm << "] ";
    if (auto message = bl::extract<std::string>("Message", rec)) {
        strm << printable(*message);
    }
}

// Accepts records that carry a severity at or above the threshold.
bl::filter severity_at_least(severity_level threshold)
{
    return [threshold](const bl::attribute_value_set& attrs) {
        auto level = bl::extract<severity_level>("Severity", attrs);
        return level && static_cast<int>(*level) >= static_cast<int>(threshold);
    };
}

// How deeply the host's receiver may be re-entered on one thread: a receiver
// that logs gets its own records back, but one that logs for every record it
// gets would never end. Records beyond this depth still reach the console.
constexpr int max_receiver_depth = 4;
thread_local int receiver_depth = 0;

// Hands (severity, channel, message) to the host's function. It takes the
// message from the record itself: a formatting frontend writes every record
// of a thread into one buffer, which a record logged by the receiver would
// add to while the receiver still reads it.
class callback_sink_backend : public bl::sinks::basic_sink_backend<bl::sinks::synchronized_feeding> {
public:
    explicit callback_sink_backend(log_record_function callback) : m_callback(std::move(callback)) {}

    void consume(const bl::record_view& rec)
    {
        // A thread that its host let go reaches nothing of the host, which
        // may be taking its receiver down.
        if (!m_callback || receiver_depth >= max_receiver_depth || thread_let_go()) {
            return;
        }
        auto channel = bl::extract<std::string>("Channel", rec);
        auto level = bl::extract<severity_level>("Severity", rec);
        auto message = bl::extract<std::string>("Message", rec);
        const std::string text = message ? *message : std::string();
        ++receiver_depth;
        struct depth_guard {
            ~depth_guard() { --receiver_depth; }
        } guard;
        m_callback(level ? *level : severity_level::debug, channel ? *channel : std::string(), text);
    }

private:
    log_record_function m_callback;
};

using console_sink = bl::sinks::synchronous_sink<bl::sinks::text_ostream_backend>;
using callback_sink = bl::sinks::synchronous_sink<callback_sink_backend>;

} // namespace

struct log_configurator::impl {
    boost::shared_ptr<console_sink> console;
    boost::shared_ptr<callback_sink> callback;
};

log_configurator::log_configurator() : m_impl(std::make_unique<impl>())
{
    if (m_configured) {
        return;
    }
    m_configured = true;

    auto core = bl::core::get();
    internal::install_log_exception_handler();

    core->add_global_attribute("LineID", bl::attributes::counter<unsigned int>(1));
    core->add_global_attribute("TimeStamp", bl::attributes::local_clock());
    core->add_global_attribute("ProcessID", bl::attributes::current_process_id());
    core->add_global_attribute("ThreadID", bl::attributes::make_function(&current_thread_id));

    auto backend = boost::make_shared<bl::sinks::text_ostream_backend>();
    backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    backend->auto_flush(false);
    m_impl->console = boost::make_shared<console_sink>(backend);
    m_impl->console->set_formatter(&format_console_line);
    m_impl->console->set_filter(severity_at_least(severity_level::info));
    core->add_sink(m_impl->console);

    core->add_global_attribute("Module", bl::attributes::constant<std::string>("zyk_sdk"));
}

log_configurator::~log_configurator() { reset(); }

void log_configurator::set_severity_filter(severity_level level)
{
    if (m_impl->console) {
        m_impl->console->set_filter(severity_at_least(level));
    }
}

void log_configurator::set_log_record_callback(log_record_function callback, severity_level level)
{
    auto core = bl::core::get();
    if (m_impl->callback) {
        core->remove_sink(m_impl->callback);
        m_impl->callback.reset();
    }
    if (!callback) {
        return;
    }
    auto sink = boost::make_shared<callback_sink>(boost::make_shared<callback_sink_backend>(std::move(callback)));
    sink->set_filter(severity_at_least(level));
    m_impl->callback = sink;
    core->add_sink(sink);
}

void log_configurator::reset()
{
    bl::core::get()->remove_all_sinks();
    m_impl->console.reset();
    m_impl->callback.reset();
}

} // namespace zyk
