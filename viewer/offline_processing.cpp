#include "offline_processing.hpp"

#include "render_thread.hpp"
#include "video_processing.hpp"

#include <zyk/async/schedulers.hpp>
#include <zyk/async/task.hpp>
#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/error.hpp>

#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zyk::viewer {

namespace fs = std::filesystem;

namespace {

constexpr const char* process_image_prefix = "process_image: ";
constexpr const char* error_prefix = "error: ";

// The bytes drawn for a picture: at least width x height RGBA pixels.
void check_drawn(const data_t& drawn, std::uint32_t width, std::uint32_t height)
{
    const std::size_t needed = static_cast<std::size_t>(width) * height * 4;
    if (drawn.data() == nullptr || drawn.size() < needed)
        ZYK_THROW(std::runtime_error, "the effect player returned " << drawn.size() << " bytes for a " << width
                                                                     << "x" << height << " picture");
}

process_image_params params_with_mock(const std::string& mock)
{
    process_image_params params;
    if (!mock.empty())
        params.ftk_debug_info = mock;
    return params;
}

// The failure line of one image; the next input goes on.
void report_image_failure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        std::cout << process_image_prefix << "\"Process image\" call failed: " << e.what() << '\n';
    } catch (...) {
        std::cout << error_prefix << "\"Process image\" call failed: unknown error\n";
    }
}

// The face mocks among a folder's entries: a mock beside a picture or a video
// goes with it (it is read when its input is processed) and is no input of
// its own. Inputs are found by the mock's stem: a picture's mock has the
// picture's stem, a frame's mock the video's stem up to its last "_".
class face_mocks {
public:
    explicit face_mocks(const std::vector<fs::path>& entries)
    {
        for (const auto& entry : entries) {
            if (file_type_from_extension(entry) != file_type::unknown)
                m_inputs_by_stem.emplace(entry.parent_path() / entry.stem(), entry);
        }
    }

    [[nodiscard]] bool contains(const fs::path& entry) const
    {
        if (entry.extension() != ".json")
            return false;
        const std::string stem = path_to_utf8(entry.stem());
        const auto owned_by = [&](const std::string& input_stem) {
            const auto [first, last] = m_inputs_by_stem.equal_range(entry.parent_path() / path_from_utf8(input_stem));
            return std::any_of(first, last, [&](const auto& input) { return is_face_mock_of(entry, input.second); });
        };
        const auto underscore = stem.rfind('_');
        return owned_by(stem) || (underscore != std::string::npos && owned_by(stem.substr(0, underscore)));
    }

private:
    std::multimap<fs::path, fs::path> m_inputs_by_stem;
};

// One processing run: the names it has written so far, so that inputs whose
// outputs would share a name (several inputs of one extension under one
// result name) never overwrite each other.
class offline_run {
public:
    offline_run(const offline_processor& processor, const offline_mode& mode)
        : m_processor(processor), m_mode(mode)
    {
    }

    offline_result process_file(const fs::path& file, const fs::path& result_folder);
    offline_result process_directory(const fs::path& folder, const fs::path& result_folder);

private:
    // The result name for outputs that must not collide with earlier ones:
    // R, else R_2, R_3, ... The names it yields are then taken.
    std::string claim_result_name(const std::function<std::vector<fs::path>(const std::string&)>& outputs);

    offline_result process_image(const fs::path& file, const fs::path& output);
    offline_result process_images_online(const std::vector<fs::path>& images, const fs::path& output_folder);

    const offline_processor& m_processor;
    offline_mode m_mode;
    std::set<fs::path> m_taken;
};

std::string offline_run::claim_result_name(
    const std::function<std::vector<fs::path>(const std::string&)>& outputs)
{
    const std::string& base = m_processor.result_name;
    std::string name = base;
    for (int n = 2;; ++n) {
        const auto paths = outputs(name);
        const bool free = std::none_of(paths.begin(), paths.end(), [&](const fs::path& p) {
            return m_taken.count(p.lexically_normal()) != 0;
        });
        if (free) {
            for (const auto& p : paths)
                m_taken.insert(p.lexically_normal());
            return name;
        }
        name = base + "_" + std::to_string(n);
    }
}

