#pragma once

#include <zyk/rak/fx_resources.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <unordered_map>

namespace zyk {

class backend_context;
class rak_resources_manager;

// Turns pass descriptions into render passes of the GPU resource
// description and registers them with the resources manager. A texture is
// the attachment of at most one pass built by the same builder.
class passes_builder : public logged_object {
public:
    passes_builder(::rak::fx_resources& resources, rak_resources_manager& manager, backend_context& context);

    // Appends the pass and returns its handle in the resources manager. A
    // texture that an earlier pass (or this one) already writes raises
    // std::runtime_error "shared attachment is not allowed."; the pass
    // record appended so far then stays in the description unregistered.
    std::uint32_t build(const pass_description& description);

private:
    ::rak::attachment_info convert(const attachment_description& attachment, std::uint32_t gpu_pass_index);

    ::rak::fx_resources* m_resources;
    rak_resources_manager* m_manager;
    backend_context* m_context;
    // Texture id -> GPU index of the pass that writes it.
    std::unordered_map<std::uint32_t, std::uint32_t> m_attachment_owners;
};

} // namespace zyk
