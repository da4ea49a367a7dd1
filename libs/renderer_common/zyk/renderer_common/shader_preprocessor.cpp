/*
 * Builds the GLSL text handed to a compiler: header lines first, then the source with its include
 * files spliced in. preprocess calls resolve_includes, which finds each directive and has
 * load_include read the file; load_include runs preprocess on the contents, so nested includes are
 * expanded depth first before they are inserted. The recursion shares two thread-local values, the
 * chain of open files and the count of bytes read, and changes the process-wide list of base URLs.
 * Scoped objects undo all three, also when an exception passes through.
 */
#include <zyk/renderer_common/shader_preprocessor.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zyk::renderer_common::shader_preprocessor {

namespace {

namespace fs = std::filesystem;

const std::string include_keyword = "#include";

// Include files nested deeper than this are refused even without a cycle
// (for example through ever longer relative names of the same file).
constexpr std::size_t max_include_depth = 32;

// A null result tells preprocess to write no "#version" line at all.
const char* version_text(shader_version version)
{
    switch (version) {
    case shader_version::glsl_es_100: return "100";
    case shader_version::glsl_es_300: return "300 es";
    case shader_version::glsl_400_core: return "400 core";
    case shader_version::glsl_410_core: return "410 core";
    case shader_version::glsl_420_core: return "420 core";
    case shader_version::glsl_450: return "450";
    case shader_version::no_version: return nullptr;
    }
    // Reached by a number cast to the enumeration without being one of its values, since each
    // enumerator returns above.
    ZYK_THROW(std::invalid_argument, "Unexpected shader version value: " << static_cast<int>(version));
}

// Adds base URLs to the resource manager and later removes exactly the ones
// it added: a URL that was known before stays known, and the additions made
// before a failing one are undone as well.
class scoped_base_urls {
public:
    scoped_base_urls() = default;
    scoped_base_urls(const scoped_base_urls&) = delete;
    scoped_base_urls& operator=(const scoped_base_urls&) = delete;
    ~scoped_base_urls() { restore(); }

    // The object is already constructed when this runs, so a throw halfway still reaches the
    // destructor, which removes the URLs recorded so far.
    void add(const std::vector<std::string>& texts)
    {
        // Nothing to add needs no resource manager: texts without includes
        // are preprocessed without one.
        if (texts.empty()) {
            return;
        }
        auto& resources = resource_manager::instance();
        for (const auto& text : texts) {
            const auto before = resources.get_base_urls().size();
            resources.add_base_url(text);
            // A grown list means the URL was new. It is recorded as the manager stores it, not as
            // `text` spells it, so that removal names the same entry. If the list had 2 entries
            // and still has 2, nothing is recorded and restore leaves them alone.
            if (resources.get_base_urls().size() > before) {
                m_added.push_back(resources.get_base_urls().back().str());
            }
        }
    }

    void restore()
    {
        if (m_added.empty()) {
            return;
        }
        auto& resources = resource_manager::instance();
        for (auto it = m_added.rbegin(); it != m_added.rend(); ++it) {
            resources.remove_base_url(*it);
        }
        // load_include restores early and the destructor restores again; the emptied list makes
        // that second call do nothing.
        m_added.clear();
    }

private:
    std::vector<std::string> m_added;
};

// The include files being expanded on this thread, outermost first.
thread_local std::vector<std::string> include_chain;

class include_chain_entry {
public:
    // The key is the resolved URL, so two relative names that resolve to the same URL count as one
    // file. Both refusals come before the push: a constructor that throws gets no destructor call,
    // so each pop matches a push.
    include_chain_entry(const std::string& name, const url& resolved)
    {
        const std::string key = resolved.str();
        if (std::find(include_chain.begin(), include_chain.end(), key) != include_chain.end()) {
            ZYK_THROW(std::runtime_error, "Recursive include of \"" << name << "\" (" << key << ")");
        }
        // With 32 files open the next one is refused, so the 33rd level is the first to fail.
        if (include_chain.size() >= max_include_depth) {
            ZYK_THROW(std::runtime_error,
                      "Include nesting deeper than " << max_include_depth << " files at \"" << name << "\" (" << key
                                                     << ")");
        }
        include_chain.push_back(key);
    }
    ~include_chain_entry() { include_chain.pop_back(); }

    include_chain_entry(const include_chain_entry&) = delete;
    include_chain_entry& operator=(const include_chain_entry&) = delete;
};

// The bytes of the includes read for the outermost shader being expanded on
// this thread, which all its includes, nested or not, count against.
class includes_read {
public:
    // The first object on a thread publishes its own counter; those made by nested
    // resolve_includes calls find the pointer set and leave it alone.
    includes_read() : m_outermost(t_current == nullptr)
    {
        if (m_outermost) {
            t_current = &m_bytes;
        }
    }
    ~includes_read()
    {
        // A nested object must not clear the pointer, or the outer shader's remaining includes
        // would have no counter.
        if (m_outermost) {
            t_current = nullptr;
        }
    }
    includes_read(const includes_read&) = delete;
    includes_read& operator=(const includes_read&) = delete;

