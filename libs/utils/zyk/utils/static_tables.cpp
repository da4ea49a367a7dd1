#include <zyk/utils/module_loggers.hpp>
#include <zyk/utils/static_tables.hpp>

#include <zyk/utils/error.hpp>

#include <stdexcept>
#include <utility>

namespace zyk {
namespace {

constexpr std::pair<std::int32_t, std::string_view> mask_table[] = {
    {0, "background"},
    {1, "hair"},
    {2, "skin"},
    {3, "lips"},
    {4, "left_eye"},
    {5, "right_eye"},
    {6, "lips_shining"},
    {7, "occlusion"},
    {8, "body"},
    {9, "hair_strand"},
};

} // namespace

const std::unordered_map<std::string, std::int32_t>& segmentation_mask_types()
{
    static const auto table = [] {
        std::unordered_map<std::string, std::int32_t> t;
        for (const auto& [type, name] : mask_table) {
            t.emplace(name, type);
        }
        return t;
    }();
    return table;
}

const std::unordered_map<std::int32_t, std::string>& segmentation_mask_names()
{
    static const auto table = [] {
        std::unordered_map<std::int32_t, std::string> t;
        for (const auto& [type, name] : mask_table) {
            t.emplace(type, name);
        }
        return t;
    }();
    return table;
}

std::int32_t segmentation_mask_type(const std::string& name)
{
    const auto& table = segmentation_mask_types();
    const auto found = table.find(name);
    if (found == table.end()) {
        ZYK_THROW(std::runtime_error, "Unknown segmentation mask name.");
    }
    return found->second;
}

const std::string& segmentation_mask_name(std::int32_t type)
{
    const auto& table = segmentation_mask_names();
    const auto found = table.find(type);
    if (found == table.end()) {
        ZYK_THROW(std::runtime_error, "Unknown segmentation mask type.");
    }
    return found->second;
}

namespace module_loggers {

severity_logger& egl_context()
{
    static severity_logger logger = make_severity_logger("egl_context");
    return logger;
}

severity_logger& tflite_runner()
{
    static severity_logger logger = make_severity_logger("tflite_runner");
    return logger;
}

severity_logger& polyka_api()
{
    static severity_logger logger = make_severity_logger("PolykaAPi");
    return logger;
}

severity_logger& scripting()
{
    static severity_logger logger = make_severity_logger("scripting");
    return logger;
}

severity_logger& java_script()
{
    static severity_logger logger = make_severity_logger("java script");
    return logger;
}

severity_logger& ocv_based_camera()
{
    static severity_logger logger = make_severity_logger("ocv_based_camera");
    return logger;
}

} // namespace module_loggers

namespace {

// Builds every table before main, on the one thread that runs the static
// initialisers; the accessors above also build them on first use, so a
// static initialiser elsewhere may read them safely.
[[maybe_unused]] const bool built_before_main = [] {
    (void)segmentation_mask_types();
    (void)segmentation_mask_names();
    (void)module_loggers::egl_context();
    (void)module_loggers::tflite_runner();
    (void)module_loggers::polyka_api();
    (void)module_loggers::scripting();
    (void)module_loggers::java_script();
    (void)module_loggers::ocv_based_camera();
    return true;
}();

} // namespace
} // namespace zyk
