#pragma once

// What glslang says of the texts the renderer makes: GLSL ES 1.00 (WebGL 1)
// compiled and linked by its front end, and the look of a SPIR-V binary.

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace zyk::testing {

inline constexpr std::uint32_t spirv_magic = 0x07230203;

// glslang's front end for GLSL ES 1.00, both stages linked together.
inline std::string es100_errors(const std::string& vertex, const std::string& fragment)
{
    static const bool initialised = glslang::InitializeProcess();
    (void)initialised;
    glslang::TShader vs(EShLangVertex);
    glslang::TShader fs(EShLangFragment);
    const char* v = vertex.c_str();
    const char* f = fragment.c_str();
    vs.setStrings(&v, 1);
    fs.setStrings(&f, 1);
    std::string errors;
    if (!vs.parse(GetDefaultResources(), 100, EEsProfile, false, false, EShMsgDefault)) {
        errors += vs.getInfoLog();
    }
    if (!fs.parse(GetDefaultResources(), 100, EEsProfile, false, false, EShMsgDefault)) {
        errors += fs.getInfoLog();
    }
    if (!errors.empty()) {
        return errors;
    }
    glslang::TProgram program;
    program.addShader(&vs);
    program.addShader(&fs);
    if (!program.link(EShMsgDefault)) {
        return program.getInfoLog();
    }
    return {};
}

inline bool is_spirv(const std::string& binary)
{
    std::uint32_t first = 0;
    if (binary.size() < 20 || binary.size() % 4 != 0) {
        return false;
    }
    std::memcpy(&first, binary.data(), 4);
    return first == spirv_magic;
}

} // namespace zyk::testing
