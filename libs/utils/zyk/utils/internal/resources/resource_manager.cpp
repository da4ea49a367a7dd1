/*
 * Turns a resource name into an opened resource or its bytes by trying the name against the base
 * URLs in the order they were added. Lookups go through resolve, which picks the first candidate
 * that a scheme handler says exists; find, exists and get_resource wrap it, and read_binary and
 * read_text build on get_resource. A lookup can succeed only after a handler and a base URL have
 * been added. Effect bases are base URLs that also confine relative file names to their folder.
 * One mutex guards the handlers and both URL lists, shared for lookups and exclusive for changes.
 */
#include <zyk/utils/resource_manager.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/internal/resources/handlers/local_file_handler.hpp>
#include <zyk/utils/internal/resources/handlers/no_file_handler.hpp>
#include <zyk/utils/printable.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

namespace zyk {

// Shared by the whole process and filled in when a manager is constructed; until then the known
// folders below the home folder are built on an empty text.
std::string resource_manager::_home;
std::string resource_manager::_user;

namespace {

// Empty means not set: get_appname raises without an application name but does without a company
// name.
std::string g_appname;
std::string g_company_name;

// Linux treats "\" as an ordinary character: names and file URLs written
// with Windows separators are turned into "/" by hand.
std::string generic(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += items[i];
    }
    return text;
}

// Whether the normalised path `path` lies below the folder path `folder`.
bool path_below(const std::string& path, std::string folder)
{
    // Without this test an empty folder would become "/" below, and every absolute path would
    // count as lying in it.
    if (folder.empty()) {
        return false;
    }
    // The closing slash makes the prefix end at a whole name: "/fx/ab/x" is not below "/fx/a",
    // though the bare texts match.
    if (folder.back() != '/') {
        folder += '/';
    }
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

// Whether `path` is the folder `folder` or lies below it.
bool path_within(std::string path, std::string folder)
{
    // Closing slashes are dropped on both sides so that "/fx/a/" equals "/fx/a"; a lone "/" stays,
    // being the root and not an empty path.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return path == folder || path_below(path, folder);
}

// Computed on every call, so the texts follow later changes of the names
// and of the home folder.
const std::map<known_folder, std::function<std::string()>> known_folders = {
    {known_folder_id::desktop, [] { return resource_manager::_home + "/Desktop"; }},
    {known_folder_id::documents, [] { return resource_manager::_home + "/Documents"; }},
    {known_folder_id::temporary, [] { return resource_manager::get_temp_directory(); }},
    {known_folder_id::local_app_data, [] { return resource_manager::_home + "/AppData/Local"; }},
    {known_folder_id::app_data, [] { return resource_manager::_home + "/AppData/Local/" + resource_manager::get_appname(); }},
    {known_folder_id::app_data_alt, [] { return resource_manager::_home + "/AppData/Local/" + resource_manager::get_appname(); }},
    {known_folder_id::executable, [] { return resource_manager::get_executable_folder(); }},
};

} // namespace

// The default handler is what resolve returns when nothing is found and the resource is not
// required, so that it can always return a reference.
resource_manager::resource_manager()
    : logged_object("resource_manager")
    , m_default_handler(std::make_unique<no_file_handler>())
{
    set_up_identity();
}

resource_manager::~resource_manager() = default;

void resource_manager::set_up_identity()
{
    const char* home = std::getenv("USERPROFILE");
    if (home == nullptr) {
        home = std::getenv("HOME");
    }
    if (home != nullptr) {
        _home = generic(home);
        // "/home/sam" gives the user "sam", and a text without a slash is taken whole. After a
        // closing slash nothing is left, and the warning below reports it.
        const auto slash = _home.find_last_of('/');
        _user = slash == std::string::npos ? _home : _home.substr(slash + 1);
    }
    if (_home.empty()) {
        ZYK_LOG_WARNING(get_logger()) << "resource_manager::_home value setting failed";
    }
    if (_user.empty()) {
        ZYK_LOG_WARNING(get_logger()) << "resource_manager::_user value setting failed";
    }
    ZYK_LOG_DEBUG(get_logger()) << "_home: " << (_home.empty() ? "not set" : _home);
    ZYK_LOG_DEBUG(get_logger()) << "_user: " << (_user.empty() ? "not set" : _user);
    ZYK_LOG_DEBUG(get_logger()) << "_tmp: " << get_temp_directory();
}

// Only "file" is known; any other scheme is logged and ignored, so the failure shows later, when
// resolve meets a URL of that scheme.
void resource_manager::add_scheme_handler(const std::string& scheme)
{
    if (scheme == "file") {
        std::unique_lock lock(m_mutex);
        m_handlers.push_back(std::make_unique<local_file_handler>());
        return;
    }
    ZYK_LOG_WARNING(get_logger()) << "URL scheme handler creation failed. Unknown scheme provided: " << scheme;
}

// The caller holds m_mutex exclusively. Returns true only if the URL was appended, in which case
// it is the last entry of m_base_urls; a text without a scheme raises and changes nothing.
bool resource_manager::add_base_url_locked(const std::string& text)
{
    url u(text.starts_with("file:///") ? generic(text) : text);
    u.normalize_path();
    if (u.scheme().empty()) {
        ZYK_LOG_WARNING(get_logger()) << "There is no scheme in URL: " << text;
        ZYK_THROW(std::runtime_error, "There is no scheme in URL: " << text);
    }
    // Compared after normalising, so two spellings of one path count as one base. A base already
    // listed keeps its place in the search order.
    if (std::find(m_base_urls.begin(), m_base_urls.end(), u) != m_base_urls.end()) {
        ZYK_LOG_WARNING(get_logger()) << "Base URL already exists: " << text;
        return false;
    }
    ZYK_LOG_DEBUG(get_logger()) << "added base url: " << u.str();
    m_base_urls.push_back(std::move(u));
    return true;
}

void resource_manager::add_base_url(const std::string& text)
{
    std::unique_lock lock(m_mutex);
    (void)add_base_url_locked(text);
}

void resource_manager::add_effect_base_url(const std::string& text)
{
    std::unique_lock lock(m_mutex);
    if (add_base_url_locked(text)) {
        // The last entry is the one just added, because the lock is held across both steps. A base
        // that was already listed is not marked as an effect's here.
        m_effect_urls.push_back(m_base_urls.back());
    }
}

void resource_manager::remove_base_url(const std::string& text)
{
    url u(text);
    u.normalize_path();
    std::unique_lock lock(m_mutex);
    // Both lists change under one lock, so no lookup sees an effect base that is no longer a base
    // URL.
    std::erase(m_base_urls, u);
    std::erase(m_effect_urls, u);
}

// The URL is compared as given, without normalising, so it has to be in the stored form, as
// get_base_urls returns it.
bool resource_manager::is_effect_base_url(const url& base) const
{
    std::shared_lock lock(m_mutex);
    return std::find(m_effect_urls.begin(), m_effect_urls.end(), base) != m_effect_urls.end();
}

std::vector<url> resource_manager::get_base_urls() const
{
    // The caller gets a copy and may go through it while other threads add or remove bases.
    std::shared_lock lock(m_mutex);
    return m_base_urls;
}

// A name with a scheme of its own stands alone and the base is ignored. Normalising comes after
// the join, so that ".." steps are worked out before resolve checks whether the path left the
// base's folder.
url resource_manager::make_candidate_url(const url& base, const std::string& name)
{
    url candidate(generic(name));
    if (candidate.scheme().empty()) {
        candidate = join_url(base, candidate);
    }
    candidate.normalize_path();
    return candidate;
}

// Writes `out` only on a hit and leaves it untouched otherwise; find relies on this to return an
// empty URL for a miss. With `required`, a miss or an unknown scheme raises instead of giving the
// default handler.
url_scheme_handler& resource_manager::resolve(const std::string& name, url& out, bool required) const
{
    // Refused even when not required: the name is broken, not missing.
    if (name.find('\0') != std::string::npos) {
        const std::string message = "Resource name contains a NUL byte: " + printable(name);
        ZYK_LOG_ERROR(get_logger()) << message;
        ZYK_THROW(std::runtime_error, message);
    }
    // Held while the handlers are asked, so the lists cannot change in mid-search. The returned
    // reference stays good after the unlock when a handler is added, as handlers are held by
    // pointer and do not move.
    std::shared_lock lock(m_mutex);
    for (const auto& base : m_base_urls) {
        url candidate = make_candidate_url(base, name);
        ZYK_LOG_DEBUG(get_logger()) << "use_url: " << candidate.str();
        // A relative name may not climb out of an effect's folder: with the base path "/fx/a/",
        // "../b/x.png" comes to "/fx/b/x.png" and this base is passed over, while later bases
        // still get their turn. Names that carry their own scheme are not held to this.
        if (candidate.scheme() == "file" && url(generic(name)).scheme().empty() &&
            std::find(m_effect_urls.begin(), m_effect_urls.end(), base) != m_effect_urls.end() &&
            !path_within(candidate.path(), base.path())) {
            continue;
        }

        // Tells a file that is missing, where the search goes on, from a scheme that no handler
        // serves, which ends it.
        bool scheme_known = false;
        for (const auto& handler : m_handlers) {
            if (handler->get_scheme() != candidate.scheme()) {
                continue;
            }
            scheme_known = true;
            if (handler->exists(candidate)) {
                out = std::move(candidate);
                return *handler;
            }
        }
        // Ends the whole search: bases after this one are not tried.
        if (!scheme_known) {
            std::vector<std::string> schemes;
            for (const auto& handler : m_handlers) {
                schemes.push_back(handler->get_scheme());
            }
            const std::string message = "There is no URL handler for scheme: \"" + candidate.scheme() +
                                        "\". Available schemes: " + joined(schemes);
            ZYK_LOG_ERROR(get_logger()) << message;
            if (required) {
                ZYK_THROW(std::runtime_error, message);
            }
            return *m_default_handler;
        }
    }

    // Also reached when there are no base URLs at all, even for a name that is a full URL, since
    // candidates are made only inside the loop over the bases.
    std::vector<std::string> locations;
    for (const auto& base : m_base_urls) {
        locations.push_back(base.str());
    }
    const std::string message =
        "Resource not found with specified URL: \"" + name + "\". Search locations: " + joined(locations);
    ZYK_LOG_ERROR(get_logger()) << message;
    if (required) {
        ZYK_THROW(std::runtime_error, message);
    }
    return *m_default_handler;
}

url resource_manager::find(const std::string& name, bool required) const
{
    url result;
    resolve(name, result, required);
    return result;
}

// An empty path is the sign of a miss. A name with a NUL byte raises here too, as resolve refuses
// it whatever `required` says.
bool resource_manager::exists(const std::string& name) const { return !find(name, false).path().empty(); }

std::shared_ptr<resource> resource_manager::get_resource(const std::string& name, bool required) const
{
    // Optional resources are probed first and a miss gives null. The name is then resolved again
    // as required, so a file that vanishes between the two lookups raises.
    if (!required && find(name, false).path().empty()) {
        return nullptr;
    }
    url resolved;
    const url_scheme_handler& handler = resolve(name, resolved, true);
    // resolve has released the lock by now, and effect_folder_of takes it anew. A file in an
    // effect's folder is opened beneath that folder; an empty folder means an ordinary open.
    return handler.open_existing(resolved, resolved.scheme() == "file" ? effect_folder_of(resolved.path()) : "");
}

// Returns the folder without its closing slash, or an empty text if the path lies in no effect's
// folder. With the bases "/fx/" and "/fx/a/", the path "/fx/a/x.png" gives "/fx/a".
std::string resource_manager::effect_folder_of(const std::string& path) const
{
    const std::string normal = normalize_url_path(generic(path));
    std::shared_lock lock(m_mutex);
    // The innermost folder, should one effect's folder lie in another's.
    std::string found;
    for (const auto& base : m_effect_urls) {
        if (base.scheme() == "file" && path_below(normal, base.path()) && base.path().size() > found.size()) {
            found = base.path();
        }
    }
    while (found.size() > 1 && found.back() == '/') {
        found.pop_back();
    }
    return found;
}

regular_file resource_manager::open_file(const std::string& path)
{
    // The text as it is past the scheme: a file's name may hold what a URL
    // would take apart ("#", "%").
    const std::string local = path.starts_with("file://") ? path.substr(7)
        : path.starts_with("file:")                       ? path.substr(5)
                                                          : path;
    const std::string folder = alive() ? instance().effect_folder_of(local) : std::string();
    if (folder.empty()) {
        return regular_file(std::filesystem::path(local));
    }
    // Normalised just as effect_folder_of did it, so the folder is a true prefix: "/fx/a/x.png" in
    // "/fx/a" leaves "x.png", the extra one skipping the slash.
    const std::string normal = normalize_url_path(generic(local));
    return regular_file(std::filesystem::path(folder), std::filesystem::path(normal.substr(folder.size() + 1)));
}

std::vector<std::uint8_t> resource_manager::read_opened(const resource& found, const regular_file& file)
{
    // A load that a budget bounds holds at least the file's bytes, which
    // count among the bytes of the files read for the budget too.
    return file.read_all([&](std::size_t size) { load_budget::check_file(size, "the file " + found.get_path()); });
}

std::vector<std::uint8_t> resource_manager::read_binary(const std::string& name) const
{
    // Required, so a missing name raises here and `found` is not null below.
    const auto found = get_resource(name, true);
    std::vector<std::uint8_t> bytes;
    found->read_with([&](const regular_file& file) { bytes = read_opened(*found, file); });
    return bytes;
}

std::shared_ptr<const resource_manager::shared_bytes> resource_manager::read_shared(const std::string& name) const
{
    return read_once<shared_bytes>(name, "", [](std::vector<std::uint8_t> bytes) {
        auto read = std::make_shared<shared_bytes>();
        // The size is taken before the move, after which `bytes` can no longer be relied on to
        // give it.
        read->held.set_bytes(bytes.size());
        read->bytes = std::move(bytes);
        return read;
    });
}

std::string resource_manager::read_text(const std::string& name) const
{
    return text_of(read_binary(name), name);
}

std::string resource_manager::text_of(const std::vector<std::uint8_t>& bytes, const std::string& name)
{
    // The text is a copy of the bytes, which are held meanwhile: asked for
    // beside them before it is made.
    const load_budget::held file_bytes(bytes.size());
    load_budget::check(bytes.size(), "the text of the file " + name);
    // Copied byte for byte: nothing is decoded, and a NUL or a byte order mark stays in the text.
    return std::string(bytes.begin(), bytes.end());
}

std::shared_ptr<const std::string> resource_manager::read_shared_text(const std::string& name) const
{
    return read_once<std::string>(name, "", [&](const std::vector<std::uint8_t>& bytes) {
        return std::make_shared<std::string>(text_of(bytes, name));
    });
}

// The default covers only a name that is not found; a file that exists but cannot be read still
// raises.
std::string resource_manager::read_text_or(const std::string& name, const std::string& default_text) const
{
    if (find(name, false).path().empty()) {
        return default_text;
    }
    return read_text(name);
}

void resource_manager::set_appname(const std::string& name) { g_appname = name; }

void resource_manager::set_company_name(const std::string& name) { g_company_name = name; }

std::string resource_manager::get_appname()
{
    if (g_appname.empty()) {
        ZYK_THROW(std::runtime_error, "Not initialized appname value read attempt");
    }
    // The company "north" and the application "paint" give "north/paint", which the app_data
    // folders use as two nested folder names.
    return g_company_name.empty() ? g_appname : g_company_name + "/" + g_appname;
}

std::string resource_manager::get_temp_directory()
{
    return std::filesystem::temp_directory_path().generic_string();
}

std::string resource_manager::get_executable_path()
{
    // The link target is read whole, however long it is.
    return std::filesystem::read_symlink("/proc/self/exe").generic_string();
}

std::string resource_manager::get_executable_folder()
{
    // Links are resolved first, so the result is the folder of the real file. The closing slash is
    // kept: "/opt/zyk/bin/tool" gives "/opt/zyk/bin/".
    const auto canonical = std::filesystem::canonical(std::filesystem::path(get_executable_path())).generic_string();
    return canonical.substr(0, canonical.rfind('/') + 1);
}

// Raises for an id without an entry, and the app_data folders raise while no application name is
// set. The text handed to the URL is a plain path without "file:" in front.
url resource_manager::get_known_folder_url(known_folder id)
{
    const auto entry = known_folders.find(id);
    if (entry == known_folders.end()) {
        throw std::bad_function_call();
    }
    return url(entry->second());
}

} // namespace zyk
