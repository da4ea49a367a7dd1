/*
 * Wraps Boost.Log loggers and records behind private implementations, and prints exceptions raised
 * while logging. A record is opened at a severity, its text gathers in a string stream, and push()
 * copies that text into the Boost record and hands it to the core. Opening and pushing both run
 * under a wrapper that resets the thread's marker of the exception last printed. The printf-style
 * functions and logged_object go through the same loggers.
 */
#include <zyk/utils/logging.hpp>

#include <zyk/utils/internal/log_exceptions.hpp>
#include <zyk/utils/printable.hpp>

#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/utility/exception_handler.hpp>

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace zyk {

namespace bl = boost::log;
using boost_logger = bl::sources::severity_channel_logger_mt<severity_level, std::string>;

namespace {

// The core may hand one exception to its handler more than once on its way
// out (once per sink, once for the whole record); it is printed only the first
// time. The marker is cleared when the exception leaves the logging call.
thread_local const void* reported_exception = nullptr;

struct log_exception_handler {
    using result_type = void;

    void operator()(const std::runtime_error& e) const { report("std::runtime_error", e); }
    void operator()(const std::logic_error& e) const { report("std::logic_error", e); }

    static void report(const char* kind, const std::exception& e)
    {
        // A rethrown exception keeps its address, which is how a repeat is known. A later
        // exception may get the same address, so a marker left set would silence it.
        if (reported_exception != &e) {
            reported_exception = &e;
            std::cout << "zyk log: " << kind << ": " << printable(e.what()) << std::endl;
        }
        // Rethrows the exception being handled, so this may run only inside a catch block, where
        // Boost calls its handlers. The caller of the logging call still sees the exception.
        throw;
    }
};

template<typename F>
decltype(auto) with_reported_cleared(F&& f)
{
    try {
        return f();
    } catch (...) {
        reported_exception = nullptr;
        throw;
    }
}

} // namespace

void internal::install_log_exception_handler()
{
    bl::core::get()->set_exception_handler(
        bl::make_exception_handler<std::runtime_error, std::logic_error>(log_exception_handler()));
}

struct severity_logger::impl {
    explicit impl(const char* channel)
        : logger(bl::keywords::channel = std::string(channel), bl::keywords::severity = severity_level::debug)
    {
    }
    boost_logger logger;
};

struct log_record::impl {
    explicit impl(bl::record&& r) : record(std::move(r)) {}
    bl::record record;
    std::ostringstream text;
};

severity_logger::severity_logger(const char* channel) : m_impl(std::make_unique<impl>(channel)) {}
// The moves and the destructor are defaulted here, where impl is complete, as unique_ptr needs to
// delete it. A logger moved from has no impl and can't log.
severity_logger::severity_logger(severity_logger&&) noexcept = default;
severity_logger& severity_logger::operator=(severity_logger&&) noexcept = default;
severity_logger::~severity_logger() = default;

std::string severity_logger::channel() const { return m_impl->logger.channel(); }

void severity_logger::set_channel(const std::string& channel) { m_impl->logger.channel(channel); }

// An empty result makes the ZYK_LOG loop skip its body, so the streamed values are not even
// evaluated. The severity given here replaces the logger's default for this record alone.
log_record severity_logger::open_record(severity_level level)
{
    auto& lg = m_impl->logger;
    if (!bl::core::get()->get_logging_enabled()) {
        return {};
    }
    bl::record rec = with_reported_cleared([&] { return lg.open_record(bl::keywords::severity = level); });
    if (!rec) {
        return {};
    }
    return log_record(std::make_unique<log_record::impl>(std::move(rec)));
}

void severity_logger::log(severity_level level, const std::string& message)
{
    if (auto rec = open_record(level)) {
        rec.stream() << message;
        rec.push();
    }
}

log_record::log_record() noexcept = default;
log_record::log_record(std::unique_ptr<impl> p) noexcept : m_impl(std::move(p)) {}
log_record::log_record(log_record&&) noexcept = default;
log_record& log_record::operator=(log_record&&) noexcept = default;
log_record::~log_record() = default;

std::ostream& log_record::stream() { return m_impl->text; }

void log_record::push()
{
    // Taking the implementation empties this record even if pushing throws. That ends the ZYK_LOG
    // loop after one pass and makes a second push() do nothing.
    auto p = std::move(m_impl);
    if (!p) {
        return;
    }
    {
        // The stream writes into the record, so it is flushed and destroyed before the record is
        // moved to the core.
        bl::record_ostream strm(p->record);
        strm << p->text.str();
        strm.flush();
    }
    with_reported_cleared([&] { bl::core::get()->push_record(std::move(p->record)); });
}

severity_logger make_severity_logger(const char* channel) { return severity_logger(channel); }

logged_object::logged_object(const char* name) : m_logger(std::make_unique<severity_logger>(name))
{
    // Logged before the constructor bodies of derived classes run; "destruct" likewise comes after
    // their destructors.
    ZYK_LOG_INFO(*m_logger) << "construct";
}

logged_object::~logged_object() { ZYK_LOG_INFO(*m_logger) << "destruct"; }

logged_object::log_functor logged_object::get_log_functor()
{
    // Captures the object itself, so the functor must not be called once the object is gone.
    return [this](const std::string& message, severity_level level) { m_logger->log(level, message); };
}

namespace {

// Uses up `args`, which the callers start and end; it can't be read a second time without va_copy.
void log_sdk(severity_level level, const char* tag, const char* format, va_list args)
{
    char buffer[1024];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    buffer[sizeof(buffer) - 1] = '\0';

    // A logger of its own for every call: no lock is held while the sinks and
    // the host's receiver run, so a receiver may log through here again.
    make_severity_logger(tag).log(level, buffer);
}

} // namespace

void log_sdk_record(const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_sdk(severity_level::info, tag, format, args);
    va_end(args);
}

void log_sdk_warning(const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_sdk(severity_level::warning, tag, format, args);
    va_end(args);
}

} // namespace zyk
