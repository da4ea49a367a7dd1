#include <zyk/scene/internal/scene_json_deserializer.hpp>

#include <zyk/scene/interfaces/image.hpp>
#include <zyk/utils/error.hpp>

#include <nlohmann/json.hpp>

#include <vector>

namespace zyk {

void scene_json_deserializer::get_clear_color(
    const nlohmann::json& attachment, const std::shared_ptr<interfaces::image>& image)
{
    const auto clear = attachment.find("clear");
    if (clear == attachment.end()) {
        return;
    }
    const auto values = clear->get<std::vector<float>>();
    interfaces::vec3 color;
    if (values.size() == 1) {
        color = {values[0], values[0], values[0]};
    } else if (values.size() >= 3) {
        color = {values[0], values[1], values[2]};
    } else {
        ZYK_THROW(std::runtime_error, image->get_name() << " invalid arguments count in clear color.");
    }
    image->as_attachment()->set_clear_color(color);
}

} // namespace zyk
