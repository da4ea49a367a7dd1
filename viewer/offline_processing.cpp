#include "offline_processing.hpp"

#include "input_files.hpp"
#include "interruption.hpp"
#include "partial_results.hpp"
#include "path_text.hpp"
#include "picture_writer.hpp"
#include "render_thread.hpp"
#include "video_processing.hpp"

#include <zyk/async/schedulers.hpp>
#include <zyk/async/task.hpp>
#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/printable.hpp>

#include <algorithm>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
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

// The size a picture's header gives, refused when the render back end
// cannot draw it (this runs on the drawing thread, whose context says) or
// the machine's memory cannot hold it drawn.
void check_still_picture(std::uint32_t width, std::uint32_t height)
{
    check_picture_size(width, height);
    check_still_picture_memory(width, height);
}

// How much of a picture file is looked at for its header before the rest is
// read, and what a file may hold besides its pixels (metadata, a preview):
// beyond twice its decoded size and this, a file holds no picture the viewer
// draws.
constexpr std::size_t picture_header_bytes = std::size_t{16} << 20;
constexpr std::uint64_t picture_extra_bytes = std::uint64_t{64} << 20;

// A picture file: read as a regular file only (so that no open can block),
// judged by its header (its sides and the memory its drawing takes) and its
// size before the rest of it is read, then decoded as RGBA, which the
// drawing takes as it is.
full_image_t load_picture(const fs::path& file)
{
    const regular_file opened(file);
    const std::string name = path_to_utf8(file);
    const auto refuse = [&](const std::string& why) {
        ZYK_THROW(std::invalid_argument, "Cannot decode the picture " << printable(name) << ": " << why);
    };
    std::vector<std::uint8_t> head(std::min(opened.size(), picture_header_bytes));
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t n = opened.read_at(at, head.data() + at, head.size() - at);
        if (n == 0) {
            head.resize(at);
            break;
        }
        at += n;
    }
    std::uint64_t most = picture_header_bytes;
    const auto stored = picture_header_size(head.data(), head.size());
    if (stored) {
        // As the decoder would check it, before the rest is read.
        check_still_picture(stored->first, stored->second);
        most = 2 * std::uint64_t{stored->first} * stored->second * 4 + picture_extra_bytes;
    }
    const auto check_size = [&](std::size_t size) {
        if (size > most) {
            refuse("the file is " + std::to_string(size) + " bytes, more than the " + std::to_string(most) + " bytes "
                + (stored ? "its picture's size leaves room for" : "looked at for a picture's header, which it does not hold"));
        }
    };
    return full_image_t::decode_rgba(opened.read_all(check_size), name, check_still_picture);
}

process_image_params params_with_mock(const std::string& mock)
{
    process_image_params params;
    params.draw_over_input = true;
    if (!mock.empty())
        params.ftk_debug_info = mock;
    return params;
}

// The failure line of one image; the next input goes on. An image stopped
// by an interruption has no line of its own: the run's line says it.
void report_image_failure(std::exception_ptr failure)
{
    if (interrupted())
        return;
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        std::cout << process_image_prefix << "\"Process image\" call failed: " << printable(e.what()) << '\n';
    } catch (...) {
        std::cout << error_prefix << "\"Process image\" call failed: unknown error\n";
    }
}

