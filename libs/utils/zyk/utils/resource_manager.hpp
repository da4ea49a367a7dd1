#pragma once

// The process-wide resource manager: turns resource names ("config.json",
// "flow/model.tflite", "file:///opt/x.bin") into URLs by trying them against
// an ordered list of base URLs, and reads them through the handler of the
// URL's scheme. It also keeps the process identity (home folder, user,
// application and company names) and the known folders derived from it.
// Reached through instance() while the utility manager exists. Resolving and
// reading may run on any thread, also while another adds or removes base
// URLs: the lists are guarded by a lock that resolving shares.

#include <zyk/utils/internal/resources/handlers/url_scheme_handler.hpp>
#include <zyk/utils/internal/resources/resource_io/resource.hpp>
#include <zyk/utils/let_go.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/read_once.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/scoped_singleton.hpp>
#include <zyk/utils/url.hpp>

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zyk {

class no_file_handler;

// Known folder ids of resource_manager::get_known_folder_url. Hosts pass the
// numbers; the program's own code uses the names.
using known_folder = int;

namespace known_folder_id {

inline constexpr known_folder desktop = 0;
inline constexpr known_folder documents = 1;
inline constexpr known_folder temporary = 2;
inline constexpr known_folder local_app_data = 3;
// The application's own data folder.
inline constexpr known_folder app_data = 4;
// A second id of the same folder.
inline constexpr known_folder app_data_alt = 5;
// The running executable's folder.
inline constexpr known_folder executable = 6;

} // namespace known_folder_id

class resource_manager : public logged_object, public scoped_singleton<resource_manager> {
public:
    resource_manager();
    ~resource_manager() override;

    // The process's resource manager. A thread that its host let go (an
    // effect's script run that did not come back: let_go.hpp) is refused
    // with let_go_error, since the host may be taking the manager down.
    [[nodiscard]] static resource_manager& instance()
    {
        throw_if_let_go();
        return scoped_singleton<resource_manager>::instance();
    }

    // Registers the handler of a scheme; only "file" is known. Any other
    // name is logged as a warning and ignored.
    void add_scheme_handler(const std::string& scheme);

    // Appends a search location. "\" becomes "/" in texts that begin with
    // "file:///". A text without a scheme raises std::runtime_error; a URL
    // already in the list is warned about and not added again.
    void add_base_url(const std::string& text);

    // Appends the folder of one effect as a search location, as
    // add_base_url does, and marks it as that effect's own: the scripts of
    // other effects take no modules from it (zyk::js::register_js_require).
    // A location that was known already stays as it was.
    void add_effect_base_url(const std::string& text);

    // Removes every search location equal to the text (not rewritten).
    void remove_base_url(const std::string& text);

    // Whether the search location is an effect's folder (add_effect_base_url).
    [[nodiscard]] bool is_effect_base_url(const url& base) const;

    // The search locations in search order, as they are now (a copy: the
    // list may change on another thread).
    [[nodiscard]] std::vector<url> get_base_urls() const;

    // The URL tried for a name under one base URL: a name with a scheme is
    // its own candidate; otherwise it is joined to the base. "\" in the
    // name becomes "/"; the path is normalised.
    [[nodiscard]] static url make_candidate_url(const url& base, const std::string& name);

    // Tries the base URLs in order and returns the handler that holds the
    // name, writing its URL into `out`. A relative name whose path leaves an
    // effect's folder (by "..") is not looked for in that folder. Every
    // failure logs an error record; it raises std::runtime_error when
    // `required`, and otherwise returns a handler for which nothing exists.
    url_scheme_handler& resolve(const std::string& name, url& out, bool required) const;

    // The resolved URL; empty when the name is missing and not required.
    [[nodiscard]] url find(const std::string& name, bool required) const;
    [[nodiscard]] bool exists(const std::string& name) const;

    // A resource, not yet opened; null when missing and not required. A
    // file in an effect's folder is opened beneath that folder
    // (regular_file.hpp): no link or ".." leads its open out of it.
    [[nodiscard]] std::shared_ptr<resource> get_resource(const std::string& name, bool required) const;

    // The effect folder (add_effect_base_url) whose path holds `path`
    // (normalised, compared as text), without its last "/"; empty when no
    // effect's folder holds it.
    [[nodiscard]] std::string effect_folder_of(const std::string& path) const;
    // A local file by its path (a "file:" URL or a path) through the door:
    // beneath the effect folder that holds it, else (or while there is no
    // resource manager) as a user's path.
    [[nodiscard]] static regular_file open_file(const std::string& path);
    // The content. Only a regular file is read (a FIFO, a device or a
    // socket is refused without waiting for it), and on a thread with a
    // load budget (load_budget.hpp) its size is asked for first.
    [[nodiscard]] std::vector<std::uint8_t> read_binary(const std::string& name) const;
    // What `make` makes of the content as read_binary reads it (a call
    // that takes the bytes, std::vector<std::uint8_t>, and returns a
    // std::shared_ptr<T>), unless a load for the calling thread's load
    // account made a T of the same file, under this name or another, read
    // the same way (`how`), and anything holds it: then that, not read
    // again (read_once.hpp).
    template<typename T, typename Make>
    [[nodiscard]] std::shared_ptr<const T> read_once(const std::string& name, const std::string& how, Make&& make) const
    {
        const auto found = get_resource(name, true);
        std::shared_ptr<const T> made;
        found->read_with([&](const regular_file& file) {
            made = zyk::read_once<T>(file.identity(), how, [&] { return make(read_opened(*found, file)); });
        });
        return made;
    }
    // A file's bytes that several assets may hold (a font, a cube map):
    // counted among what they hold with one of them at a time.
    struct shared_bytes {
        std::vector<std::uint8_t> bytes;
        held_once held;
    };
    // The content, read once for the assets that hold it (read_once).
    [[nodiscard]] std::shared_ptr<const shared_bytes> read_shared(const std::string& name) const;
    // The content byte for byte, as read_binary reads it; the copy it makes
    // of the bytes is asked of the load budget beside them.
    [[nodiscard]] std::string read_text(const std::string& name) const;
    // The text of the bytes read from the file `name`, as read_text makes it.
    [[nodiscard]] static std::string text_of(const std::vector<std::uint8_t>& bytes, const std::string& name);
    // The content as read_text makes it, read once for the assets that hold
    // it (read_once): a shader's source.
    [[nodiscard]] std::shared_ptr<const std::string> read_shared_text(const std::string& name) const;
    // The content, or the default text when the name is missing.
    [[nodiscard]] std::string read_text_or(const std::string& name, const std::string& default_text) const;

    // Process identity. _home and _user are taken from the environment
    // ("USERPROFILE", else "HOME") each time a resource manager is built.
    static std::string _home;
    static std::string _user;

    static void set_appname(const std::string& name);
    static void set_company_name(const std::string& name);
    // "<company>/<application>", or the application name alone when no
    // company is set; raises std::runtime_error while no application name
    // is set.
    [[nodiscard]] static std::string get_appname();
    [[nodiscard]] static std::string get_temp_directory();
    [[nodiscard]] static std::string get_executable_path();
    // Canonical, ending in "/".
    [[nodiscard]] static std::string get_executable_folder();
    // The folder text of a known folder id as a URL without a scheme;
    // an unknown id raises std::bad_function_call.
    [[nodiscard]] static url get_known_folder_url(known_folder id);

private:
    // The bytes of `file`, which `found` opened (read_binary).
    [[nodiscard]] static std::vector<std::uint8_t> read_opened(const resource& found, const regular_file& file);
    void set_up_identity();
    // add_base_url under the lock held for writing; whether the URL was new.
    bool add_base_url_locked(const std::string& text);

    std::unique_ptr<no_file_handler> m_default_handler;
    // Guards the handlers and both lists of URLs; resolving holds it shared.
    mutable std::shared_mutex m_mutex;
    std::vector<std::unique_ptr<url_scheme_handler>> m_handlers;
    std::vector<url> m_base_urls;
    // The search locations that are effects' folders.
    std::vector<url> m_effect_urls;
};

} // namespace zyk
