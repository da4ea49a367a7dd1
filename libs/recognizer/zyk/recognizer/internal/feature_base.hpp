#pragma once

#include <zyk/recognizer/interfaces/feature.hpp>
#include <zyk/recognizer/internal/feature_rule.hpp>
#include <zyk/types/identified_class.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zyk::features {

// What every feature shares: its identifier, display name and thread flag,
// cleaning by `reset` and processing by `process_impl`.
class i_feature_base : public interfaces::feature, public logged_object {
public:
    i_feature_base(const char* name, std::uint64_t class_id)
        : logged_object(name)
        , m_class_id(class_id)
        , m_name(name)
    {
    }

    [[nodiscard]] std::uint64_t get_id() const final { return m_class_id; }
    [[nodiscard]] std::string get_name() const final { return m_name; }
    [[nodiscard]] bool runs_on_processing_thread() const final { return m_runs_on_processing_thread; }

    void clean() final
    {
        ZYK_LOG(get_logger(), severity_level::info) << "clean()";
        reset();
    }

    void process(const std::shared_ptr<zyk::frame_data>& frame) final { process_impl(*frame); }

    // One frame's work: reads the dependencies' events, adds its own.
    virtual void process_impl(zyk::frame_data& frame) = 0;
    // Drops temporal state.
    virtual void reset() {}

protected:
    void set_runs_on_processing_thread(bool on) noexcept { m_runs_on_processing_thread = on; }
    // For classes that stand for another class under an identifier of their own.
    void set_class_id(std::uint64_t class_id) noexcept { m_class_id = class_id; }

private:
    std::uint64_t m_class_id;
    const char* m_name;
    bool m_runs_on_processing_thread = false;
};

// The class identifier of feature class X.
template<typename X>
[[nodiscard]] std::uint64_t class_id_of() noexcept
{
    return identified_class<std::uint64_t, X>::id;
}

// The base of feature class X: supplies X's class identifier. `Interface`
// is i_feature_base or an interface derived from it that X implements.
template<typename X, typename Interface = i_feature_base>
class base : public Interface {
public:
    // A feature of the host's own.
    explicit base(const char* name)
        : Interface(name, identified_class<std::uint64_t, X>::id)
    {
    }

    // A built-in feature: its display name and thread flag are its rule's.
    explicit base(const feature_rule& rule)
        : Interface(rule.name, identified_class<std::uint64_t, X>::id)
    {
        this->set_runs_on_processing_thread(rule.on_processing_thread);
    }
};

} // namespace zyk::features
