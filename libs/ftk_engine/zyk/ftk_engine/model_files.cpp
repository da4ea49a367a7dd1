/*
 * Opens and reads data files, turning failures into errors that name the path. Reading a whole
 * file first goes through the opening check, so missing and unreadable files are reported the same
 * way in both uses, and then checks the kind of file, its size and the number of bytes received.
 */
#include <zyk/ftk_engine/model_files.hpp>

#include <zyk/utils/error.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace {

// Going through u8string makes the path count as UTF-8 on each platform, rather than as the
// platform's own narrow encoding.
std::filesystem::path native_path(const std::string& path)
{
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

} // namespace

std::string ftk_require_file(const std::string& path)
{
    // The file stream opens through the C library, which leaves the cause
    // of a failed open in errno.
    errno = 0;
    // The stream serves only as a test and closes when the function returns.
    std::ifstream file(native_path(path), std::ios::binary);
    if (!file.is_open()) {
        const int error = errno;
        // An errno still at 0 gives no cause to report, so it is treated like a missing file.
        if (error == 0 || error == ENOENT) {
            ZYK_THROW(std::runtime_error, "File " << path << " should exists");
        }
        ZYK_THROW(std::runtime_error, "File " << path << " cannot be opened: " << std::generic_category().message(error));
    }
    return path;
}

std::string ftk_join_model_path(const std::string& folder, const std::string& name)
{
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

namespace lbf {

std::vector<std::uint8_t> read_file_bytes(const std::string& path)
{
    ftk_require_file(path);
    const auto native = native_path(path);
    std::error_code error;
    // On some platforms a directory can be opened as a stream, so opening alone does not prove
    // there is content to read. A failed status query also returns false and ends here.
    if (!std::filesystem::is_regular_file(native, error)) {
        ZYK_THROW(std::runtime_error, "File " << path << " is not a regular file");
    }
    const auto size = std::filesystem::file_size(native, error);
    if (error) {
        ZYK_THROW(std::runtime_error, "File " << path << " cannot be sized: " << error.message());
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    errno = 0;
    std::ifstream file(native, std::ios::binary);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The size was taken before reading, so a file that shrank in between comes up short and is
    // refused here.
    if (static_cast<std::size_t>(file.gcount()) != bytes.size()) {
        ZYK_THROW(std::runtime_error, "File " << path << " could not be read whole"
                                          << (errno != 0 ? ": " + std::generic_category().message(errno) : ""));
    }
    return bytes;
}

} // namespace lbf
