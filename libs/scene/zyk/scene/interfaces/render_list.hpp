#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zyk::interfaces {

class layer;
class render_target;

// An ordered list of render tasks: each draws one layer into one render
// target, optionally only some sub-geometries of its meshes.
class render_list {
public:
    static std::shared_ptr<render_list> create(const std::string& name);

    virtual ~render_list() = default;

    virtual void set_name(const std::string& name) = 0;
    [[nodiscard]] virtual std::string get_name() const = 0;
    // Returns the new task's index.
    virtual std::int32_t add_task(const std::shared_ptr<layer>& layer, const std::shared_ptr<render_target>& target,
        const std::optional<std::vector<std::string>>& sub_geometries) = 0;
    [[nodiscard]] virtual std::shared_ptr<layer> get_task_layer(std::int32_t index) const = 0;
    [[nodiscard]] virtual std::shared_ptr<render_target> get_task_target(std::int32_t index) const = 0;
    virtual void clear() = 0;
};

} // namespace zyk::interfaces
