#include <zyk/scene/internal/scripting/script_engine.hpp>

#include <zyk/utils/logging.hpp>

namespace zyk::scripting {

script_engine::script_engine()
{
    m_context.init();
}

script_engine::~script_engine()
{
    m_context.shutdown();
}

void script_engine::evaluate(const std::string& text, severity_logger& logger)
{
    try {
        [[maybe_unused]] const auto result = m_context.eval(text);
    } catch (const js::exception& e) {
        logger.log(severity_level::info, e.what());
    }
}

} // namespace zyk::scripting
