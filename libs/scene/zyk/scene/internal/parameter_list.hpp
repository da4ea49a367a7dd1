#pragma once

#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/internal/types.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk {

class gpu_asset_builder;

// An ordered list of parameters that reaches the shaders as one uniform
// block. Materials keep their parameters in one; the scene keeps named ones.
class parameter_list {
public:
    explicit parameter_list(gpu_asset_builder* builder = nullptr) : m_builder(builder) {}

    // A null parameter is refused (std::invalid_argument): the block is
    // built from every entry. Before the build, the builder expects it (the
    // programs built meanwhile declare it).
    void add(const std::shared_ptr<interfaces::parameter>& parameter);
    [[nodiscard]] std::vector<std::shared_ptr<interfaces::parameter>> get_parameters() const { return m_parameters; }
    // The first parameter of the name, or null.
    [[nodiscard]] std::shared_ptr<interfaces::parameter> find(const std::string& name) const;
    // Removes every entry holding this very object; the rest keep their order.
    void remove(const std::shared_ptr<interfaces::parameter>& parameter);

    // Describes the block ("material parameters_block", one member per
    // parameter in order) to the asset builder and keeps the returned id.
    void build();
    [[nodiscard]] std::uint32_t get_id() const noexcept { return m_id; }
    // How many parameters the block was built with (0 before build): those
    // added later do not reach it.
    [[nodiscard]] std::size_t get_block_size() const noexcept { return m_block_size; }

private:
    std::vector<std::shared_ptr<interfaces::parameter>> m_parameters;
    std::uint32_t m_id = invalid_id;
    std::size_t m_block_size = 0;
    gpu_asset_builder* m_builder;
    // The parameters the builder was told to expect and that are not in a
    // registered block yet.
    std::size_t m_expected = 0;
};

} // namespace zyk
