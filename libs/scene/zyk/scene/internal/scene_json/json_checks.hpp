#pragma once

// What the scene JSON reader's sections share beyond the reader's own typed
// access: checks that give the JSON library's own errors.

#include <nlohmann/json.hpp>

namespace zyk::scene_json {

using nlohmann::json;

// The JSON library's "type must be array, but is <type>" unless the value is
// an array.
inline const json::array_t& as_array(const json& value)
{
    if (!value.is_array()) {
        (void)value.get<json::array_t>();
    }
    return value.get_ref<const json::array_t&>();
}

// The JSON library's "type must be object, but is <type>" unless the value
// is an object.
inline const json& as_object(const json& value)
{
    if (!value.is_object()) {
        (void)value.get<json::object_t>();
    }
    return value;
}

} // namespace zyk::scene_json
