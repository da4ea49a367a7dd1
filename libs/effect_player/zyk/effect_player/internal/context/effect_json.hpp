#pragma once

// The JSON files an effect carries (config.json above all) are outside
// input. They are held to bounds that real effects stay far below, and a file
// beyond them is refused before anything is made from it: a huge file would
// take gigabytes to parse, and a deeply nested value would overflow the stack
// wherever it is later copied or compared.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <exception>
#include <string>

namespace zyk {

// The largest JSON file of an effect and the deepest nesting of arrays and
// objects in it, the top-level value being level 1, are the memory table's
// (memory_bounds::effect_json_bytes and effect_json_depth).

// Parses `text` as strict JSON (no comments). A text larger than
// effect_json_bytes, or nested deeper than effect_json_depth, raises
// std::runtime_error naming `file`; the parse stops at the first level too
// deep. Syntax errors are the JSON library's own.
[[nodiscard]] nlohmann::json parse_effect_json(const std::string& text, const std::string& file);

// The JSON library's error about a value of `document` (the parsed `file`)
// as "<file>: <where>: <what>", the value named by its keys and indices from
// the top, e.g. "config.json: entities.face.components[0].position: type
// must be array, but is string" (a key that is not a plain name is quoted:
// `entities["my face"]`). The library's diagnostics give the place; an error
// about the whole document, or one whose place is not in `document`, is
// "<file>: <what>".
[[nodiscard]] std::string json_value_error(
    const std::string& file, const nlohmann::json& document, const std::exception& error);

// Reads the resource `name` through the resource manager and parses it as
// parse_effect_json does; the text `missing_text` stands in for a resource
// that does not exist. A file larger than effect_json_bytes is refused
// before it is read.
[[nodiscard]] nlohmann::json read_effect_json(const std::string& name, const std::string& missing_text);

// The same for the file `file` of the local effect folder `folder` (a path),
// opened beneath the folder (regular_file.hpp): a link or ".." leading out
// of it is refused with std::runtime_error ("Resource can not be read:
// <path>: it leads out of the folder <folder>"), as any file that cannot be
// read is; `missing_text` stands in for a file that does not exist (or a
// folder that is none).
[[nodiscard]] nlohmann::json read_effect_json_in(
    const std::string& folder, const std::string& file, const std::string& missing_text);

} // namespace zyk
