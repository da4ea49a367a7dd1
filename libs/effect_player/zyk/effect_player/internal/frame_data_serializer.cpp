/*
 * Writes a recording of frames to a file as two CBOR items in a row: a header map, then an
 * open-ended array with one element per frame. A table pairs a feature name with an event type and
 * the function that turns such an event into a CBOR item. serialize_frame gathers the selected
 * features into a map, encode turns it into bytes, and append puts them over the array's closing
 * byte and writes a new one, so the file is a complete recording after each successful append. The
 * object takes no lock, so calls on it must not overlap.
 */
#include <zyk/effect_player/internal/frame_data_serializer.hpp>

#include <zyk/effect_player/internal/cbor_helpers.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/compressor.hpp>
#include <zyk/utils/error.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace zyk::serialization {
namespace {

using namespace cbor_helpers;

// 4-byte words in a fixed byte order, whatever the host's.
enum class word_order { little, big };

// Shifting the value, rather than copying its memory, makes the result independent of the host:
// 0x11223344 gives 44 33 22 11 in little order and 11 22 33 44 in big.
void put_word(std::vector<std::uint8_t>& out, std::uint32_t word, word_order order)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = order == word_order::little ? 8 * i : 8 * (3 - i);
        out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

// A byte string of the words of 4-byte values (floats, 32-bit integers or
// records made only of them).
template<typename T>
cbor_item_ptr words(const T* values, std::size_t count, word_order order)
{
    // Only the size is checked. A record with 8-byte fields would pass too, but each half would be
    // ordered on its own.
    static_assert(sizeof(T) % 4 == 0);
    const std::size_t word_count = count * sizeof(T) / 4;
    std::vector<std::uint32_t> raw(word_count);
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (word_count != 0) {
        std::memcpy(raw.data(), values, word_count * 4);
    }
    std::vector<std::uint8_t> out;
    out.reserve(word_count * 4);
    for (const auto w : raw) {
        put_word(out, w, order);
    }
    return bytes(out.data(), out.size());
}

// The elements go out as one flat run with neither count nor shape, so a reader has to know the
// element type to split them again.
template<typename T>
cbor_item_ptr big_endian(const std::vector<T>& values)
{
    return words(values.data(), values.size(), word_order::big);
}

template<typename T>
cbor_item_ptr little_endian(const T& record)
{
    return words(&record, 1, word_order::little);
}

cbor_item_ptr format_map(const image_format& format)
{
    // The 5 is the room for entries in a map that does not grow, so it must change together with
    // the add calls below.
    auto map = definite_map(5);
    add(map, "camera_size_width", uint32(format.width));
    add(map, "camera_size_height", uint32(format.height));
    // An orientation without a name in the table makes at() throw std::out_of_range, and the frame
    // is not written.
    add(map, "camera_orientation",
        text(camera_orientation_names().at(static_cast<std::int32_t>(format.orientation))));
    add(map, "require_mirroring", boolean(format.require_mirroring));
    // Stored as decimal text, not as a CBOR number, so readers have to parse it.
    add(map, "face_orientation", text(std::to_string(format.face_orientation)));
    return map;
}

// Expects exactly one kind of pixels, YUV or BPC8, and throws std::logic_error for none or both.
// The entry names tell a reader which kind it has.
cbor_item_ptr write_full_image(const base_event_iface& event)
{
    const auto& image = static_cast<const full_image_t&>(event);
    bool yuv = false;
    bool bpc8 = false;
    try {
        yuv = image.has_yuv();
        bpc8 = image.has_bpc8();
    } catch (const std::logic_error&) {
        // An image without pixels: refused below.
    }
    if (!yuv && !bpc8) {
        ZYK_THROW(std::logic_error, "Full image has no image data provided");
    }
    if (yuv && bpc8) {
        ZYK_THROW(std::logic_error, "Full image contains YUV and BPC8 data both");
    }
    auto map = definite_map(3);
    if (yuv) {
        const auto& picture = image.get_yuv();
        // Widening the width first keeps the product from overflowing in 32 bits. The planes are
        // read as tightly packed rows: 640 by 480 takes 307200 bytes of y and half of that,
        // 153600, of uv.
        const std::size_t size = std::size_t{picture.format.width} * picture.format.height;
        add(map, "y", bytes(picture.y_plane.get(), size));
        add(map, "uv", bytes(picture.uv_plane.get(), size / 2));
        add(map, "image_format", format_map(picture.format));
    } else {
        const auto& picture = image.get_bpc8();
        const std::size_t size
            = std::size_t{bytes_per_pixel(picture.pixel_format)} * picture.format.width * picture.format.height;
        add(map, "bpc8", bytes(picture.data.get(), size));
        add(map, "pixel_format", uint32(static_cast<std::uint32_t>(picture.pixel_format)));
        add(map, "image_format", format_map(picture.format));
    }
    return map;
}

// Byte order differs by field: the rectangle and camera position are little-endian, the arrays
// big-endian, and a reader must follow the same split. The triangles are stored once beside the
// faces, not per face.
cbor_item_ptr write_recognition_result(const base_event_iface& event)
{
    const auto& result = static_cast<const ftk_recognition_result&>(event);
    auto faces = definite_array(result.faces.size());
    for (const auto& face : result.faces) {
        auto map = definite_map(6);
        add(map, "face_rect", little_endian(face.face_rect));
        add(map, "camera_pos", little_endian(face.camera_pos));
        add(map, "landmarks", big_endian(face.landmarks));
        add(map, "latents", big_endian(face.latents));
        add(map, "vertices", big_endian(face.vertices));
        add(map, "emotions", big_endian(face.emotions));
        push(faces, map);
    }
    auto map = definite_map(2);
    add(map, "faces", faces);
    add(map, "ftk_rec_res_triangles", big_endian(result.triangles));
    return map;
}

// Stores the plane's bytes alone; its width and height are not recorded with it.
template<typename Plane>
cbor_item_ptr write_plane(const base_event_iface& event)
{
    const auto& plane = static_cast<const Plane&>(event);
    return bytes(plane.bytes.data(), plane.bytes.size());
}

// Records the first face only. Without faces the result is an empty map, so the feature's key
// still appears in the frame.
cbor_item_ptr write_external_faces(const base_event_iface& event)
{
    const auto& external = static_cast<const external_faces_data&>(event);
    if (external.faces.empty()) {
        return definite_map(0);
    }
    const auto& face = external.faces.front();
    auto map = definite_map(4);
    add(map, "vertices", big_endian(face.vertices));
    add(map, "model_matrix", big_endian(face.model_matrix));
    add(map, "view_matrix", big_endian(face.view_matrix));
    add(map, "projection_matrix", big_endian(face.projection_matrix));
    return map;
}

cbor_item_ptr mask_map(const transformed_mask<byte_vector>& mask)
{
    auto map = definite_map(6);
    add(map, "width", uint32(static_cast<std::uint32_t>(mask.width)));
    add(map, "height", uint32(static_cast<std::uint32_t>(mask.height)));
    add(map, "channel", uint32(static_cast<std::uint32_t>(mask.channel)));
    add(map, "inverse", boolean(mask.inverse));
    add(map, "mask", bytes(mask.mask.data(), mask.mask.size()));
    const auto& matrix = mask.basis_transform.get_matrix_raw();
    add(map, "basis_transform", words(matrix.data(), matrix.size(), word_order::big));
    return map;
}

cbor_item_ptr write_eyes(const base_event_iface& event)
{
    const auto& eyes = static_cast<const eyes_mask&>(event);
    auto map = definite_map(2);
    add(map, "left", mask_map(eyes.left));
    add(map, "right", mask_map(eyes.right));
    return map;
}

// Taking the id and the cast from the same Mask keeps the two from disagreeing, which matters
// because the cast is unchecked.
template<typename Mask>
feature_entry mask_entry()
{
    return {Mask::id, [](const base_event_iface& event) { return mask_map(static_cast<const Mask&>(event)); }};
}

// Releases a buffer of libcbor's allocating serializer.
struct free_deleter {
    // The serializer's buffer comes from malloc, so it must go back through free and not delete.
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

} // namespace

// The keys are also the names stored in each frame's map, so renaming one changes the file format.
// In each row the id and the writer must belong to the same type, since the writers cast without
// checking.
const std::unordered_map<std::string, feature_entry>& feature_names()
{
    static const std::unordered_map<std::string, feature_entry> table{
        {"full_img", {full_image_t::id, write_full_image}},
        {"ftk_recognition_result", {ftk_recognition_result::id, write_recognition_result}},
        {"ftk_y_plane", {ftk_y_plane::id, write_plane<ftk_y_plane>}},
        {"ftk_uv_plane", {ftk_uv_plane::id, write_plane<ftk_uv_plane>}},
        {"external_face_data", {external_faces_data::id, write_external_faces}},
        {"eyes_mask", {eyes_mask::id, write_eyes}},
        {"occlusion_mask", mask_entry<occlusion_mask_event>()},
        {"lips_mask", mask_entry<lips_mask_event>()},
        {"body_mask", mask_entry<body_mask_event>()},
        {"hair_mask", mask_entry<hair_mask_event>()},
        {"bg_mask", mask_entry<background_mask_event>()},
        {"skin_mask", mask_entry<skin_mask_event>()},
    };
    return table;
}

// The header looks its compression up here with at(), so a value missing from this table makes the
// serializer's constructor throw.
const std::unordered_map<int, std::string>& compression_type_names()
{
    static const std::unordered_map<int, std::string> table{
        {compression_none, "COMPRESSION_TYPE_NONE"},
        {compression_zlib, "COMPRESSION_TYPE_ZLIB"},
    };
    return table;
}

const std::unordered_map<std::int32_t, std::string>& camera_orientation_names()
{
    static const std::unordered_map<std::int32_t, std::string> table{
        {0, "CAMERA_ORIENTATION_0"},
        {1, "CAMERA_ORIENTATION_90"},
        {2, "CAMERA_ORIENTATION_180"},
        {3, "CAMERA_ORIENTATION_270"},
    };
    return table;
}

namespace {

// Major type 4 (array) in the top three bits and 31 (length not given) in the rest: 4 * 32 + 31 =
// 159 = 0x9F.
constexpr std::uint8_t indefinite_array_head = 0x9F;
// Ends the innermost open-ended item, here the frame array.
constexpr std::uint8_t break_code = 0xFF;

// Writes every byte at the offset (a short write goes on where it stopped);
// false with errno set when the file takes no more.
bool write_all_at(int fd, const std::uint8_t* data, std::size_t size, std::int64_t at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of nothing sets no errno, so one is supplied for the callers that turn it
            // into text.
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        // If 60 of 100 bytes at offset 40 were taken, the next round writes the remaining 40 at
        // offset 100.
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

std::string frames_text(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " whole frame" : " whole frames");
}

} // namespace

frame_data_serializer::frame_data_serializer(std::string path, int compression, const device_info_map& device_info)
    : logged_object("frame_data_serializer")
    , m_path(std::move(path))
{
    // An existing file of this name is emptied at once, before anything else can fail.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        ZYK_THROW(write_error, "Unable to open file for write: " << m_path << ": " << std::strerror(errno));
    }
    try {
        // All known features are recorded until set_feature_keys replaces the list.
        for (const auto& [key, entry] : feature_names()) {
            m_feature_keys.push_back(key);
        }
        if (compression == compression_zlib) {
            m_compressor = make_zlib_compressor(-1);
        }
        // The header and an empty frame array.
        auto start = header(compression, device_info);
        start.push_back(indefinite_array_head);
        start.push_back(break_code);
        ZYK_LOG_INFO(get_logger()) << "Serialization started. " << m_path;
        if (!write_all_at(m_fd, start.data(), start.size(), 0)) {
            // Saved first, because the calls in remove_file may overwrite errno.
            const int error = errno;
            const bool removed = remove_file();
            ZYK_THROW(write_error, "Unable to write data to file " << m_path << ": " << std::strerror(error)
                                                                   << (removed ? "; the file was removed" : ""));
        }
        // m_end is the offset of the break byte, where the next frame will start. With a 50-byte
        // header the array head is at 50 and the break at 51, so the size 52 less one gives 51.
        m_end = static_cast<std::int64_t>(start.size()) - 1;
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the descriptor is
        // closed here. Removal comes before closing because remove_file compares the name with the
        // open descriptor.
        if (m_fd >= 0) {
            remove_file();
            ::close(std::exchange(m_fd, -1));
        }
        throw;
    }
}

