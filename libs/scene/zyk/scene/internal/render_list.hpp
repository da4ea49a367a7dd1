#pragma once

#include <zyk/scene/interfaces/render_list.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zyk {

class render_list : public interfaces::render_list {
public:
    struct task {
        // Absent: every sub-geometry is drawn; present: only those named.
        std::optional<std::vector<std::string>> sub_geometries;
        std::shared_ptr<interfaces::render_target> render_target;
        std::shared_ptr<interfaces::layer> layer;
    };

    explicit render_list(std::string name);

    void set_name(const std::string& name) override;
    [[nodiscard]] std::string get_name() const override;
    std::int32_t add_task(const std::shared_ptr<interfaces::layer>& layer,
        const std::shared_ptr<interfaces::render_target>& target,
        const std::optional<std::vector<std::string>>& sub_geometries) override;
    [[nodiscard]] std::shared_ptr<interfaces::layer> get_task_layer(std::int32_t index) const override;
    [[nodiscard]] std::shared_ptr<interfaces::render_target> get_task_target(std::int32_t index) const override;
    void clear() override;

    [[nodiscard]] const std::vector<task>& get_tasks() const noexcept { return m_tasks; }
    // The bytes of what scripts can make it keep: its name and tasks with
    // their sub-geometry names.
    [[nodiscard]] std::size_t held_bytes() const noexcept { return m_name.size() + m_task_bytes; }

private:
    std::vector<task> m_tasks;
    std::string m_name;
    std::size_t m_task_bytes = 0;
};

} // namespace zyk
