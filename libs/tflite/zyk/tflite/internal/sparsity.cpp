/*
 * Rebuilds a dense array from a sparse constant by walking the format's levels recursively. The
 * constructor checks the description and derives block sizes and the expanded extents, which the
 * later steps rely on. Then run allocates the result and starts the walk, visit descends one
 * traversal level per call while recording a coordinate, and store turns the finished coordinates
 * into one element copy. The position passed down the levels ends up as the index of the stored
 * value.
 */
#include <zyk/tflite/internal/sparsity.hpp>

#include <cstring>

namespace zyk::tflite {

namespace {

class expander {
public:
    expander(const shape_t& dense_shape, std::size_t element_bytes, const sparsity& format, const byte_buffer& values)
        : m_shape(dense_shape)
        , m_element_bytes(element_bytes)
        , m_format(format)
        , m_values(values)
        , m_value_count(values.size() / element_bytes)
    {
        const std::size_t rank = dense_shape.size();
        const std::size_t blocks = format.block_map.size();
        const std::size_t levels = rank + blocks;
        // Expanded dimensions are numbered with the tensor's own first, 0 to rank - 1, and the
        // block dimensions after them.
        if (format.traversal_order.size() != levels || format.dimensions.size() != levels) {
            throw model_error("Sparse tensor: traversal order and dimension metadata do not match its rank");
        }
        // Which traversal level describes each expanded dimension; each must
        // appear exactly once.
        std::vector<int> level_of(levels, -1);
        for (std::size_t level = 0; level < levels; ++level) {
            const auto d = format.traversal_order[level];
            // Entries that are in range and distinct, one per level, form a permutation, so no -1
            // is left in level_of when the block lookup below indexes with it.
            if (d < 0 || static_cast<std::size_t>(d) >= levels || level_of[static_cast<std::size_t>(d)] != -1) {
                throw model_error("Sparse tensor: invalid traversal order");
            }
            level_of[static_cast<std::size_t>(d)] = static_cast<int>(level);
        }
        // Block sizes come from the (dense) metadata of the block dimensions.
        m_block_of.assign(rank, -1);
        m_block_size.assign(rank, 1);
        m_expanded.assign(levels, 0);
        for (std::size_t b = 0; b < blocks; ++b) {
            const auto d = format.block_map[b];
            if (d < 0 || static_cast<std::size_t>(d) >= rank || m_block_of[static_cast<std::size_t>(d)] != -1) {
                throw model_error("Sparse tensor: invalid block map");
            }
            const auto& meta = format.dimensions[static_cast<std::size_t>(level_of[rank + b])];
            // The size is tested for being positive before it divides. A remainder would make the
            // outer extent round down and lose the tail of the dimension.
            if (!meta.dense || meta.dense_size <= 0 || dense_shape[static_cast<std::size_t>(d)] % meta.dense_size != 0) {
                throw model_error("Sparse tensor: invalid block size");
            }
            m_block_of[static_cast<std::size_t>(d)] = static_cast<int>(b);
            m_block_size[static_cast<std::size_t>(d)] = meta.dense_size;
            m_expanded[rank + b] = meta.dense_size;
        }
        for (std::size_t d = 0; d < rank; ++d) {
            // With shape {8, 6} and blocks of 4 on dimension 0, the expanded extents are {2, 6,
            // 4}.
            m_expanded[d] = dense_shape[d] / m_block_size[d];
        }
        for (std::size_t level = 0; level < levels; ++level) {
            const auto& meta = format.dimensions[level];
            const auto size = m_expanded[static_cast<std::size_t>(format.traversal_order[level])];
            // The walk loops up to dense_size without checking each coordinate, so this equality
            // is what keeps dense levels in range. Sparse indices are checked as they are read.
            if (meta.dense && meta.dense_size != size) {
                throw model_error("Sparse tensor: dense dimension size does not match the shape");
            }
            // Non-decreasing segments within the index array: every stored
            // position is then reached at most once.
            if (!meta.dense) {
                std::int32_t previous = 0;
                for (const auto s : meta.segments) {
                    // Starting from 0 also rejects negative segments, so the cast is exact.
                    if (s < previous || static_cast<std::size_t>(s) > meta.indices.size()) {
                        throw model_error("Sparse tensor: invalid segment");
                    }
                    previous = s;
                }
            }
        }
        m_coords.assign(levels, 0);
    }

