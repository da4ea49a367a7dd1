#include "offline_paths.hpp"

#include <zyk/ftk_engine/face_mock.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/printable.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace zyk::viewer {

namespace fs = std::filesystem;

bool effect_failed(const offline_processor& processor)
{
    return processor.effect_failure && !processor.effect_failure().empty();
}

std::string unwritten_for_effect_line(const fs::path& result)
{
    return "error: \"Offline processing\" failed: " + shown_path(result)
        + " was not written: the effect could not be used";
}

std::string path_to_utf8(const fs::path& path)
{
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path path_from_utf8(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string shown_path(const fs::path& path)
{
    return printable(path_to_utf8(path));
}

std::string lower_extension(const fs::path& path)
{
    const std::string name = path_to_utf8(path.filename());
    const auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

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

std::string error_text(int error_number)
{
    return std::error_code(error_number, std::generic_category()).message();
}

bool is_hidden(const fs::path& path)
{
    const std::string name = path_to_utf8(path.filename());
    return !name.empty() && name.front() == '.';
}

fs::path partial_path(const fs::path& result)
{
    return result.parent_path()
        / path_from_utf8("." + path_to_utf8(result.stem()) + ".partial-" + std::to_string(::getpid())
            + path_to_utf8(result.extension()));
}

namespace {

// The temporary names of the results being written, for an interruption
// that ends the process before their owners can remove them.
struct unfinished_files {
    std::mutex mutex;
    std::multiset<fs::path> paths;
};

unfinished_files& unfinished()
{
    // Never destroyed: an interruption may end the process while it is used.
    static auto* const files = new unfinished_files;
    return *files;
}

} // namespace

std::unique_lock<std::mutex> hold_unfinished_results()
{
    return std::unique_lock(unfinished().mutex);
}

void remove_unfinished_results() noexcept
{
    unfinished_files& files = unfinished();
    // Kept locked: no result is begun, committed or removed after this.
    files.mutex.lock();
    for (const auto& path : files.paths) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

namespace {

// A lock over the whole file, of the given type (F_RDLCK, F_WRLCK), held by
// the open file itself: no other opening of the file, in this process or
// another, can take a conflicting one until it is closed.
bool lock_whole_file(int fd, short type)
{
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

// Whether the name still names the file that is open.
bool still_named(int fd, const fs::path& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

// Makes the temporary file of a result, empty, and holds a write lock on it
// for as long as the returned descriptor is open. -1 when no such file can
// be made or locked here (its writer then says why it cannot write it, or
// writes it unlocked on a filesystem without locks).
int hold_partial_file(const fs::path& partial, const fs::path& result)
{
    constexpr int attempts = 200;
    for (int attempt = 1;; ++attempt) {
        const int fd
            = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd < 0)
            return -1;
        if (!lock_whole_file(fd, F_WRLCK)) {
            const int error = errno;
            ::close(fd);
            if (error != EAGAIN && error != EACCES)
                return -1;
            // Held: by a clean-up for the moment it takes to remove a file
            // of an ended run, or by a run under the same name.
            if (attempt == attempts)
                ZYK_THROW(std::runtime_error,
                    "cannot write " << shown_path(result) << ": another run is writing " << shown_path(partial));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // A clean-up may have removed the file between the open and the
        // lock: then it is made again.
        if (still_named(fd, partial) && ::ftruncate(fd, 0) == 0)
            return fd;
        ::close(fd);
        if (attempt == attempts)
            return -1;
    }
}

} // namespace

partial_result::partial_result(fs::path result)
    : m_result(std::move(result))
    , m_partial(partial_path(m_result))
{
    {
        const std::lock_guard lock(unfinished().mutex);
        unfinished().paths.insert(m_partial);
    }
    try {
        m_lock = hold_partial_file(m_partial, m_result);
    } catch (...) {
        const std::lock_guard lock(unfinished().mutex);
        unfinished().paths.erase(unfinished().paths.find(m_partial));
        throw;
    }
}

partial_result::~partial_result()
{
    if (!m_committed)
        discard();
    const std::lock_guard lock(unfinished().mutex);
    if (const auto it = unfinished().paths.find(m_partial); it != unfinished().paths.end())
        unfinished().paths.erase(it);
    if (m_lock >= 0)
        ::close(m_lock);
}

bool partial_result::written() const
{
    std::error_code error;
    const auto size = fs::file_size(m_partial, error);
    return !error && size > 0;
}

std::string partial_result::with_result_name(std::string text) const
{
    // As a line shows them, and as another program's output may hold them.
    const auto replace = [&text](const std::string& temporary, const std::string& result) {
        for (auto at = text.find(temporary); at != std::string::npos; at = text.find(temporary, at + result.size()))
            text.replace(at, temporary.size(), result);
    };
    replace(shown_path(m_partial), shown_path(m_result));
    if (!is_printable(path_to_utf8(m_partial)))
        replace(path_to_utf8(m_partial), path_to_utf8(m_result));
    return text;
}

void partial_result::commit()
{
    const std::lock_guard lock(unfinished().mutex);
    std::error_code error;
    fs::rename(m_partial, m_result, error);
    if (error)
        ZYK_THROW(std::runtime_error, "cannot write " << shown_path(m_result) << ": " << error.message());
    m_committed = true;
}

void partial_result::discard() noexcept
{
    const std::lock_guard lock(unfinished().mutex);
    std::error_code ignored;
    fs::remove(m_partial, ignored);
}

std::optional<pid_t> partial_result_owner(const fs::path& path)
{
    // ".<stem>.partial-<pid><extension>", the extension without a dot inside.
    const std::string name = path_to_utf8(path.filename());
    const std::string marker = ".partial-";
    const auto at = name.rfind(marker);
    if (name.empty() || name.front() != '.' || at == std::string::npos || at == 0)
        return std::nullopt;
    const std::string rest = name.substr(at + marker.size());
    const auto digits_end = rest.find_first_not_of("0123456789");
    const std::string digits = rest.substr(0, digits_end);
    const std::string extension = digits_end == std::string::npos ? std::string() : rest.substr(digits_end);
    if (digits.empty() || digits.size() > 9 || digits.front() == '0')
        return std::nullopt;
    if (!extension.empty() && (extension.front() != '.' || extension.find('.', 1) != std::string::npos))
        return std::nullopt;
    return static_cast<pid_t>(std::stol(digits));
}

void remove_stale_partial_results(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return;
    for (const fs::directory_entry& entry : entries) {
        const auto owner = partial_result_owner(entry.path());
        std::error_code ignored;
        // Links and folders of such a name are no results of ours.
        if (!owner || !entry.is_regular_file(ignored) || entry.is_symlink(ignored))
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        // Only this user's files, and only those no process holds: a run
        // holds its own while it lives, whatever process number the name
        // bears or another process now has. The lock taken here keeps a
        // run from taking the name until the file is gone.
        struct stat status {};
        const bool ended = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
            && lock_whole_file(fd, F_RDLCK) && still_named(fd, entry.path());
        const bool removed = ended && ::unlink(entry.path().c_str()) == 0;
        ::close(fd);
        if (removed)
            std::cout << "Removed " + shown_path(entry.path()) + ": an unfinished result of a run that ended (process "
                    + std::to_string(*owner) + ")\n";
    }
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
        const std::vector<std::uint8_t> bytes = file.read_all();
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
