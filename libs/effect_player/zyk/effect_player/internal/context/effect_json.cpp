#include <zyk/effect_player/internal/context/effect_json.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace zyk {

namespace {

void check_size(std::size_t size, const std::string& file)
{
    if (size > memory_bounds::effect_json_bytes) {
        ZYK_THROW(std::runtime_error, file << " is too large: " << size << " bytes, more than the "
                                           << memory_bounds::effect_json_bytes << " an effect's JSON file may hold");
    }
}

// The whole content of a resource, refused by its size before it is read.
std::string read_bounded(resource& file)
{
    const auto bytes = file.read_all([&](std::size_t size) { check_size(size, file.get_path()); });
    return std::string(bytes.begin(), bytes.end());
}

// Follows the nesting of a text without building anything, and stops the
// parse at the first array or object beyond the bound.
class json_depth_bound final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool too_deep = false;

    bool null() override { return true; }
    bool boolean(bool /*value*/) override { return true; }
    bool number_integer(number_integer_t /*value*/) override { return true; }
    bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
    bool string(string_t& /*value*/) override { return true; }
    bool binary(binary_t& /*value*/) override { return true; }
    bool start_object(std::size_t /*elements*/) override { return open(); }
    bool key(string_t& /*value*/) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t /*elements*/) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
        const nlohmann::detail::exception& /*error*/) override
    {
        return false;
    }

private:
    bool open()
    {
        too_deep = ++m_depth > memory_bounds::effect_json_depth;
        return !too_deep;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    std::size_t m_depth = 0;
};

// Whether a key reads as a plain name (a letter or "_", then letters,
// digits and "_").
bool plain_name(const std::string& key)
{
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return !key.empty() && letter(key.front())
        && std::all_of(key.begin(), key.end(), [&](char c) { return letter(c) || digit(c); });
}

// The place of a JSON pointer's value in `document`, written as keys and
// indices ("entities.face.list[2]"); nothing when the pointer names no value
// there.
std::optional<std::string> place_of(const nlohmann::json& document, const std::string& pointer)
{
    try {
        const nlohmann::json::json_pointer path(pointer);
        if (!document.contains(path)) {
            return std::nullopt;
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    std::string place;
    const nlohmann::json* value = &document;
    std::size_t start = 1;
    while (start <= pointer.size()) {
        const auto end = std::min(pointer.find('/', start), pointer.size());
        std::string token = pointer.substr(start, end - start);
        for (auto at = token.find('~'); at != std::string::npos; at = token.find('~', at + 1)) {
            token.replace(at, 2, token[at + 1] == '1' ? "/" : "~");
        }
        if (value->is_array()) {
            place += "[" + token + "]";
            value = &(*value)[std::stoul(token)];
        } else {
            place += plain_name(token) ? (place.empty() ? "" : ".") + token
                                       : "[" + nlohmann::json(token).dump() + "]";
            value = &(*value)[token];
        }
        start = end + 1;
    }
    return place;
}

} // namespace

std::string json_value_error(const std::string& file, const nlohmann::json& document, const std::exception& error)
{
    // "[json.exception.type_error.302] (/entities/face) type must be ..."
    std::string_view text = error.what();
    if (const auto id_end = text.find("] "); text.starts_with("[json.exception.") && id_end != text.npos) {
        text.remove_prefix(id_end + 2);
    }
    // A key may hold ") " itself: the place is the first cut that names a
    // value of the document.
    if (text.starts_with("(/")) {
        for (auto cut = text.find(") "); cut != text.npos; cut = text.find(") ", cut + 1)) {
            if (const auto place = place_of(document, std::string(text.substr(1, cut - 1)))) {
                return file + ": " + *place + ": " + std::string(text.substr(cut + 2));
            }
        }
    }
    return file + ": " + std::string(text);
}

nlohmann::json parse_effect_json(const std::string& text, const std::string& file)
{
    check_size(text.size(), file);
    // The library parses without recursion: a first pass that builds nothing
    // stops at the first level too deep, before a value exists that would
    // take one stack frame per level to copy.
    json_depth_bound bound;
    if (!nlohmann::json::sax_parse(text, &bound, nlohmann::json::input_format_t::json, true, false) &&
        bound.too_deep) {
        ZYK_THROW(std::runtime_error,
            file << " is nested deeper than the " << memory_bounds::effect_json_depth << " levels an effect's JSON may have");
    }
    // Syntax errors are reported by this parse, as the library words them.
    return nlohmann::json::parse(text, nullptr, true, false);
}

nlohmann::json read_effect_json(const std::string& name, const std::string& missing_text)
{
    const auto file = resource_manager::instance().get_resource(name, false);
    if (!file) {
        return parse_effect_json(missing_text, name);
    }
    return parse_effect_json(read_bounded(*file), file->get_path());
}

nlohmann::json read_effect_json_in(const std::string& folder, const std::string& file, const std::string& missing_text)
{
    const std::string path = (std::filesystem::path(folder) / file).string();
    std::optional<regular_file> opened;
    try {
        opened.emplace(std::filesystem::path(folder), std::filesystem::path(file));
    } catch (const regular_file_error& e) {
        if (e.error() == ENOENT || e.error() == ENOTDIR) {
            return parse_effect_json(missing_text, path);
        }
        ZYK_THROW(std::runtime_error, "Resource can not be read: " << path << ": " << e.cause());
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = opened->read_all([&](std::size_t size) { check_size(size, path); });
    } catch (const regular_file_error& e) {
        ZYK_THROW(std::runtime_error, "Resource can not be read: " << path << ": " << e.cause());
    }
    return parse_effect_json(std::string(bytes.begin(), bytes.end()), path);
}

} // namespace zyk