    byte_buffer run(std::size_t max_bytes)
    {
        const std::size_t count = element_count(m_shape);
        // Dividing the limit avoids overflow in count * m_element_bytes.
        if (count > max_bytes / m_element_bytes) {
            throw model_error("Sparse tensor: dense form is too large");
        }
        m_out = byte_buffer(count * m_element_bytes);
        if (count != 0) {
            visit(0, 0);
        }
        return std::move(m_out);
    }

private:
    // Here position numbers the entry reached on the level above. For a 2 x 3 matrix with segments
    // {0, 1, 3} and indices {2, 0, 1}, row 1 takes j = 1 and 2, giving columns 0 and 1 from values
    // 1 and 2.
    void visit(std::size_t level, std::size_t position)
    {
        if (level == m_format.dimensions.size()) {
            store(position);
            return;
        }
        const auto& meta = m_format.dimensions[level];
        const auto dim = static_cast<std::size_t>(m_format.traversal_order[level]);
        if (meta.dense) {
            const auto size = static_cast<std::size_t>(meta.dense_size);
            for (std::size_t i = 0; i < size; ++i) {
                m_coords[dim] = static_cast<std::int32_t>(i);
                visit(level + 1, position * size + i);
            }
            return;
        }
        // How many positions reach this level is known only during the walk, so the length is
        // checked here.
        if (position + 1 >= meta.segments.size()) {
            throw model_error("Sparse tensor: segment array is too short");
        }
        const auto first = meta.segments[position];
        const auto last = meta.segments[position + 1];
        for (auto j = first; j < last; ++j) {
            const auto index = meta.indices[static_cast<std::size_t>(j)];
            if (index < 0 || index >= m_expanded[dim]) {
                throw model_error("Sparse tensor: index out of range");
            }
            m_coords[dim] = index;
            visit(level + 1, static_cast<std::size_t>(j));
        }
    }

    void store(std::size_t value_index)
    {
        // A trailing partial element is not counted, as the division rounded down.
        if (value_index >= m_value_count) {
            throw model_error("Sparse tensor: too few stored values");
        }
        const std::size_t rank = m_shape.size();
        std::size_t offset = 0;
        for (std::size_t d = 0; d < rank; ++d) {
            std::size_t c = static_cast<std::size_t>(m_coords[d]);
            if (m_block_of[d] >= 0) {
                // Outer coordinate 1 and inner coordinate 2 with blocks of 4 give 6.
                c = c * static_cast<std::size_t>(m_block_size[d])
                    + static_cast<std::size_t>(m_coords[rank + static_cast<std::size_t>(m_block_of[d])]);
            }
            // Row-major: coordinates (6, 5) in shape {8, 6} give 6 * 6 + 5 = 41.
            offset = offset * static_cast<std::size_t>(m_shape[d]) + c;
        }
        std::memcpy(m_out.data() + offset * m_element_bytes, m_values.data() + value_index * m_element_bytes,
                    m_element_bytes);
    }

    // The arguments are held by reference and must outlive the expander.
    const shape_t& m_shape;
    std::size_t m_element_bytes;
    const sparsity& m_format;
    const byte_buffer& m_values;
    std::size_t m_value_count;
    std::vector<int> m_block_of;
    std::vector<std::int32_t> m_block_size;
    std::vector<std::int32_t> m_expanded;
    std::vector<std::int32_t> m_coords;
    byte_buffer m_out;
};

} // namespace

byte_buffer densify(const shape_t& dense_shape, std::size_t element_bytes, const sparsity& format,
                    const byte_buffer& values, std::size_t max_bytes)
{
    // Must precede the expander, whose constructor divides by this size.
    if (element_bytes == 0) {
        throw model_error("Sparse tensor: unsupported element type");
    }
    return expander(dense_shape, element_bytes, format, values).run(max_bytes);
}

} // namespace zyk::tflite