frame_data_serializer::~frame_data_serializer()
{
    // An exception leaving a destructor would end the program, so a failed close is only logged.
    try {
        close();
    } catch (const std::exception& e) {
        ZYK_LOG_ERROR(get_logger()) << e.what();
    }
}

// Writes nothing, since the break byte is already in place; a recording without frames is kept as
// an empty array. Later attempts to append throw.
void frame_data_serializer::close()
{
    // Clearing m_fd first makes a second call do nothing, even when the system's close fails.
    const int fd = std::exchange(m_fd, -1);
    if (fd < 0) {
        return;
    }
    m_compressor.reset();
    m_feature_keys.clear();
    if (::close(fd) != 0) {
        ZYK_THROW(write_error, "Unable to close file " << m_path << ": " << std::strerror(errno));
    }
    ZYK_LOG_INFO(get_logger()) << "Serialization finished. " << m_path;
}

// Ends a recording that went wrong and returns a sentence on what became of the file, or an empty
// string if it was already closed. Whole frames are worth keeping: with three of them and an
// intact end the file stays, with none it is removed.
std::string frame_data_serializer::abandon() noexcept
{
    if (m_fd < 0) {
        return {};
    }
    std::string fate;
    try {
        // m_broken is set when append could not restore the closing byte after a failed write.
        if (m_frames == 0 || !m_broken.empty()) {
            const std::string why = m_broken.empty() ? "it held no whole frame" : "it could not be ended: " + m_broken;
            fate = remove_file() ? "the recording " + m_path + " was removed: " + why
                                 : "the recording " + m_path + " was left as it is: " + why;
        } else {
            fate = "the recording " + m_path + " keeps its " + frames_text(m_frames);
        }
    } catch (...) {
        // Out of memory for the text: the file is closed all the same.
    }
    ::close(std::exchange(m_fd, -1));
    return fate;
}

