#pragma once

#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/layer.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zyk {

// A layer owns its entities, in order of addition, each at most once. The
// two flags are only stored; the renderer reads them.
class layer : public interfaces::layer {
public:
    explicit layer(std::string name);

    void set_name(const std::string& name) override;
    [[nodiscard]] std::string get_name() const override;
    void set_active(bool active) override;
    [[nodiscard]] bool is_active() const override;
    void enable_morphing(bool enable) override;
    [[nodiscard]] bool is_morphing_enabled() const override;

    // The bytes of what scripts can make it keep: its name.
    [[nodiscard]] std::size_t held_bytes() const noexcept { return m_name.size(); }

    void add_entity(const std::shared_ptr<interfaces::entity>& entity);
    void remove_entity(const std::shared_ptr<interfaces::entity>& entity);
    [[nodiscard]] std::vector<std::shared_ptr<interfaces::entity>> get_entities() const { return m_entities; }

private:
    std::vector<std::shared_ptr<interfaces::entity>> m_entities;
    std::string m_name;
    bool m_active = true;
    bool m_morphing_enabled = false;
};

} // namespace zyk
