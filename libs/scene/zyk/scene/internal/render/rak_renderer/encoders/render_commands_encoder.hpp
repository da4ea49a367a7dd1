#pragma once

#include <zyk/utils/logging.hpp>

#include <zyk/rak/render_command.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zyk {

class rak_resources_manager;
class render_list;

// Turns the scene's render list into the flat command vector that the GPU
// device executes. Encoders never touch the GPU: they read the scene and the
// handles the builders left in the resources manager, and append records.
//
// Every concrete encoder follows one protocol in encode_commands: call
// begin_encode() before appending anything, append, then end_encode(). The
// first encoding that gets past any early return logs every command it
// appends; later ones log nothing.
class render_commands_encoder : public logged_object {
public:
    using commands = std::vector<::rak::render_command>;
    using id_function = std::function<std::uint32_t()>;

    render_commands_encoder(const char* name, rak_resources_manager* resources);
    ~render_commands_encoder() override;

    // Prepares what the render list needs before its first frame. `counter`
    // and `mask` are shared by every encoder of one build.
    virtual void assign_draw_bits(render_list& list, std::uint64_t& counter, std::uint64_t& mask) = 0;
    // Appends one frame's commands; never clears `out`.
    virtual void encode_commands(render_list& list, commands& out) = 0;

    [[nodiscard]] bool is_first_encode() const noexcept { return m_first_encode != 0; }
    [[nodiscard]] bool is_logging_commands() const noexcept { return m_log_commands != 0; }

protected:
    // Begins a pass: the pass record's mask and GPU pass index.
    void add_pass_command(std::uint32_t pass_handle, commands& out);
    // One draw per drawable of the mesh, in the mesh's order.
    void add_mesh_draw_commands(std::uint32_t mesh_handle, std::uint32_t shader_id, std::uint64_t condition_mask,
        std::uint32_t draw_id, commands& out);
    void add_draw_command(std::uint32_t shader_id, std::uint64_t condition_mask, std::uint32_t drawable_index,
        std::uint32_t draw_id, commands& out);
    // Copies the pass open at this point of the stream into the destination
    // pass; the source only appears in the log.
    void add_blit_command(
        std::uint32_t source_pass_index, std::uint32_t destination_pass_index, std::uint64_t condition_mask, commands& out);
    // A pass with one mesh drawn by one shader under the pass's mask, draw id
    // 0. The functions run in the order pass, mesh, shader; an empty one
    // throws std::bad_function_call before anything is appended.
    void encode_pass_with_draw(
        const id_function& pass_id, const id_function& mesh_id, const id_function& shader_id, commands& out);

    // Step 1 of the protocol: the first call turns command logging on.
    void begin_encode();
    // Step 3: the first call turns command logging off and sets first_encode
    // to `first_encode_after`.
    void end_encode(bool first_encode_after);

    [[nodiscard]] rak_resources_manager& resources() const noexcept { return *m_resources; }

private:
    std::once_flag m_start_flag;
    std::once_flag m_end_flag;
    rak_resources_manager* m_resources;
    std::uint8_t m_first_encode = 1;
    std::uint8_t m_log_commands = 0;
};

// Holds the encoders of one backend context and runs them in the order they
// were added (face, morph draw, main).
class render_commands_encoders_aggregate : public render_commands_encoder {
public:
    explicit render_commands_encoders_aggregate(rak_resources_manager* resources);
    ~render_commands_encoders_aggregate() override;

    void add_encoder(std::unique_ptr<render_commands_encoder> encoder);

    void assign_draw_bits(render_list& list, std::uint64_t& counter, std::uint64_t& mask) override;
    void encode_commands(render_list& list, commands& out) override;

    [[nodiscard]] std::size_t size() const noexcept { return m_encoders.size(); }

private:
    std::vector<std::unique_ptr<render_commands_encoder>> m_encoders;
};

} // namespace zyk