bool frame_data_serializer::remove_file() noexcept
{
    // Only the regular file that was opened, while its name still names it:
    // never a device given as the file, nor a file put in its place.
    struct stat opened {};
    struct stat named {};
    // Device and inode together identify a file. lstat does not follow links, so a symbolic link
    // at the path never matches and is left alone.
    return ::fstat(m_fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::lstat(m_path.c_str(), &named) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino && ::unlink(m_path.c_str()) == 0;
}

// The keys are not checked here: one that is missing from feature_names makes the next
// serialize_frame throw std::out_of_range.
void frame_data_serializer::set_feature_keys(std::vector<std::string> keys)
{
    m_feature_keys = std::move(keys);
}

std::vector<std::uint8_t> frame_data_serializer::header(int compression, const device_info_map& device_info) const
{
    auto header = definite_map(device_info.empty() ? 2 : 3);
    add(header, "file_format_version", text("1"));
    add(header, "compression_type", text(compression_type_names().at(compression)));
    if (!device_info.empty()) {
        auto info = definite_map(device_info.size());
        for (const auto& [key, value] : device_info) {
            add(info, key, text(value));
        }
        add(header, "device_info", info);
    }
    // Left uncompressed, because a reader learns the compression from this very map.
    return encode(header, false);
}

void frame_data_serializer::serialize_frame(const frame_data& frame)
{
    // Open-ended because the number of entries is not known beforehand: a selected feature the
    // frame lacks is left out, not stored as null.
    auto map = indefinite_map();
    add(map, "frame_number", uint64(frame.frame_number));
    add(map, "process_duration_ns", uint64(frame.process_duration_ns));
    add(map, "recognizer_start_ns", uint64(frame.recognizer_start_ns));
    const auto& table = feature_names();
    for (const auto& key : m_feature_keys) {
        const auto& entry = table.at(key);
        if (const auto* event = frame.find_event(entry.event_type)) {
            add(map, key, entry.write(*event));
        }
    }
    append(encode(map, true));
    // Reached only if append did not throw, so m_frames counts whole frames in the file, which
    // abandon relies on.
    ++m_frames;
}

std::vector<std::uint8_t> frame_data_serializer::encode(const cbor_item_ptr& item, bool compress) const
{
    std::uint8_t* raw = nullptr;
    std::size_t capacity = 0;
    const std::size_t length = cbor_serialize_alloc(item.get(), &raw, &capacity);
    // Takes ownership before the length is checked, so the buffer is freed on every way out.
    const std::unique_ptr<std::uint8_t, free_deleter> encoded(raw);
    if (length == 0) {
        ZYK_THROW(std::runtime_error, "Unable to allocate memory for cbor item");
    }
    if (!compress || !m_compressor) {
        return {encoded.get(), encoded.get() + length};
    }
    // The buffer grows as needed: a frame that does not shrink (noise, or
    // already compressed pictures) is stored as a slightly longer stream
    // rather than lost.
    std::vector<std::uint8_t> stream;
    stream.reserve(length + length / 1000 + 64);
    if (!m_compressor->compress(encoded.get(), length, stream)) {
        ZYK_THROW(std::runtime_error, "Compression error");
    }
    // The compressed stream is wrapped in a byte string to remain one valid array element; bare,
    // its bytes would be read as CBOR items. An element is thus a map without compression and a
    // byte string with it.
    const auto string_item = bytes(stream.data(), stream.size());
    // Cleared so that the second owner cannot end up with the pointer the first one already frees.
    raw = nullptr;
    capacity = 0;
    const std::size_t wrapped_length = cbor_serialize_alloc(string_item.get(), &raw, &capacity);
    const std::unique_ptr<std::uint8_t, free_deleter> wrapped(raw);
    if (wrapped_length == 0) {
        ZYK_THROW(std::runtime_error, "Unable to allocate memory for cbor item");
    }
    return {wrapped.get(), wrapped.get() + wrapped_length};
}

void frame_data_serializer::append(const std::vector<std::uint8_t>& bytes)
{
    if (m_fd < 0) {
        ZYK_THROW(write_error, "Unable to write data to file " << m_path << ": the file is closed");
    }
    // The frame overwrites the old break byte and a new one follows it. With m_end at 51 and 200
    // bytes, the frame fills 51 to 250 and the break goes to 251, the new m_end.
    const auto after = m_end + static_cast<std::int64_t>(bytes.size());
    if (write_all_at(m_fd, bytes.data(), bytes.size(), m_end) && write_all_at(m_fd, &break_code, 1, after)) {
        // Moves only after both writes succeeded, so on failure it still marks the end of the last
        // whole frame.
        m_end = after;
        return;
    }
    // Kept for the exception, since the repair below may change errno.
    const int error = errno;
    // Back to the end after the last whole frame: the byte rewritten lies
    // in the file already, and cutting the rest off takes no room.
    if (!write_all_at(m_fd, &break_code, 1, m_end) || ::ftruncate(m_fd, static_cast<off_t>(m_end + 1)) != 0) {
        // The exception still reports the original write error; this second one is kept for
        // abandon, which then tries to remove the file.
        m_broken = std::strerror(errno);
    }
    ZYK_THROW(write_error, "Unable to write data to file " << m_path << ": " << std::strerror(error));
}

} // namespace zyk::serialization
