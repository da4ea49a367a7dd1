#include <zyk/scene/internal/render/rak_renderer/builders/shaders/glslang_shader_compiler.hpp>

#include <zyk/renderer_common/shader_preprocessor.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <glslang/SPIRV/Logger.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyk {

namespace {

void initialize_glslang_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        glslang::InitializeProcess();
        std::atexit([] { glslang::FinalizeProcess(); });
    });
}

// The folder part of a file name or URL text, without the last "/".
std::string folder_of(const std::string& name)
{
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Resolves includes with a stack of the folders of the files being read:
// a quoted name is looked for beside the file that includes it, then, like
// a name in angle brackets, under the resource manager's "zyk_shaders/"
// folder and its base URLs. Nothing is looked up relative to the process's
// working folder: names are only ever resolved by the resource manager, and
// a file outside its folders and the shader's own (an effect's shader
// naming a file elsewhere on disk) is not read.
class directory_stack_includer : public glslang::TShader::Includer {
public:
    explicit directory_stack_includer(std::string top_file) : m_top_folder(folder_of(top_file)) {}

    IncludeResult* includeLocal(const char* header_name, const char* /*includer_name*/,
        size_t inclusion_depth) override
    {
        // The stack holds the folder of every file being read, the shader
        // itself at the bottom; depth n is asked for by the file at level n.
        m_folders.resize(inclusion_depth);
        const std::string& folder = inclusion_depth <= 1 ? m_top_folder : m_folders.back();
        if (folder.empty()) {
            return nullptr;
        }
        // An absolute folder is a location of its own; a relative one is
        // looked up under the resource manager's base URLs like any name.
        const bool absolute = folder.front() == '/' && folder.find("://") == std::string::npos;
        return read((absolute ? "file://" : "") + folder + "/" + header_name, inclusion_depth);
    }

    IncludeResult* includeSystem(const char* header_name, const char* /*includer_name*/,
        size_t inclusion_depth) override
    {
        m_folders.resize(inclusion_depth);
        if (auto* found = read(std::string("zyk_shaders/") + header_name, inclusion_depth)) {
            return found;
        }
        return read(header_name, inclusion_depth);
    }

    void releaseInclude(IncludeResult* result) override
    {
        if (result != nullptr) {
            delete static_cast<std::string*>(result->userData);
            delete result;
        }
    }

private:
    IncludeResult* read(const std::string& name, size_t inclusion_depth)
    {
        try {
            const auto& resources = resource_manager::instance();
            if (!resources.exists(name)) {
                return nullptr;
            }
            const url found = resources.find(name, true);
            if (!renderer_common::shader_preprocessor::within_shader_folders(found, top_folder_path())) {
                return nullptr;
            }
            const std::string location = found.str();
            std::unique_ptr<std::string> text;
            try {
                // Against the bounds of one shader's includes, all of them
                // together.
                text = std::make_unique<std::string>(
                    renderer_common::shader_preprocessor::read_include_file(found, name, m_read));
            } catch (const std::exception& e) {
                if (m_failure.empty()) {
                    m_failure = e.what();
                }
                return nullptr;
            }
            m_folders.resize(inclusion_depth);
            m_folders.push_back(folder_of(location));
            auto* result = new IncludeResult(location, text->data(), text->size(), text.get());
            text.release();
            return result;
        } catch (const std::exception&) {
            // No resource manager, or the file could not be read: glslang
            // reports the directive as one it could not process.
            return nullptr;
        }
    }

    // The shader's own folder as an absolute path (none for a relative
    // name, which is looked up under the base URLs only).
    [[nodiscard]] std::string top_folder_path() const
    {
        std::string path = m_top_folder.rfind("file:", 0) == 0 ? url(m_top_folder).path() : m_top_folder;
        return !path.empty() && path.front() == '/' ? path : std::string();
    }

public:
    // Why the first include found could not be read (too large, say), or
    // nothing.
    [[nodiscard]] const std::string& failure() const noexcept { return m_failure; }

private:
    std::string m_top_folder;
    std::vector<std::string> m_folders;
    // The bytes of the includes read so far.
    std::size_t m_read = 0;
    std::string m_failure;
};

constexpr auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
constexpr int default_version = 100;

void apply_settings(glslang::TShader& shader, EShLanguage language)
{
    shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, default_version);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
}

} // namespace

glslang_shader_compiler::glslang_shader_compiler() : logged_object("glslang_shader_compiler") {}

void glslang_shader_compiler::compile(std::string& out, const shader_description& description,
    const std::string& text, std::uint32_t stage)
{
    EShLanguage language = EShLangVertex;
    if (stage == 0) {
        language = EShLangVertex;
    } else if (stage == 1) {
        language = EShLangFragment;
    } else {
        throw std::runtime_error("invalid shader type.");
    }
    initialize_glslang_once();

    const TBuiltInResource* limits = GetDefaultResources();
    glslang::TShader shader(language);
    const char* strings[] = {text.c_str()};
    const int lengths[] = {static_cast<int>(text.size())};
    shader.setStringsWithLengths(strings, lengths, 1);
    apply_settings(shader, language);

    directory_stack_includer includer(stage == 0 ? description.vertex_file_name : description.fragment_file_name);
    std::string preprocessed;
    if (!shader.preprocess(limits, default_version, ENoProfile, false, false, messages, &preprocessed, includer)) {
        throw std::runtime_error("Error in shader " + description.name + ":\n"
            + (includer.failure().empty() ? shader.getInfoLog() : includer.failure()));
    }

    glslang::TShader parsed(language);
    const char* parsed_strings[] = {preprocessed.c_str()};
    const int parsed_lengths[] = {static_cast<int>(preprocessed.size())};
    parsed.setStringsWithLengths(parsed_strings, parsed_lengths, 1);
    apply_settings(parsed, language);
    glslang::TShader::ForbidIncluder no_includes;
    if (!parsed.parse(limits, default_version, ENoProfile, false, false, messages, no_includes)) {
        throw std::runtime_error("Error in shader " + description.name + ":\n" + parsed.getInfoLog());
    }

    glslang::TProgram program;
    program.addShader(&parsed);
    if (!program.link(messages)) {
        throw std::runtime_error("Failed to link shader " + description.name + ":\n" + program.getInfoLog());
    }

    std::vector<unsigned int> words;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.generateDebugInfo = false;
    options.stripDebugInfo = false;
    options.disableOptimizer = false;
    options.optimizeSize = false;
    options.disassemble = false;
    options.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(language), words, &logger, &options);
    const std::string log = logger.getAllMessages();
    if (!log.empty()) {
        ZYK_LOG_INFO(get_logger()) << log;
    }

    std::string bytes(words.size() * sizeof(unsigned int), '\0');
    if (!words.empty()) {
        std::memcpy(bytes.data(), words.data(), bytes.size());
    }
    out = std::move(bytes);
}

} // namespace zyk
