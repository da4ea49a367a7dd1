/*
 * Answers for local paths: whether an entry exists, and a file resource over the path, optionally
 * confined to a folder. Each of these calls first refuses a path with a NUL byte, before the path
 * reaches the file system or a resource. Opening does not check existence; the resource is
 * returned closed and its caller opens it.
 */
#include <zyk/utils/internal/resources/handlers/local_file_handler.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/internal/resources/resource_io/resource_impl.hpp>
#include <zyk/utils/printable.hpp>

#include <filesystem>
#include <fstream>

namespace zyk {

local_file_handler::local_file_handler() : logged_object("local_file_handler") {}

namespace {

// A name with a NUL byte is refused: the file system would see only the
// part before it and open another file.
void refuse_nul_byte(const url& u)
{
    if (u.path().find('\0') != std::string::npos) {
        ZYK_THROW(std::runtime_error, "File path contains a NUL byte: " << printable(u.path()));
    }
}

} // namespace

bool local_file_handler::exists(const url& u) const
{
    refuse_nul_byte(u);
    const std::filesystem::path path(u.path());
    std::error_code ec;
    // Follows links, so a link whose target is missing counts as absent.
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        // These errors mean that no such entry can be there; others, such as a denied permission,
        // leave the question open and are raised.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
            ec == std::errc::filename_too_long || ec == std::errc::invalid_argument) {
            return false;
        }
        throw std::filesystem::filesystem_error("exists", path, ec);
    }
    // Covers a missing entry that is reported by its type without an error code.
    return status.type() != std::filesystem::file_type::not_found;
}

const std::string& local_file_handler::get_scheme() const
{
    static const std::string scheme = "file";
    return scheme;
}

std::shared_ptr<resource> local_file_handler::open(const url& u) const
{
    refuse_nul_byte(u);
    return std::make_shared<resource_impl<std::fstream>>(u.path());
}

std::shared_ptr<resource> local_file_handler::open_beneath(const url& u, const std::string& folder) const
{
    refuse_nul_byte(u);
    return std::make_shared<resource_impl<std::fstream>>(u.path(), folder);
}

} // namespace zyk
