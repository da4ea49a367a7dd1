#include <zyk/utils/internal/resources/resource_io/resource.hpp>

#include <zyk/utils/error.hpp>

namespace zyk {

std::vector<std::uint8_t> resource::read_all()
{
    // Opened first: a refused open (the caller holds the resource open) must
    // leave the caller's stream alone.
    std::istream& in = open_read();
    struct closer {
        resource& r;
        ~closer() { r.close(); }
    } guard{*this};

    if (!is_open() || !in.seekg(0, std::ios::end)) {
        ZYK_THROW(std::runtime_error, "Resource can not be read: " << get_path());
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || !in.seekg(0, std::ios::beg)) {
        ZYK_THROW(std::runtime_error, "Resource can not be read: " << get_path());
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        ZYK_THROW(std::runtime_error, "Resource can not be read: " << get_path());
    }
    return bytes;
}

} // namespace zyk
