#include <zyk/utils/error.hpp>
#include <zyk/utils/utility_manager.hpp>

namespace zyk::interfaces {

namespace {

std::unique_ptr<zyk::utility_manager>& manager_slot()
{
    static std::unique_ptr<zyk::utility_manager> slot;
    return slot;
}

} // namespace

void utility_manager::initialize(const std::vector<std::string>& resource_folders)
{
    auto created = std::make_unique<zyk::utility_manager>(resource_folders, severity_level::info);
    manager_slot().swap(created);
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
