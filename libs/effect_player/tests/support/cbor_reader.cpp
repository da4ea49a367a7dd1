#include "cbor_reader.hpp"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zyk::testing {
namespace {

using nlohmann::json;

// Items nest this deep at the most (a recording's nest four deep): deeper
// bytes are refused rather than followed on the stack.
constexpr int deepest = 32;

// Reads the kinds of CBOR item a recording holds (unsigned integers, byte
// and text strings, arrays, maps with text keys, booleans) from bytes that
// may be anything. Every length and count is checked against the bytes that
// are left before anything is allocated for it: a count read from the input
// never sizes an allocation by itself.
class item_reader {
public:
    item_reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    [[nodiscard]] std::size_t position() const noexcept { return m_at; }
    [[nodiscard]] bool at_end() const noexcept { return m_at == m_size; }

    [[nodiscard]] std::uint8_t peek() const
    {
        need(1);
        return m_data[m_at];
    }

    // The break that ends an indefinite array or map, if it is next.
    bool take_break()
    {
        if (peek() != 0xFF) {
            return false;
        }
        ++m_at;
        return true;
    }

    // An item's first byte and its argument; `indefinite` for the argument
    // 31 of strings, arrays and maps.
    struct head {
        int major = 0;
        std::uint64_t argument = 0;
        bool indefinite = false;
    };

    head read_head()
    {
        const std::uint8_t first = peek();
        ++m_at;
        head h;
        h.major = first >> 5;
        const int info = first & 0x1F;
        if (info < 24) {
            h.argument = static_cast<std::uint64_t>(info);
        } else if (info <= 27) {
            const std::size_t bytes = std::size_t{1} << (info - 24);
            need(bytes);
            for (std::size_t i = 0; i < bytes; ++i) {
                h.argument = (h.argument << 8) | m_data[m_at + i];
            }
            m_at += bytes;
        } else if (info == 31 && h.major >= 2 && h.major <= 5) {
            h.indefinite = true;
        } else {
            throw std::runtime_error("not a complete CBOR item");
        }
        return h;
    }

    json item(int depth = 0)
    {
        if (depth > deepest) {
            throw std::runtime_error("CBOR items nested too deep");
        }
        const head h = read_head();
        switch (h.major) {
        case 0:
            return h.argument;
        case 2: {
            const auto bytes = string_bytes(h);
            return json::binary(byte_vector(bytes, bytes + h.argument));
        }
        case 3: {
            const auto bytes = string_bytes(h);
            return std::string(reinterpret_cast<const char*>(bytes), h.argument);
        }
        case 4: {
            json out = json::array();
            const std::uint64_t count = h.indefinite ? 0 : counted(h, 1);
            for (std::uint64_t i = 0; h.indefinite ? !take_break() : i < count; ++i) {
                out.push_back(item(depth + 1));
            }
            return out;
        }
        case 5: {
            json out = json::object();
            const std::uint64_t count = h.indefinite ? 0 : counted(h, 2);
            for (std::uint64_t i = 0; h.indefinite ? !take_break() : i < count; ++i) {
                const json key = item(depth + 1);
                if (!key.is_string() || out.contains(key.get<std::string>())) {
                    throw std::runtime_error("map keys must be distinct texts");
                }
                out[key.get<std::string>()] = item(depth + 1);
            }
            return out;
        }
        case 7:
            if (h.argument == 20 || h.argument == 21) {
                return h.argument == 21;
            }
            break;
        default:
            break;
        }
        throw std::runtime_error("unexpected CBOR item");
    }

private:
    void need(std::uint64_t count) const
    {
        if (count > m_size - m_at) {
            throw std::runtime_error("not a complete CBOR item");
        }
    }

    // A definite string's bytes, checked to lie in the input (a recording
    // writes no string in chunks).
    const std::uint8_t* string_bytes(const head& h)
    {
        if (h.indefinite) {
            throw std::runtime_error("unexpected CBOR item");
        }
        need(h.argument);
        const std::uint8_t* bytes = m_data + m_at;
        m_at += h.argument;
        return bytes;
    }

    // A definite count of elements of at least `bytes_each` bytes, checked
    // against the bytes that are left.
    std::uint64_t counted(const head& h, std::uint64_t bytes_each) const
    {
        if (h.argument > (m_size - m_at) / bytes_each) {
            throw std::runtime_error("not a complete CBOR item");
        }
        return h.argument;
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

byte_vector read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json decode_item(const std::uint8_t* data, std::size_t size, std::size_t* used)
{
    item_reader reader(data, size);
    json item = reader.item();
    if (used != nullptr) {
        *used = reader.position();
    }
    return item;
}

byte_vector inflate_stream(const byte_vector& stream)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        throw std::runtime_error("inflateInit");
    }
    byte_vector out;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t done = out.size();
        out.resize(done + 65536);
        z.next_out = out.data() + done;
        z.avail_out = 65536;
        status = inflate(&z, Z_NO_FLUSH);
        out.resize(done + 65536 - z.avail_out);
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) {
        throw std::runtime_error("not one complete zlib stream");
    }
    return out;
}

recording decode_recording(const byte_vector& file)
{
    recording r;
    item_reader reader(file.data(), file.size());
    r.header = reader.item();
    const auto array = reader.read_head();
    if (array.major != 4 || !array.indefinite) {
        throw std::runtime_error("the frames are not an indefinite array");
    }
    while (!reader.take_break()) {
        if (reader.peek() >> 5 == 2) {
            const auto plain = inflate_stream(binary(reader.item()));
            std::size_t used = 0;
            r.frames.push_back(decode_item(plain.data(), plain.size(), &used));
            if (used != plain.size()) {
                throw std::runtime_error("bytes after a compressed frame's map");
            }
            r.compressed.push_back(true);
        } else {
            if (reader.peek() != 0xBF) {
                throw std::runtime_error("a frame is neither an indefinite map nor a compressed one");
            }
            r.frames.push_back(reader.item());
            r.compressed.push_back(false);
        }
    }
    if (!reader.at_end()) {
        throw std::runtime_error("bytes after the frame array");
    }
    return r;
}

std::vector<std::uint64_t> frame_numbers(const recording& file)
{
    std::vector<std::uint64_t> numbers;
    for (const auto& f : file.frames) {
        numbers.push_back(f.at("frame_number").get<std::uint64_t>());
    }
    return numbers;
}

byte_vector binary(const nlohmann::json& value)
{
    return value.get_binary();
}

} // namespace zyk::testing
