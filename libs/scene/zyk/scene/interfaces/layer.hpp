#pragma once

#include <memory>
#include <string>

namespace zyk::interfaces {

// A named set of entities that a render task draws. Membership changes
// through the entity's add_into_layer and remove_from_layer.
class layer {
public:
    static std::shared_ptr<layer> create(const std::string& name);

    virtual ~layer() = default;

    virtual void set_name(const std::string& name) = 0;
    [[nodiscard]] virtual std::string get_name() const = 0;
    virtual void set_active(bool active) = 0;
    [[nodiscard]] virtual bool is_active() const = 0;
    virtual void enable_morphing(bool enable) = 0;
    [[nodiscard]] virtual bool is_morphing_enabled() const = 0;
};

} // namespace zyk::interfaces