offline_result offline_run::process_file(const fs::path& file, const fs::path& result_folder)
{
    const file_type type = file_type_from_extension(file);
    const fs::path folder = result_folder.empty() ? file.parent_path() : result_folder;
    const std::string& result_name = m_processor.result_name;

    if (type == file_type::unknown) {
        std::cout << error_prefix << "\"Process file\" : unknown file type\n";
        return {1};
    }

    if (type == file_type::video) {
        offline_processor processor = m_processor;
        if (!result_name.empty()) {
            processor.result_name = claim_result_name([&](const std::string& name) {
                const auto names = video_outputs(file, folder, name);
                return std::vector<fs::path>{
                    names.processed_video, names.effect_sounds, names.merged_video, names.gif};
            });
        }
        const bool ok = process_video(processor, file, folder, gif_limit_seconds(file), m_mode.online);
        return {ok ? 0 : 1};
    }

    fs::path output;
    if (result_name.empty()) {
        output = folder / (file.stem().native() + "_processed" + file.extension().native());
    } else {
        const auto name = claim_result_name([&](const std::string& candidate) {
            return std::vector<fs::path>{folder / path_from_utf8(candidate + path_to_utf8(file.extension()))};
        });
        output = folder / path_from_utf8(name + path_to_utf8(file.extension()));
    }
    return process_image(file, output);
}

offline_result offline_run::process_image(const fs::path& file, const fs::path& output)
{
    std::cout << process_image_prefix << "image name: " << path_to_utf8(output) << '\n';
    try {
        const std::string mock = ftk_mock_lookup(file);
        full_image_t image = full_image_t::load(path_to_utf8(file), false);
        const image_format format = image.get_format();
        data_t drawn = m_processor.effect_player->process_image(
            std::move(image), interfaces::pixel_format::rgba, params_with_mock(mock));
        check_drawn(drawn, format.width, format.height);
        write_picture(output, static_cast<int>(format.width), static_cast<int>(format.height), drawn.data());
        return {};
    } catch (...) {
        report_image_failure(std::current_exception());
        return {1};
    }
}

offline_result offline_run::process_directory(const fs::path& folder, const fs::path& result_folder)
{
    fs::path output_folder = result_folder;
    if (output_folder.empty()) {
        const std::string& name = m_processor.result_name;
        output_folder = folder.parent_path()
            / (name.empty() ? folder.filename().native() + "_processed" : path_from_utf8(name).native());
    }
    std::error_code error;
    fs::create_directory(output_folder, error);
    if (error)
        throw fs::filesystem_error("create_directory", output_folder, error);

    // The entries are listed before anything is written, so outputs written
    // into the folder itself are never taken for inputs.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());

    if (!m_mode.online) {
        const face_mocks mocks(entries);
        offline_result result;
        for (const auto& entry : entries) {
            if (!mocks.contains(entry))
                result += process_file(entry, output_folder);
        }
        return result;
    }

    std::vector<fs::path> images;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(images),
        [](const fs::path& p) { return file_type_from_extension(p) == file_type::image; });
    std::sort(images.begin(), images.end(), [](const fs::path& a, const fs::path& b) {
        return a.native() < b.native();
    });
    return process_images_online(images, output_folder);
}

// The images of a folder as one video-processing run (one per picture size),
// one pass each.
offline_result offline_run::process_images_online(const std::vector<fs::path>& images, const fs::path& output_folder)
{
    offline_result result;
    interfaces::effect_player& player = *m_processor.effect_player;
    bool started = false;
    image_format run_format;
    for (const auto& file : images) {
        try {
            full_image_t image = full_image_t::load(path_to_utf8(file), false);
            const image_format format = image.get_format();
            std::cout << process_image_prefix << "image name: " << path_to_utf8(file.filename()) << '\n';
            // The effect draws at the size the run was started with: a
            // picture of another size starts a run of its own.
            if (started
                && (format.width != run_format.width || format.height != run_format.height
                    || format.orientation != run_format.orientation)) {
                started = false;
                player.stop_video_processing(false);
            }
            if (!started) {
                player.start_video_processing(static_cast<std::int32_t>(format.width),
                    static_cast<std::int32_t>(format.height), format.orientation, true, false);
                started = true;
                run_format = format;
            }
            const std::string mock = ftk_mock_lookup(file);
            const auto processed = player.process_video_frame_image(std::move(image), params_with_mock(mock), 1);
            const data_t drawn = player.draw_video_frame(processed, 0, interfaces::pixel_format::rgba);
            check_drawn(drawn, format.width, format.height);
            write_picture(output_folder / file.filename(), static_cast<int>(format.width),
                static_cast<int>(format.height), drawn.data());
        } catch (...) {
            report_image_failure(std::current_exception());
            ++result.failures;
            // Without a started run the player cannot take the next image either.
            if (!started)
                break;
        }
    }
    // A folder without images never entered video-processing mode.
    if (started)
        player.stop_video_processing(false);
    return result;
}

