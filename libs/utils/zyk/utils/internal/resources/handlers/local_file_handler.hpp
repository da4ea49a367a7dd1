#pragma once

#include <zyk/utils/internal/resources/handlers/url_scheme_handler.hpp>
#include <zyk/utils/logging.hpp>

namespace zyk {

// The "file" scheme: a URL's path is a local file-system path.
class local_file_handler : public url_scheme_handler, public logged_object {
public:
    local_file_handler();

    // True for an existing entry of any kind (file, folder, link target).
    // A missing entry, a missing parent or an invalid name counts as
    // absent; any other failure raises std::filesystem::filesystem_error.
    [[nodiscard]] bool exists(const url& u) const override;
    [[nodiscard]] const std::string& get_scheme() const override;
    // A file resource over the URL's path; nothing is touched on disk.
    [[nodiscard]] std::shared_ptr<resource> open(const url& u) const override;
    // The same, opened beneath the folder (a path).
    [[nodiscard]] std::shared_ptr<resource> open_beneath(const url& u, const std::string& folder) const override;
};

} // namespace zyk
