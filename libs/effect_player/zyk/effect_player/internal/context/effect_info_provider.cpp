/*
 * Answers questions about an effect by resolving its url to a folder, walking the tree for
 * matching file names and, for scripts and configurations, searching the contents. The sound and
 * video queries stop at the list of paths, while the other two open each match in turn and return
 * at the first hit. Nothing is cached, so the answers follow the disk at the time of the call.
 */
#include <zyk/effect_player/internal/context/effect_info_provider.hpp>

#include <zyk/effect_player/internal/context/effect_json.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace zyk::effect_info_provider {
namespace {

namespace fs = std::filesystem;

// These codes mean that the path names nothing, which callers treat as an ordinary answer. Other
// codes, such as a denied permission, leave the question open and are thrown.
bool means_missing(const std::error_code& ec)
{
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory
        || ec == std::errc::filename_too_long || ec == std::errc::invalid_argument;
}

// The file-system folder of an effect url; nothing when the url is empty or
// names no existing folder.
std::optional<fs::path> effect_folder(const std::string& url)
{
    if (url.empty()) {
        return std::nullopt;
    }
    const fs::path path(resource_manager::instance().find(url, false).path());
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec && !means_missing(ec)) {
        throw fs::filesystem_error("status", path, ec);
    }
    // A path that exists but is not a folder, such as a plain file, gives the same empty result as
    // a missing one.
    if (ec || !fs::is_directory(status)) {
        return std::nullopt;
    }
    return path;
}

std::vector<std::string> files_of(const std::string& url, const char* pattern)
{
    const auto folder = effect_folder(url);
    return folder ? find_files(folder->string(), pattern) : std::vector<std::string>{};
}

// The text after the last separator of either kind.
std::string file_name(const fs::path& path)
{
    const std::string text = path.string();
    const auto separator = text.find_last_of("/\\");
    return separator == std::string::npos ? text : text.substr(separator + 1);
}

} // namespace

std::vector<std::string> audio_files(const std::string& url)
{
    return files_of(url, "*.ogg");
}

std::vector<std::string> video_files(const std::string& url)
{
    return files_of(url, "*.mp4");
}

bool uses_touches(const std::string& url)
{
    // The empty url has to be answered here: effect_folder returns nothing for it as well, and the
    // check below would throw.
    if (url.empty()) {
        return false;
    }
    const auto folder = effect_folder(url);
    if (!folder) {
        ZYK_THROW(std::runtime_error, "Path to effect should be a directory!");
    }
    for (const auto& script : find_files(folder->string(), "config.js")) {
        // Read beneath the folder it was found in, within what a script may
        // take; one that cannot be read, or is larger, counts as empty.
        try {
            // The reader takes a path relative to the folder, so the prefix that find_files put
            // there is removed: with folder "/fx", "/fx/js/config.js" becomes "js/config.js".
            const regular_file file(*folder, fs::path(script).lexically_relative(*folder));
            const auto bytes = file.read_all([&](std::size_t size) {
                if (size > memory_bounds::script_bytes) {
                    // Leaves read_all as an exception and is swallowed by the handler below, so
                    // the walk goes on with the next script.
                    ZYK_THROW(std::length_error, script << " is larger than a script may be");
                }
            });
            if (mentions_touch_handler(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
                return true;
            }
        } catch (const regular_file_error&) {
        } catch (const std::length_error&) {
        }
    }
    return false;
}

bool uses_background_separation(const std::string& url)
{
    if (url.empty()) {
        return false;
    }
    const auto folder = effect_folder(url);
    if (!folder) {
        ZYK_THROW(std::runtime_error, "Path to effect should be a directory!");
    }
    // Held as a JSON value so that features compare by type and text: a number or an object is
    // simply unequal and raises nothing.
    const nlohmann::json background = "background";
    for (const auto& file : find_files(folder->string(), "config.json")) {
        // No handler here, unlike for scripts: a file that is unreadable, too large or malformed
        // ends the whole query with an exception.
        const auto config = read_effect_json_in(folder->string(), fs::path(file).lexically_relative(*folder).string(), "");
        if (!config.is_object()) {
            continue;
        }
        if (config.contains("backgroundSeparation")) {
            return true;
        }
        const auto recognizer = config.find("recognizer");
        // A single value iterates as itself, an array or object as its elements.
        if (recognizer != config.end()) {
            for (const auto& feature : *recognizer) {
                if (feature == background) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool name_matches(std::string_view name, std::string_view pattern)
{
    if (pattern.starts_with('*')) {
        // For "*.ogg" the tail is ".ogg": "a.ogg" has 5 characters, at least the tail's 4, and its
        // last 4 are equal. The size test comes first because the subtraction would wrap around
        // for a shorter name.
        const auto tail = pattern.substr(1);
        return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
    }
    return name == pattern;
}

std::vector<std::string> find_files(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> found;
    fs::recursive_directory_iterator walk{fs::path(folder)};
    std::error_code ec;
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(ec)) {
        if (ec) {
            throw fs::filesystem_error("recursive_directory_iterator::operator++", ec);
        }
        const auto& entry = *walk;
        // Follows symbolic links, so a link to a regular file counts as one; a dangling link gives
        // a "missing" code and is passed over.
        const auto status = entry.status(ec);
        if (ec && !means_missing(ec)) {
            throw fs::filesystem_error("directory_entry::status", entry.path(), ec);
        }
        if (!ec && fs::is_regular_file(status) && name_matches(file_name(entry.path()), pattern)) {
            found.push_back(entry.path().string());
        }
        ec.clear();
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it runs. Without this test a broken walk would pass for a complete, shorter
    // list.
    if (ec) {
        throw fs::filesystem_error("recursive_directory_iterator::operator++", ec);
    }
    return found;
}

bool mentions_touch_handler(std::string_view text)
{
    if (text.find("onTouches") != std::string_view::npos) {
        return true;
    }
    // "on", word characters, "Gesture", all in one run of word characters:
    // the first "on" of each run, then "Gesture" anywhere after it.
    const auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    constexpr std::string_view gesture = "Gesture";
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !word(text[at])) {
            ++at;
        }
        std::size_t end = at;
        while (end < text.size() && word(text[end])) {
            ++end;
        }
        const std::string_view run = text.substr(at, end - at);
        const auto on = run.find("on");
        // The first "on" is enough, since a "Gesture" after a later "on" also comes after the
        // first. In "onSwipeGesture" the search starts at 2, past the "on", and finds "Gesture" at
        // 7; "on Gesture" fails because the space splits it into two runs.
        if (on != std::string_view::npos && run.find(gesture, on + 2) != std::string_view::npos) {
            return true;
        }
        at = end;
    }
    return false;
}

} // namespace zyk::effect_info_provider
