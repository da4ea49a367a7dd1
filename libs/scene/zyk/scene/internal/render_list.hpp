#pragma once

#include <zyk/scene/interfaces/render_list.hpp>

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

private:
    std::vector<task> m_tasks;
    std::string m_name;
};

} // namespace zyk
