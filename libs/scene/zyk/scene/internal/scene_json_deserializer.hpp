#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace zyk::interfaces {
class image;
}

namespace zyk {

// Reads the scene description of an effect into its scene.
class scene_json_deserializer {
public:
    // The optional "clear" member of one attachment object: an array of one
    // number v gives the grey (v, v, v), three or more numbers red, green and
    // blue; booleans count as 1 and 0. A valid colour also makes the
    // attachment clear at the start of each pass. Any other array length
    // raises std::runtime_error; other types raise the JSON library's error.
    static void get_clear_color(const nlohmann::json& attachment, const std::shared_ptr<interfaces::image>& image);
};

} // namespace zyk
