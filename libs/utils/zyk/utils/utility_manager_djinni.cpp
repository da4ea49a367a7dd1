#include <zyk/utils/error.hpp>
#include <zyk/utils/utility_manager.hpp>

#include <cstdlib>

namespace zyk::interfaces {

namespace {

std::unique_ptr<zyk::utility_manager>& manager_slot()
{
    static std::unique_ptr<zyk::utility_manager> slot;
    return slot;
}

void release_at_exit() { manager_slot().reset(); }

} // namespace

void utility_manager::initialize(const std::vector<std::string>& resource_folders)
{
    auto created = std::make_unique<zyk::utility_manager>(resource_folders, severity_level::info);
    manager_slot().swap(created);
    // A manager the host never released goes at exit, while the logging
    // library's own statics still exist: they were made by the first records
    // above, so this handler runs before they are destroyed. The slot itself
    // may be older than them (release() or set_log_record_callback() called
    // first) and must not be the one that destroys the manager.
    static const bool registered = std::atexit(release_at_exit) == 0;
    (void)registered;
}

void utility_manager::release()
{
    auto current = std::move(manager_slot());
    current.reset();
}

void utility_manager::set_log_record_callback(std::shared_ptr<log_record_callback> callback, severity_level level)
{
    if (!manager_slot()) {
        ZYK_THROW(std::logic_error, "Utility manager is uninialized");
    }
    log_record_function function;
    if (callback) {
        function = [callback](severity_level severity, const std::string& channel, const std::string& message) {
            callback->on_log_record(severity, channel, message);
        };
    }
    log_configurator::instance().set_log_record_callback(std::move(function), level);
}

} // namespace zyk::interfaces
