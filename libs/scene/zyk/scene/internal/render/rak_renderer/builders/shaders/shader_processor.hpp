#pragma once

#include <zyk/renderer_common/shader_preprocessor.hpp>
#include <zyk/scene/internal/types.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zyk {

class shader_compiler;
class shader_header_generator;

// Joins the header of the back end and an effect's shader source into the
// text of one stage.
class shader_processor {
public:
    shader_processor();
    virtual ~shader_processor();

    shader_processor(const shader_processor&) = delete;
    shader_processor& operator=(const shader_processor&) = delete;

    // The header followed by the source preprocessed with `args` (its own
    // version line, extensions, defines and expanded includes). Stage 0 is
    // the vertex stage, 1 the fragment stage. Without a header generator
    // raises std::logic_error "header generator was not set."; a text that
    // would expand past memory_bounds::shader_file_bytes (its macros
    // counted, not expanded: shader_expansion.hpp) raises
    // std::runtime_error naming its file, before any compiler sees it.
    virtual void process(std::string& out, const shader_description& description, const std::string& source,
        std::uint32_t stage, const renderer_common::preprocessor_args& args);

    // Takes ownership; a generator installed before is deleted.
    void set_header_generator(std::unique_ptr<shader_header_generator> generator);

private:
    std::unique_ptr<shader_header_generator> m_header_generator;
};

// The same text, compiled to SPIR-V: `process` gives the binary's bytes.
class spirv_shader_processor : public shader_processor {
public:
    explicit spirv_shader_processor(std::unique_ptr<shader_compiler> compiler);
    ~spirv_shader_processor() override;

    void process(std::string& out, const shader_description& description, const std::string& source,
        std::uint32_t stage, const renderer_common::preprocessor_args& args) override;

private:
    std::unique_ptr<shader_compiler> m_compiler;
};

} // namespace zyk
