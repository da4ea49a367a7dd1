/*
 * Loads precomputed face data from a JSON resource and turns its pose into the solver's
 * convention. Data goes from resource to bytes, text, parsed arrays and a checked struct; the size
 * limit is applied through a callback given to the read, the content checks after parsing. Nothing
 * is kept between calls, and refusals leave as exceptions.
 */
#include <zyk/ftk_engine/face_mock.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>

void ftk_check_face_mock_size(std::size_t size, const std::string& name)
{
    if (size > ftk_face_mock_bytes) {
        ZYK_THROW(std::length_error, "The face mock " << name << " is " << size << " bytes, more than the "
                                                      << (ftk_face_mock_bytes >> 20) << " MiB a face mock may hold");
    }
}

std::vector<std::uint8_t> read_stream_to_vector(zyk::resource& resource)
{
    return resource.read_all([&](std::size_t size) { ftk_check_face_mock_size(size, resource.get_path()); });
}

ftk_face_mock ftk_parse_face_mock(std::string_view text, const std::string& name)
{
    const auto values = nlohmann::json::parse(text.begin(), text.end()).get<std::map<std::string, std::vector<float>>>();
    // A missing member becomes an empty array, so a mock without "verts" passes, while missing
    // latents or landmarks are refused below.
    const auto member = [&](const char* key) {
        const auto it = values.find(key);
        return it == values.end() ? std::vector<float>{} : it->second;
    };
    ftk_face_mock mock{member("faceCharacteristics"), member("landmarks"), member("verts")};
    if (mock.latents.size() < 6) {
        ZYK_THROW(std::runtime_error, "The face mock " << name << " holds " << mock.latents.size()
                                                       << " face characteristics, fewer than the six of a pose");
    }
    if (mock.landmarks.empty()) {
        ZYK_THROW(std::runtime_error, "The face mock " << name << " holds no landmarks");
    }
    auto& v = mock.latents;
    v[2] = static_cast<float>(static_cast<double>(v[2]) + 1.5707963267948966);
    // The old tx is saved because v[3] is overwritten first: (tx, ty) becomes (-ty, tx), so (3, 5)
    // turns into (-5, 3).
    const float tx = v[3];
    v[3] = -v[4];
    v[4] = tx;
    return mock;
}

ftk_face_mock ftk_read_face_mock(const std::string& resource_name)
{
    const auto resource = zyk::resource_manager::instance().get_resource(resource_name, true);
    const auto bytes = read_stream_to_vector(*resource);
    const std::string text(bytes.begin(), bytes.end());
    return ftk_parse_face_mock(text, resource_name);
}
