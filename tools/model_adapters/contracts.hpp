#pragma once

// The models the engine loads under fixed names, each written from a public
// model fetched by scripts/setup.sh.

#include <cstdint>
#include <string>
#include <vector>

namespace zyk::model_adapters {

struct contract {
    // Resource name, relative to the output folder.
    const char* name;
    // Public model, relative to the npm package folder.
    const char* source;
    std::vector<std::uint8_t> (*adapt)(const std::vector<std::uint8_t>& public_model);
};

[[nodiscard]] const std::vector<contract>& contracts();

[[nodiscard]] std::vector<std::uint8_t> read_file(const std::string& path);

} // namespace zyk::model_adapters
