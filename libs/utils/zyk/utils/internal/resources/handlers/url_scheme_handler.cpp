#include <zyk/utils/internal/resources/handlers/url_scheme_handler.hpp>

#include <zyk/utils/error.hpp>

namespace zyk {

std::shared_ptr<resource> url_scheme_handler::open_existing(const url& u) const
{
    if (!exists(u)) {
        ZYK_THROW(std::runtime_error, "Attempted to get not existing resource: " << u.path());
    }
    return open(u);
}

std::string with_visible_nul(std::string text)
{
    for (auto at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 2)) {
        text.replace(at, 1, "\\0");
    }
    return text;
}

} // namespace zyk
