#include "input_files.hpp"

#include "path_text.hpp"

#include <zyk/ftk_engine/face_mock.hpp>
#include <zyk/utils/printable.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iostream>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace zyk::viewer {

namespace fs = std::filesystem;

file_type file_type_from_extension(const fs::path& path)
{
    const std::string extension = lower_extension(path);
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".png")
        return file_type::image;
    if (extension == ".mov" || extension == ".mp4" || extension == ".gif")
        return file_type::video;
    return file_type::unknown;
}

fs::path picture_mock_path(const fs::path& picture)
{
    fs::path mock = picture;
    mock.replace_extension("json");
    return mock;
}

fs::path frame_mock_path(const fs::path& video, int frame)
{
    return video.parent_path() / path_from_utf8(path_to_utf8(video.stem()) + "_" + std::to_string(frame) + ".json");
}

bool is_face_mock_of(const fs::path& file, const fs::path& input)
{
    if (file.extension() != ".json" || file.parent_path() != input.parent_path())
        return false;
    switch (file_type_from_extension(input)) {
    case file_type::image:
        return file == picture_mock_path(input);
    case file_type::video: {
        // stem + "_" + a frame number as the lookup writes it (no sign, no
        // leading zero).
        const std::string name = path_to_utf8(file.stem());
        const std::string prefix = path_to_utf8(input.stem()) + "_";
        const std::string number = name.starts_with(prefix) ? name.substr(prefix.size()) : std::string();
        return !number.empty() && number.front() != '0'
            && std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    }
    case file_type::unknown:
        break;
    }
    return false;
}

namespace {

// What tells whether two paths name the same file (see same_file).
struct file_key {
    // The device and inode of a regular file or a folder that exists.
    std::optional<std::pair<dev_t, ino_t>> identity;
    // The path made absolute with its links resolved as far as it exists;
    // none when that failed.
    std::optional<std::string> resolved;
    // The path made absolute and normal.
    std::string lexical;
};

std::atomic<std::size_t> g_paths_looked_at{0};

file_key key_of(const fs::path& path)
{
    g_paths_looked_at.fetch_add(1, std::memory_order_relaxed);
    file_key key;
    // Other kinds of file (a FIFO, a device) are told apart by their paths
    // only, as the standard library's equivalence does.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
        key.identity = std::pair(status.st_dev, status.st_ino);
    const fs::path absolute = fs::absolute(path);
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (!error)
        key.resolved = std::move(resolved).native();
    key.lexical = absolute.lexically_normal().native();
    return key;
}

bool same_key(const file_key& a, const file_key& b)
{
    if (a.identity && b.identity && *a.identity == *b.identity)
        return true;
    if (a.resolved && b.resolved)
        return *a.resolved == *b.resolved;
    return a.lexical == b.lexical;
}

} // namespace

bool same_file(const fs::path& a, const fs::path& b)
{
    return same_key(key_of(a), key_of(b));
}

struct file_index::keys {
    struct identity_hash {
        std::size_t operator()(const std::pair<dev_t, ino_t>& id) const noexcept
        {
            return std::hash<dev_t>()(id.first) * 31 + std::hash<ino_t>()(id.second);
        }
    };
    template <typename Key, typename Hash = std::hash<Key>>
    using positions = std::unordered_map<Key, std::vector<std::size_t>, Hash>;

    positions<std::pair<dev_t, ino_t>, identity_hash> by_identity;
    positions<std::string> by_resolved;
    // Files whose path could not be resolved, by their normal path.
    positions<std::string> unresolved_by_lexical;
    positions<std::string> by_lexical;
};

file_index::file_index(std::vector<fs::path> files)
    : m_files(std::move(files))
    , m_keys(std::make_unique<keys>())
{
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const file_key key = key_of(m_files[i]);
        if (key.identity)
            m_keys->by_identity[*key.identity].push_back(i);
        if (key.resolved)
            m_keys->by_resolved[*key.resolved].push_back(i);
        else
            m_keys->unresolved_by_lexical[key.lexical].push_back(i);
        m_keys->by_lexical[key.lexical].push_back(i);
    }
}

file_index::~file_index() = default;

std::vector<fs::path> file_index::named_by(const fs::path& path) const
{
    const file_key key = key_of(path);
    std::vector<std::size_t> found;
    const auto add = [&found](const auto& table, const auto& value) {
        if (const auto it = table.find(value); it != table.end())
            found.insert(found.end(), it->second.begin(), it->second.end());
    };
    // The pairs same_key takes: one identity, else both resolved paths, else
    // both normal paths.
    if (key.identity)
        add(m_keys->by_identity, *key.identity);
    if (key.resolved) {
        add(m_keys->by_resolved, *key.resolved);
        add(m_keys->unresolved_by_lexical, key.lexical);
    } else {
        add(m_keys->by_lexical, key.lexical);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<fs::path> files;
    files.reserve(found.size());
    for (const std::size_t i : found)
        files.push_back(m_files[i]);
    return files;
}

std::size_t paths_looked_at() noexcept
{
    return g_paths_looked_at.load(std::memory_order_relaxed);
}

std::string ftk_mock_lookup_exact(const fs::path& candidate)
{
    std::error_code error;
    const fs::file_status status = fs::status(candidate, error);
    if (error && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("exists", candidate, error);
    if (!fs::exists(status))
        return {};
    // One line each: frames of a video look their mocks up on a thread of their own.
    try {
        const regular_file file(candidate);
        const std::vector<std::uint8_t> bytes =
            file.read_all([&](std::size_t size) { ftk_check_face_mock_size(size, path_to_utf8(candidate)); });
        (void)ftk_parse_face_mock(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            path_to_utf8(candidate));
    } catch (const std::exception& e) {
        std::cout << "Skipped " + shown_path(candidate) + ": not a face mock: " + printable(e.what()) + "\n";
        return {};
    }
    std::cout << "Found json FTK mock: " + shown_path(candidate) + "\n";
    return path_to_utf8(candidate);
}

std::string ftk_mock_lookup(const fs::path& image)
{
    return ftk_mock_lookup_exact(picture_mock_path(image));
}

} // namespace zyk::viewer
