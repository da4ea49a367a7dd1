#pragma once

#include <zyk/scene/interfaces/parameter.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace zyk {

// A named shader value with a type tag beside a tagged union. Only the
// integer and real getters check the tag (a logic error); every getter checks
// the union ("Bad variant cast").
class parameter : public interfaces::parameter {
public:
    // The codes are shared with parameter blocks and uniform layouts.
    enum class type : std::uint32_t {
        none = 0,
        integer = 1,
        real = 2,
        string = 3,
        vec3 = 4,
        vec4 = 5,
        mat2x4 = 6,
        mat3x4 = 7,
        mat4x4 = 8,
    };

    explicit parameter(std::string name);

    [[nodiscard]] std::string get_name() const override;
    void set_integer(std::int32_t value) override;
    [[nodiscard]] std::int32_t get_integer() const override;
    void set_real(float value) override;
    [[nodiscard]] float get_real() const override;
    void set_string(const std::string& value) override;
    [[nodiscard]] std::string get_string() const override;
    void set_vector3(const interfaces::vec3& value) override;
    [[nodiscard]] interfaces::vec3 get_vector3() const override;
    void set_vector4(const interfaces::vec4& value) override;
    [[nodiscard]] interfaces::vec4 get_vector4() const override;
    void set_mat2x4(const interfaces::mat2x4& value) override;
    [[nodiscard]] interfaces::mat2x4 get_mat2x4() const override;
    void set_mat3x4(const interfaces::mat3x4& value) override;
    [[nodiscard]] interfaces::mat3x4 get_mat3x4() const override;
    void set_mat4x4(const interfaces::mat4x4& value) override;
    [[nodiscard]] interfaces::mat4x4 get_mat4x4() const override;

    [[nodiscard]] type get_type() const noexcept { return m_type; }
    // The bytes of what scripts can make it keep: its name and a string
    // value.
    [[nodiscard]] std::size_t held_bytes() const noexcept;

private:
    using value_type = std::variant<std::int32_t, float, std::string, interfaces::vec3, interfaces::vec4,
        interfaces::mat2x4, interfaces::mat3x4, interfaces::mat4x4>;

    template<typename T>
    void store(type tag, const T& value);
    template<typename T>
    [[nodiscard]] const T& held() const;

    std::string m_name;
    type m_type = type::none;
    value_type m_value{std::int32_t{0}};
};

} // namespace zyk
