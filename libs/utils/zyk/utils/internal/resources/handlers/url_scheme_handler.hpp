#pragma once

#include <zyk/utils/internal/resources/resource_io/resource.hpp>
#include <zyk/utils/url.hpp>

#include <memory>
#include <string>

namespace zyk {

// Serves the URLs of one scheme: tells whether a URL names a resource and
// hands out a resource object for it. Handlers keep no state.
class url_scheme_handler {
public:
    virtual ~url_scheme_handler() = default;

    [[nodiscard]] virtual bool exists(const url& u) const = 0;
    // A text that lives as long as the process.
    [[nodiscard]] virtual const std::string& get_scheme() const = 0;
    // A resource for the URL, not yet opened.
    [[nodiscard]] virtual std::shared_ptr<resource> open(const url& u) const = 0;

    // A resource for a URL whose path lies in `folder` (an effect's), opened
    // beneath it (regular_file.hpp); by default as `open` does.
    [[nodiscard]] virtual std::shared_ptr<resource> open_beneath(const url& u, const std::string& /*folder*/) const
    {
        return open(u);
    }

    // `open` of a URL that must exist (open_beneath with a folder); raises
    // std::runtime_error "Attempted to get not existing resource: " and the
    // path otherwise.
    [[nodiscard]] std::shared_ptr<resource> open_existing(const url& u, const std::string& folder = {}) const;
};

} // namespace zyk
