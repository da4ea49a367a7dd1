// Parsing any text either refuses it with url_parse_error or gives a URL
// whose text parses back to the same URL; path normalisation is idempotent.

#include <zyk/utils/url.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    zyk::url u;
    try {
        u = zyk::url(text);
    } catch (const zyk::url_parse_error&) {
        return 0;
    }
    if (!(zyk::url(u.str()) == u)) {
        std::abort();
    }
    const std::string once = zyk::normalize_url_path(u.path());
    if (zyk::normalize_url_path(once) != once) {
        std::abort();
    }
    return 0;
}
