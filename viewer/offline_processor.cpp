/*
 * Asks the processor's callback whether the effect failed, and words the error line for a result
 * left unwritten.
 */
#include "offline_processor.hpp"

#include "path_text.hpp"

namespace zyk::viewer {

bool effect_failed(const offline_processor& processor)
{
    // An unset callback counts as no failure; calling an empty std::function would throw.
    return processor.effect_failure && !processor.effect_failure().empty();
}

std::string unwritten_for_effect_line(const std::filesystem::path& result)
{
    return "error: \"Offline processing\" failed: " + shown_path(result)
        + " was not written: the effect could not be used";
}

} // namespace zyk::viewer
