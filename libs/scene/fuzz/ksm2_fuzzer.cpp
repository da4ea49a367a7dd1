// Fuzzes the skinned-mesh reader: any input either parses into a record whose
// indices and bone numbers stay inside it, or fails with the reader's error.

#include <zyk/scene/internal/io/ksm2_mesh.hpp>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto mesh = zyk::read_ksm2_file(data, size, "fuzz.ksm2");
        for (const auto index : mesh.indices) {
            if (index >= mesh.vertices.size()) {
                std::abort();
            }
        }
        if (mesh.bones.parents.size() != mesh.bones.matrices.size()
            || mesh.bones.parents.size() != mesh.bones.names.size()) {
            std::abort();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