// Once the effect failed, a run ends at the input it was on: that input is
// named, and so is every input of the run it did not come to.
void report_effect_stop(const fs::path& stopped_at, const std::vector<fs::path>& not_processed)
{
    std::cout << error_prefix << "\"Offline processing\" stopped at " + shown_path(stopped_at)
            + ": the effect could not be used\n";
    for (const auto& input : not_processed)
        std::cout << error_prefix << "\"Offline processing\" did not process " + shown_path(input)
                + ": the effect could not be used\n";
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

// What one input of a run writes.
struct planned_input {
    fs::path input;
    file_type type = file_type::unknown;
    // Where its results go.
    fs::path folder;
    // The result name its outputs were claimed under (empty: named after the
    // input).
    std::string result_name;
    // Images: the one output.
    fs::path picture;
    // Every file it writes.
    std::vector<fs::path> outputs;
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

    planned_input plan(const fs::path& file, const fs::path& result_folder);
    offline_result run(const planned_input& planned);
    offline_result process_image(const fs::path& file, const fs::path& output);
    offline_result process_images_online(const std::vector<fs::path>& images, const fs::path& output_folder);
    // Whether the effect failed (the player then draws without it): said,
    // naming the result that is not written.
    [[nodiscard]] bool unwritten_for_effect(const fs::path& result) const;

    const offline_processor& m_processor;
    offline_mode m_mode;
    std::set<fs::path> m_taken;
    // By the outputs a result name gives (their form), the first of R, R_2,
    // R_3, ... not yet found taken.
    std::map<std::string, int> m_first_untried;
};

// The refusal of a run whose outputs include one of its inputs (or any file
// of the folder it reads): one line per such output; true when there was
// one. Each path is looked at once, however many there are.
bool refuse_overwriting_inputs(const std::vector<planned_input>& plans, const std::vector<fs::path>& inputs)
{
    const file_index read(inputs);
    bool refused = false;
    for (const auto& planned : plans) {
        for (const auto& output : planned.outputs) {
            for (const auto& input : read.named_by(output)) {
                std::cout << error_prefix << "\"Offline processing\" refused: the result " + shown_path(output)
                        + " would be written over the input " + shown_path(input)
                        + "; choose another --result-name or --result-dir\n";
                refused = true;
            }
        }
    }
    return refused;
}

// Makes the result folder unless it is one already; a path that cannot be
// one says why (a link names where it leads).
void create_result_folder(const fs::path& folder)
{
    std::error_code error;
    if (fs::is_directory(folder, error))
        return;
    const fs::file_status own = fs::symlink_status(folder, error);
    if (!error && fs::is_symlink(own)) {
        std::error_code unread;
        const fs::path target = fs::read_symlink(folder, unread);
        if (!fs::exists(fs::status(folder, error)))
            ZYK_THROW(std::runtime_error, "cannot make the result folder " << shown_path(folder) << ": it is a link to "
                                                                         << shown_path(target)
                                                                         << ", which does not exist");
    }
    if (const auto kind = special_file_kind(folder); kind || (!error && fs::exists(own)))
        ZYK_THROW(std::runtime_error, "cannot make the result folder " << shown_path(folder) << ": it is "
                                                                     << kind.value_or("a file") << ", not a folder");
    fs::create_directory(folder, error);
    if (error)
        ZYK_THROW(std::runtime_error,
            "cannot make the result folder " << shown_path(folder) << ": " << error.message());
}

// The result folder made, and the unfinished results of runs that ended
// (killed before they could remove them) cleared out of it.
void prepare_result_folder(const fs::path& folder, bool make)
{
    if (make)
        create_result_folder(folder);
    remove_stale_partial_results(folder);
}

// The same clearing in a folder that is processed (a run beside its inputs
// wrote there): its own leftovers are no inputs and nobody's results.
void clear_stale_inputs(const fs::path& folder, const fs::path& output_folder)
{
    if (!same_file(folder, output_folder))
        remove_stale_partial_results(folder);
}

std::string offline_run::claim_result_name(
    const std::function<std::vector<fs::path>(const std::string&)>& outputs)
{
    const std::string& base = m_processor.result_name;
    // A name once taken stays taken: the search for outputs of the same form
    // goes on where the last one stopped, so a folder of many inputs does
    // not try every earlier name again for each.
    std::string form;
    for (const auto& p : outputs(base))
        form += p.lexically_normal().native() + '\0';
    int& first_untried = m_first_untried.try_emplace(form, 1).first->second;
    for (int n = first_untried;; ++n) {
        const std::string name = n == 1 ? base : base + "_" + std::to_string(n);
        const auto paths = outputs(name);
        const bool free = std::none_of(paths.begin(), paths.end(), [&](const fs::path& p) {
            return m_taken.count(p.lexically_normal()) != 0;
        });
        if (free) {
            for (const auto& p : paths)
                m_taken.insert(p.lexically_normal());
            first_untried = n + 1;
            return name;
        }
    }
}

planned_input offline_run::plan(const fs::path& file, const fs::path& result_folder)
{
    planned_input planned;
    planned.input = file;
    planned.type = file_type_from_extension(file);
    planned.folder = result_folder.empty() ? file.parent_path() : result_folder;
    const std::string& result_name = m_processor.result_name;

    if (planned.type == file_type::video) {
        const auto outputs_named = [&](const std::string& name) {
            const auto names = video_outputs(file, planned.folder, name);
            return std::vector<fs::path>{names.processed_video, names.effect_sounds, names.merged_video, names.gif};
        };
        planned.result_name = result_name.empty() ? std::string() : claim_result_name(outputs_named);
        planned.outputs = outputs_named(planned.result_name);
    } else if (planned.type == file_type::image) {
        if (result_name.empty()) {
            planned.picture = planned.folder / (file.stem().native() + "_processed" + file.extension().native());
        } else {
            const auto name = claim_result_name([&](const std::string& candidate) {
                return std::vector<fs::path>{
                    planned.folder / path_from_utf8(candidate + path_to_utf8(file.extension()))};
            });
            planned.picture = planned.folder / path_from_utf8(name + path_to_utf8(file.extension()));
        }
        planned.outputs = {planned.picture};
    }
    return planned;
}

offline_result offline_run::run(const planned_input& planned)
{
    switch (planned.type) {
    case file_type::video: {
        offline_processor processor = m_processor;
        processor.result_name = planned.result_name;
        const bool ok = process_video(processor, planned.input, planned.folder, gif_limit_seconds(planned.input),
            m_mode.online);
        return {ok ? 0 : 1};
    }
    case file_type::image:
        return process_image(planned.input, planned.picture);
    case file_type::unknown:
        break;
    }
    std::cout << error_prefix << "\"Process file\" : unknown file type: " + shown_path(planned.input) + "\n";
    return {1};
}

offline_result offline_run::process_file(const fs::path& file, const fs::path& result_folder)
{
    // Opened as it is read, a FIFO or a device could hold the run for ever.
    if (const auto kind = special_file_kind(file)) {
        std::cout << error_prefix << "\"Process file\" : " + shown_path(file) + " is " + *kind
                + ", not a regular file\n";
        return {1};
    }
    const planned_input planned = plan(file, result_folder);
    if (refuse_overwriting_inputs({planned}, {file}))
        return {1};
    if (planned.type != file_type::unknown)
        prepare_result_folder(planned.folder, !result_folder.empty());
    const offline_result result = run(planned);
    if (effect_failed(m_processor))
        report_effect_stop(file, {});
    return result;
}

bool offline_run::unwritten_for_effect(const fs::path& result) const
{
    if (!effect_failed(m_processor))
        return false;
    std::cout << unwritten_for_effect_line(result) + "\n";
    return true;
}

offline_result offline_run::process_image(const fs::path& file, const fs::path& output)
{
    std::cout << process_image_prefix << "image name: " << shown_path(output) << '\n';
    try {
        const std::string mock = ftk_mock_lookup(file);
        full_image_t image = load_picture(file);
        const image_format format = image.get_format();
        data_t drawn = m_processor.effect_player->process_image(
            std::move(image), interfaces::pixel_format::rgba, params_with_mock(mock));
        check_drawn(drawn, format.width, format.height);
        if (unwritten_for_effect(output))
            return {1};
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

    // The entries are listed before anything is written, so outputs written
    // into the folder itself are never taken for inputs.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());

    // Sub-folders, hidden files (temporary results among them), what is not
    // a regular file (a FIFO, a device, a socket) and files that are neither
    // pictures nor videos are passed over (the result folder, when it lies
    // inside, silently).
    const face_mocks mocks(entries);
    std::vector<fs::path> inputs;
    for (const auto& entry : entries) {
        std::error_code error;
        if (fs::is_directory(entry, error)) {
            if (!same_file(entry, output_folder))
                std::cout << "Skipped " + shown_path(entry) + ": a folder is not processed\n";
        } else if (is_hidden(entry)) {
            std::cout << "Skipped " + shown_path(entry) + ": a hidden file is not processed\n";
        } else if (const auto kind = special_file_kind(entry)) {
            std::cout << "Skipped " + shown_path(entry) + ": " + *kind + " is not processed\n";
        } else if (mocks.contains(entry)) {
            // Read with its picture or video.
        } else if (file_type_from_extension(entry) == file_type::unknown) {
            std::cout << "Skipped " + shown_path(entry) + ": neither a picture nor a video\n";
        } else if (!m_mode.online || file_type_from_extension(entry) == file_type::image) {
            inputs.push_back(entry);
        }
    }

    // In the order of their names, whatever order the folder lists them in.
    std::sort(inputs.begin(), inputs.end(), [](const fs::path& a, const fs::path& b) {
        return a.native() < b.native();
    });

    if (!m_mode.online) {
        std::vector<planned_input> plans;
        for (const auto& input : inputs)
            plans.push_back(plan(input, output_folder));
        if (refuse_overwriting_inputs(plans, entries))
            return {1};
        prepare_result_folder(output_folder, true);
        clear_stale_inputs(folder, output_folder);
        offline_result result;
        for (std::size_t k = 0; k < plans.size() && !interrupted(); ++k) {
            result += run(plans[k]);
            // A failed effect would draw every later input without it.
            if (effect_failed(m_processor)) {
                report_effect_stop(plans[k].input, {inputs.begin() + static_cast<std::ptrdiff_t>(k) + 1, inputs.end()});
                break;
            }
        }
        return result;
    }

    planned_input written;
    for (const auto& image : inputs)
        written.outputs.push_back(output_folder / image.filename());
    if (refuse_overwriting_inputs({written}, entries))
        return {1};
    prepare_result_folder(output_folder, true);
    clear_stale_inputs(folder, output_folder);
    return process_images_online(inputs, output_folder);
}

// The images of a folder as one video-processing run (one per picture size),
// one pass each.
offline_result offline_run::process_images_online(const std::vector<fs::path>& images, const fs::path& output_folder)
{
    offline_result result;
    interfaces::effect_player& player = *m_processor.effect_player;
    bool started = false;
    image_format run_format;
    for (std::size_t k = 0; k < images.size() && !interrupted(); ++k) {
        const fs::path& file = images[k];
        try {
            full_image_t image = load_picture(file);
            const image_format format = image.get_format();
            std::cout << process_image_prefix << "image name: " << shown_path(file.filename()) << '\n';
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
            if (unwritten_for_effect(output_folder / file.filename())) {
                ++result.failures;
                report_effect_stop(file, {images.begin() + static_cast<std::ptrdiff_t>(k) + 1, images.end()});
                break;
            }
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

} // namespace

std::uint64_t machine_memory()
{
    const auto pages = ::sysconf(_SC_PHYS_PAGES);
    const auto page_size = ::sysconf(_SC_PAGESIZE);
    std::uint64_t memory = pages > 0 && page_size > 0
        ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
        : std::numeric_limits<std::uint64_t>::max();
    // The limit of the process's control group, version 2 or 1 ("max" or a
    // figure beyond the physical memory when there is none).
    for (const char* limit : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::ifstream file(limit);
        std::uint64_t bytes = 0;
        if (file >> bytes && bytes > 0)
            memory = std::min(memory, bytes);
    }
    return memory;
}

void check_still_picture_memory(std::uint32_t width, std::uint32_t height, std::uint64_t memory)
{
    const std::uint64_t needed = std::uint64_t{width} * height * 4 * memory_bounds::still_picture_copies;
    if (needed > memory)
        ZYK_THROW(std::invalid_argument, "The picture is " << width << "x" << height << " pixels: drawing it takes "
                                                           << needed / (1024 * 1024) << " MB, more than the machine's "
                                                           << memory / (1024 * 1024) << " MB of memory");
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
    offline_result result{1};
    try {
        std::error_code error;
        const fs::file_status status = fs::status(input, error);
        if (error && status.type() != fs::file_type::not_found)
            throw fs::filesystem_error("status", input, error);
        offline_run run(processor, mode);
        if (!interrupted()) {
            result = fs::is_directory(status) ? run.process_directory(input, result_folder)
                                              : run.process_file(input, result_folder);
        }
    } catch (const std::exception& e) {
        if (!interrupted())
            std::cout << error_prefix << "\"Offline processing\" failed: " + printable(e.what()) + "\n";
    } catch (...) {
        if (!interrupted())
            std::cout << error_prefix << "\"Offline processing\" failed: unknown error\n";
    }
    if (const int signal = interrupt_signal()) {
        report_interruption(signal);
        result.signal = signal;
    }
    return result;
}

std::string interruption_line(int signal)
{
    return std::string(error_prefix) + "\"Offline processing\" interrupted by " + signal_name(signal)
        + ": the unfinished results were removed\n";
}

void report_interruption(int signal) noexcept
{
    say_interruption([signal] { std::cout << interruption_line(signal) << std::flush; });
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
        std::cout << error_prefix << "\"Offline processing\" failed: " << printable(e.what()) << '\n';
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