void append_to_file(void* context, void* data, int size)
{
    auto* file = static_cast<std::FILE*>(context);
    std::fwrite(data, 1, static_cast<std::size_t>(size), file);
}

} // namespace

void write_picture(const fs::path& path, int width, int height, const std::uint8_t* rgba)
{
    std::FILE* file = std::fopen(path_to_utf8(path).c_str(), "wb");
    if (file == nullptr)
        ZYK_THROW(std::runtime_error, "cannot open " << path_to_utf8(path) << " for writing");
    const int encoded = lower_extension(path) == ".png"
        ? stbi_write_png_to_func(append_to_file, file, width, height, 4, rgba, width * 4)
        : stbi_write_jpg_to_func(append_to_file, file, width, height, 4, rgba, 90);
    const bool written = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (encoded == 0 || !written || !closed) {
        std::error_code ignored;
        fs::remove(path, ignored);
        ZYK_THROW(std::runtime_error, "cannot write " << path_to_utf8(path));
    }
}

offline_result process_file(const offline_processor& processor, const offline_mode& mode, const fs::path& file,
    const fs::path& result_folder)
{
    return offline_run(processor, mode).process_file(file, result_folder);
}

offline_result process_directory(const offline_processor& processor, const offline_mode& mode,
    const fs::path& folder, const fs::path& result_folder)
{
    return offline_run(processor, mode).process_directory(folder, result_folder);
}

offline_result run_offline_processing(const offline_processor& processor, const offline_mode& mode,
    const fs::path& input, const fs::path& result_folder)
{
    try {
        std::error_code error;
        const fs::file_status status = fs::status(input, error);
        if (error && status.type() != fs::file_type::not_found)
            throw fs::filesystem_error("status", input, error);
        offline_run run(processor, mode);
        if (!fs::is_directory(status) && !result_folder.empty()) {
            fs::create_directory(result_folder, error);
            if (error)
                throw fs::filesystem_error("create_directory", result_folder, error);
        }
        return fs::is_directory(status) ? run.process_directory(input, result_folder)
                                        : run.process_file(input, result_folder);
    } catch (const std::exception& e) {
        std::cout << error_prefix << "\"Offline processing\" failed: " << e.what() << '\n';
    } catch (...) {
        std::cout << error_prefix << "\"Offline processing\" failed: unknown error\n";
    }
    return {1};
}

offline_result start_offline_processing(const offline_processor& processor, ::async::fifo_scheduler* render_queue,
    const offline_mode& mode, const fs::path& input, const fs::path& result_folder)
{
    if (render_queue == nullptr)
        return {};
    auto task = ::async::spawn(*render_queue, [=, &processor] {
        return run_offline_processing(processor, mode, input, result_folder);
    });
    try {
        return task.get();
    } catch (const std::exception& e) {
        // The queue was dropped before the task ran (the render thread ended).
        std::cout << error_prefix << "\"Offline processing\" failed: " << e.what() << '\n';
        return {1};
    }
}

offline_result start_offline_processing(
    const offline_processor& processor, render_thread* thread, const fs::path& input, const fs::path& result_folder)
{
    if (thread == nullptr)
        return {};
    const offline_mode mode{thread->online()};
    return start_offline_processing(processor, &thread->task_queue(), mode, input, result_folder);
}

} // namespace zyk::viewer
