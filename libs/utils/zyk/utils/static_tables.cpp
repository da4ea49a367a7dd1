/*
 * Keeps one list of segmentation mask numbers with their names and derives from it two hash maps,
 * one for each direction, along with a set of loggers picked by an enum. Maps and loggers are
 * function-local statics, so the first call builds them and later calls return references to the
 * same objects. The initialiser at the end of the code makes those first calls before main. The
 * two single-value lookups go through the maps and throw for a key they do not hold.
 */
#include <zyk/utils/module_loggers.hpp>
#include <zyk/utils/static_tables.hpp>

#include <zyk/utils/error.hpp>

#include <array>
#include <stdexcept>
#include <utility>

namespace zyk {
namespace {

// Both maps come from this list, so numbers and names must each be unique: emplace keeps the first
// entry of a key. A second {3, "mouth"} would let "mouth" find 3, while 3 still gave "lips".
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
    // The reference points into the static map, so it outlives the call.
    return found->second;
}

namespace module_loggers {
namespace {

// The values index the array in of(), so the loggers there must stand in this order: script is 3
// and picks "scripting". count must stay last, since it sizes the array.
enum module : std::size_t { egl, tflite, polyka, script, js, camera, count };

severity_logger& of(module m)
{
    static std::array<severity_logger, count> loggers{
        make_severity_logger("egl_context"),
        make_severity_logger("tflite_runner"),
        make_severity_logger("PolykaAPi"),
        make_severity_logger("scripting"),
        make_severity_logger("java script"),
        make_severity_logger("ocv_based_camera"),
    };
    return loggers[m];
}

} // namespace

severity_logger& egl_context() { return of(egl); }
severity_logger& tflite_runner() { return of(tflite); }
severity_logger& polyka_api() { return of(polyka); }
severity_logger& scripting() { return of(script); }
severity_logger& java_script() { return of(js); }
severity_logger& ocv_based_camera() { return of(camera); }

} // namespace module_loggers

namespace {

// Builds every table before main, on the one thread that runs the static
// initialisers; the accessors above also build them on first use, so a
// static initialiser elsewhere may read them safely.
[[maybe_unused]] const bool tables_built_before_main = [] {
    (void)segmentation_mask_types();
    (void)segmentation_mask_names();
    (void)module_loggers::egl_context(); // builds all six
    return true;
}();

} // namespace
} // namespace zyk