    // Needs an includes_read alive on this thread, as the pointer is followed unchecked;
    // resolve_includes holds one around its calls of load_include.
    [[nodiscard]] static std::size_t& bytes() { return *t_current; }

private:
    static thread_local std::size_t* t_current;
    std::size_t m_bytes = 0;
    bool m_outermost;
};

thread_local std::size_t* includes_read::t_current = nullptr;

// Rounds up, so a size one byte past a limit of N MB is reported as N + 1 MB and not as the limit
// itself.
std::size_t megabytes(std::size_t bytes)
{
    return (bytes + memory_bounds::megabyte - 1) / memory_bounds::megabyte;
}

// The folder that quoted includes of the current file are resolved beside.
fs::path includer_folder(const std::string& current_file)
{
    std::string p = current_file;
    if (const auto at = p.find("file://"); at != std::string::npos) {
        if (at != 0) {
            ZYK_THROW(std::runtime_error, "Invalid file name was passed " << current_file);
        }
        p.erase(0, 7);
    }
    const fs::path path(p);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A path that does not exist has the type not_found, not none, and so passes. With the two
    // tolerated errors is_directory is false, and the parent folder is returned.
    if (status.type() == fs::file_type::none && ec != std::errc::filename_too_long &&
        ec != std::errc::invalid_argument) {
        throw fs::filesystem_error("status", path, ec);
    }
    return fs::is_directory(status) ? path : path.parent_path();
}

// Whether `file` lies below `folder` (both canonical).
bool is_below(const fs::path& file, const fs::path& folder)
{
    // Compares whole path components, so "/fx/ab/x" is not below "/fx/a", as a comparison of
    // characters would have it. The second condition asks for at least one more component: a
    // folder is not below itself.
    const auto [f, p] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return f == folder.end() && p != file.end();
}

// "dir/name.ext" -> "dir/name.glsles1.ext"
std::string glsles1_variant(const std::string& file)
{
    // Splits off the last extension alone: "a.b.glsl" gives "a.b.glsles1.glsl".
    const fs::path path(file);
    const auto name = path.stem().string() + ".glsles1" + path.extension().string();
    return (path.parent_path() / name).generic_string();
}

} // namespace

std::string preprocess(const char* source, const preprocessor_args& args)
{
    ZYK_ASSERT(args.shader_syntax == shader_syntax_type::glsl);
    const char* version = version_text(args.target_version);

    // `source` must not be null, and the text ends at its first zero byte.
    const std::string_view text(source);
    std::string output;
    output.reserve(text.size() + 128);
    if (version != nullptr) {
        output.append("#version ").append(version).append("\n");
    }
    for (const auto& extension : args.extensions) {
        output.append("\n#extension ").append(extension).append("\n");
    }
    for (const auto& define : args.defines) {
        output.append("\n#define ").append(define).append("\n");
    }
    // Comes after the header because GLSL wants "#version" before everything else and extensions
    // ahead of the code that uses them.
    output.append(resolve_includes(std::string(text), args));

    if (args.reserved_flag) {
        ZYK_THROW(std::logic_error, "Unimplemented");
    }
    return output;
}

std::string resolve_includes(std::string text, const preprocessor_args& args)
{
    if (!args.process_includes) {
        return text;
    }
    const includes_read shader_includes;
    scoped_base_urls dirs;
    dirs.add(args.include_dirs);

    for (auto d = find_include(text, 0); !d.name.empty();) {
        // A fresh copy for each directive: load_include changes its arguments, and the next
        // directive of this text must not see that.
        preprocessor_args c = args;
        if (d.quoted) {
            const auto folder = includer_folder(c.current_file);
            // Makes the folder of the included file the place its own quoted includes start from:
            // "/fx" and "lib/a.glsl" give "/fx/lib". An angle-bracket include leaves current_file
            // as it is.
            c.current_file = (folder / fs::path(d.name).parent_path()).generic_string();
            // Lets load_include find the file beside its includer; load_include takes this entry
            // off again before it expands the contents.
            c.include_dirs.push_back("file://" + folder.generic_string());
        }
        const std::string contents = load_include(d.name, c, d.quoted);
        text.replace(d.position, d.end - d.position, contents);
        // The inserted contents were expanded while they were loaded.
        d = find_include(text, d.position + contents.size());
    }
    return text;
}

