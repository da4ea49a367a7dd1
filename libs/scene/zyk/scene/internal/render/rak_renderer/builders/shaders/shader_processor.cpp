#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_processor.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_compiler.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_header_generator.hpp>
#include <zyk/utils/error.hpp>

namespace zyk {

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
    out = header + body;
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
