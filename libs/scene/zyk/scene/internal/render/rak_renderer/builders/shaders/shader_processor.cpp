/*
 * Produces the final text of a shader stage by joining the installed generator's header with the
 * preprocessed source, and refuses a text whose macros would expand past a size bound. The SPIR-V
 * variant runs the same steps into a local string and passes that to its compiler, so a refused
 * text is never compiled. A header generator must be installed before the first call to process.
 */
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_processor.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_compiler.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_header_generator.hpp>
#include <zyk/renderer_common/shader_expansion.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <string_view>

namespace zyk {

// Defined here, where the header generator's type is complete: the unique_ptr member needs the
// full type to delete it.
shader_processor::shader_processor() = default;
shader_processor::~shader_processor() = default;

void shader_processor::set_header_generator(std::unique_ptr<shader_header_generator> generator)
{
    m_header_generator = std::move(generator);
}

void shader_processor::process(std::string& out, const shader_description& description, const std::string& source,
    std::uint32_t /*stage*/, const renderer_common::preprocessor_args& args)
{
    ZYK_ASSERT_MSG(m_header_generator != nullptr, "header generator was not set.");
    std::string header;
    m_header_generator->generate_header(header, description, source);
    const std::string body = renderer_common::shader_preprocessor::preprocess(source.c_str(), args);
    // The header goes first because it carries the version line, which GLSL wants ahead of any
    // declaration.
    out = header + body;
    // What the compiler makes of the text, its macros expanded, is held to
    // the bound of a shader's text before it sees it: macros that double
    // one another would take its whole memory.
    constexpr std::size_t bound = memory_bounds::shader_file_bytes;
    if (renderer_common::expanded_bytes_within(out, bound) > bound) {
        const std::string_view file = args.current_file;
        const std::string_view shown = file.empty() ? std::string_view(description.name)
            : file.starts_with("file://")           ? file.substr(7)
                                                    : file;
        ZYK_THROW(std::runtime_error, "Shader file \"" << shown
                                                       << "\" would expand to more than " << bound / memory_bounds::megabyte
                                                       << " MB with its includes and macros, past the "
                                                       << bound / memory_bounds::megabyte << " MB a shader file may take");
    }
}

spirv_shader_processor::spirv_shader_processor(std::unique_ptr<shader_compiler> compiler)
    : m_compiler(std::move(compiler))
{
}

spirv_shader_processor::~spirv_shader_processor() = default;

void spirv_shader_processor::process(std::string& out, const shader_description& description,
    const std::string& source, std::uint32_t stage, const renderer_common::preprocessor_args& args)
{
    std::string text;
    shader_processor::process(text, description, source, stage, args);
    m_compiler->compile(out, description, text, stage);
}

} // namespace zyk
