#pragma once

#include <zyk/scene/interfaces/types.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zyk::interfaces {

// A named shader value of one of eight types; the type is the one of the
// setter used last and the getters check it.
class parameter {
public:
    static std::shared_ptr<parameter> create(const std::string& name);

    virtual ~parameter() = default;

    [[nodiscard]] virtual std::string get_name() const = 0;
    virtual void set_integer(std::int32_t value) = 0;
    [[nodiscard]] virtual std::int32_t get_integer() const = 0;
    virtual void set_real(float value) = 0;
    [[nodiscard]] virtual float get_real() const = 0;
    virtual void set_string(const std::string& value) = 0;
    [[nodiscard]] virtual std::string get_string() const = 0;
    virtual void set_vector3(const vec3& value) = 0;
    [[nodiscard]] virtual vec3 get_vector3() const = 0;
    virtual void set_vector4(const vec4& value) = 0;
    [[nodiscard]] virtual vec4 get_vector4() const = 0;
    virtual void set_mat2x4(const mat2x4& value) = 0;
    [[nodiscard]] virtual mat2x4 get_mat2x4() const = 0;
    virtual void set_mat3x4(const mat3x4& value) = 0;
    [[nodiscard]] virtual mat3x4 get_mat3x4() const = 0;
    virtual void set_mat4x4(const mat4x4& value) = 0;
    [[nodiscard]] virtual mat4x4 get_mat4x4() const = 0;
};

} // namespace zyk::interfaces
