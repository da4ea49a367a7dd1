#pragma once

#include <zyk/utils/internal/resources/handlers/url_scheme_handler.hpp>

namespace zyk {

// The resource manager's answer for a name that could not be resolved:
// nothing exists, and nothing opens.
class no_file_handler final : public url_scheme_handler {
public:
    [[nodiscard]] bool exists(const url&) const override { return false; }
    [[nodiscard]] const std::string& get_scheme() const override
    {
        static const std::string scheme;
        return scheme;
    }
    [[nodiscard]] std::shared_ptr<resource> open(const url&) const override { return nullptr; }
};

} // namespace zyk
