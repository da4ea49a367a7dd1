/*
 * Checks existence through the scheme's own handler before handing out a resource, choosing the
 * folder-bound open when a folder is given; an empty folder means none.
 */
#include <zyk/utils/internal/resources/handlers/url_scheme_handler.hpp>

#include <zyk/utils/error.hpp>

namespace zyk {

std::shared_ptr<resource> url_scheme_handler::open_existing(const url& u, const std::string& folder) const
{
    if (!exists(u)) {
        ZYK_THROW(std::runtime_error, "Attempted to get not existing resource: " << u.path());
    }
    return folder.empty() ? open(u) : open_beneath(u, folder);
}

} // namespace zyk