// Matches plain text without parsing GLSL, so a complete directive inside a comment or a disabled
// branch is returned too.
include_directive find_include(const std::string& text, std::uint64_t start)
{
    // A mention of the keyword without a file name on its line (in a
    // comment, say) is no directive: it stays as it is and the search goes
    // on, so later directives are still found.
    for (auto position = text.find(include_keyword, start); position != std::string::npos;
         position = text.find(include_keyword, position + include_keyword.size())) {
        const auto after = position + include_keyword.size();
        auto line_end = text.find('\n', after);
        if (line_end == std::string::npos) {
            line_end = text.size();
        }
        const auto open = text.find_first_of("\"<", after);
        // The search above runs over the rest of the text, so a delimiter found on a later line
        // has to be rejected here; the closing one is checked the same way.
        if (open == std::string::npos || open >= line_end) {
            continue;
        }
        const bool quoted = text[open] == '"';
        const auto close = text.find(quoted ? '"' : '>', open + 1);
        // An empty name has to be skipped, since it is the sign for "no directive" and would end
        // the loop in resolve_includes early.
        if (close == std::string::npos || close >= line_end || close == open + 1) {
            continue;
        }
        // For `#include "a.glsl"` at index 0 the quotes are at 9 and 16, which gives position 0,
        // end 17 and the name a.glsl.
        return {position, close + 1, text.substr(open + 1, close - open - 1), quoted};
    }
    return {};
}

std::string load_include(const std::string& name, preprocessor_args& args, bool quoted)
{
    auto& resources = resource_manager::instance();
    std::string file = quoted ? name : "zyk_shaders/" + name;

    scoped_base_urls dirs;
    // Added before the lookups below, so that the variant, the file and the folder check all see
    // the same base URLs.
    dirs.add(args.include_dirs);

    if (args.target_version == shader_version::glsl_es_100) {
        const auto variant = glsles1_variant(file);
        if (resources.exists(variant)) {
            file = variant;
        }
    }
    url resolved;
    (void)resources.resolve(file, resolved, true);
    // Has to run before dirs.restore(), because the check reads the manager's base URLs and the
    // includer's folder may be there just for this call.
    if (!within_shader_folders(resolved)) {
        ZYK_THROW(std::runtime_error, "Include file \"" << name << "\" is not inside the effect or resource folders.");
    }
    // Lives until the function returns and so spans the nested preprocess call; that is how an
    // include of this file further down is noticed.
    const include_chain_entry entry(file, resolved);
    const std::string contents = read_include_file(resolved, name, includes_read::bytes());
    // The nested call adds the folders it needs itself, without the includer's folder dropped
    // below.
    dirs.restore();

    if (quoted) {
        args.include_dirs.pop_back();
    }
    return preprocess(contents.c_str(), args);
}

std::string read_include_file(const url& resolved, const std::string& name, std::size_t& read)
{
    if (resolved.scheme() != "file") {
        ZYK_THROW(std::runtime_error, "Include file \"" << name << "\" is no local file: " << resolved.str());
    }
    // Refused by its size before it is read: past the bound of a shader
    // file, past what the shader's includes may take together, or past
    // what the loading thread's budget leaves room for.
    const regular_file file = resource_manager::open_file(resolved.path());
    const auto bytes = file.read_all([&](std::size_t size) {
        if (size > memory_bounds::shader_file_bytes) {
            ZYK_THROW(std::runtime_error, "Include file \"" << name << "\" (" << resolved.path() << ") is "
                                                            << megabytes(size) << " MB, past the "
                                                            << megabytes(memory_bounds::shader_file_bytes)
                                                            << " MB a shader file may take");
        }
        // Subtracts instead of adding read + size, which could overflow, and the min keeps the
        // difference from wrapping below zero. With a limit of 100 and 70 read, a file of 30
        // passes and one of 31 is refused.
        if (size > memory_bounds::shader_includes_bytes - std::min(read, memory_bounds::shader_includes_bytes)) {
            ZYK_THROW(std::runtime_error, "Include file \"" << name << "\" (" << resolved.path()
                                                            << ") would bring the shader's includes to "
                                                            << megabytes(read + size) << " MB, past the "
                                                            << megabytes(memory_bounds::shader_includes_bytes)
                                                            << " MB a shader's includes may take together");
        }
        load_budget::check_file(size, "the shader file " + resolved.path());
    });
    // Counted after a successful read, so a refused file leaves the total unchanged.
    read += bytes.size();
    return std::string(bytes.begin(), bytes.end());
}

bool within_shader_folders(const url& location, const std::string& also_inside)
{
    if (location.scheme() != "file") {
        return false;
    }
    std::error_code error;
    // canonical follows links and needs the file to exist, so a link is judged by its target and a
    // missing file is outside.
    const fs::path file = fs::canonical(fs::path(location.path()), error);
    if (error) {
        return false;
    }
    const auto holds = [&](const std::string& folder_path) {
        std::error_code e;
        const fs::path folder = fs::canonical(fs::path(folder_path), e);
        // The root is left out because every absolute path lies below it; a folder that cannot be
        // resolved holds nothing.
        return !e && folder != folder.root_path() && is_below(file, folder);
    };
    if (!also_inside.empty() && holds(also_inside)) {
        return true;
    }
    const auto& bases = resource_manager::instance().get_base_urls();
    return std::any_of(bases.begin(), bases.end(),
        [&](const url& base) { return base.scheme() == "file" && !base.path().empty() && holds(base.path()); });
}

} // namespace zyk::renderer_common::shader_preprocessor
