/*
 * Measures distances over the grid of a lips mask and takes back those changes to the mask that
 * would leave it ragged or broken. The grid's flags and the refined mask describe the same pixels,
 * and undo resets both together, so the later steps see the mask as it then stands. limit_growth
 * trims columns that grew much farther than their neighbours, and keep_connected then removes
 * stray changes and links between the opening and the outside. Both work through lists of changed
 * cells, which must name every cell flagged as joined or left.
 */
#include <zyk/recognizer/internal/algorithms/lip_colours/mask_grid.hpp>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zyk::algorithms::lips {

// Lowers each cell to its smallest seed plus path length, in one sweep down and one up. Both steps
// are even, so a sum keeps the lowest bit of its seed: a cell beside a seed of 1 gets 1911, one
// beside a seed of 0 gets 1910. At equal distance the seed of 0 therefore wins. Seeds need room
// for a corner step to be added without overflow.
void chamfer(const part_grid& grid, std::vector<std::int32_t>& first, std::vector<std::int32_t>& second)
{
    constexpr std::int32_t side = 2 * 955;
    constexpr std::int32_t corner = 2 * 1369;
    const int w = grid.width;
    // Takes only values from the neighbouring row, which is already final for this sweep, so the
    // cells do not depend on each other and can be handled in groups. It reads one cell beyond
    // either end of the row, so the grid needs a border.
    const auto from_row = [&](std::int32_t* v, const std::int32_t* from) {
        int x = 0;
#if defined(__SSE2__)
        // Four cells at a time (the smaller of two: where the first is
        // greater, the second).
        const auto smaller = [](__m128i p, __m128i q) {
            // Where p is greater the mask is all ones and p ^ (p ^ q) gives q; elsewhere it is
            // zero and p stays.
            return _mm_xor_si128(p, _mm_and_si128(_mm_xor_si128(p, q), _mm_cmpgt_epi32(p, q)));
        };
        const auto at = [](const std::int32_t* c) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)); };
        for (; x + 4 <= grid.cols; x += 4) {
            const __m128i above = smaller(at(v + x), _mm_add_epi32(at(from + x), _mm_set1_epi32(side)));
            const __m128i corners = _mm_add_epi32(smaller(at(from + x - 1), at(from + x + 1)), _mm_set1_epi32(corner));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x), smaller(above, corners));
        }
#endif
        for (; x < grid.cols; ++x) {
            v[x] = std::min(std::min(v[x], from[x] + side), std::min(from[x - 1], from[x + 1]) + corner);
        }
    };
    // Each pass takes the row it comes from first, then the pixel before.
    for (int y = 0; y < grid.rows; ++y) {
        std::int32_t* a = &first[static_cast<std::size_t>(grid.index(y, 0))];
        std::int32_t* b = &second[static_cast<std::size_t>(grid.index(y, 0))];
        from_row(a, a - w);
        from_row(b, b - w);
        // The cell before is kept at hand, not read back from memory.
        std::int32_t before_a = a[-1];
        std::int32_t before_b = b[-1];
        // Here each cell depends on the one just written, so this loop must run in order and after
        // from_row.
        for (int x = 0; x < grid.cols; ++x) {
            a[x] = before_a = std::min(a[x], before_a + side);
            b[x] = before_b = std::min(b[x], before_b + side);
        }
    }
    for (int y = grid.rows - 1; y >= 0; --y) {
        std::int32_t* a = &first[static_cast<std::size_t>(grid.index(y, 0))];
        std::int32_t* b = &second[static_cast<std::size_t>(grid.index(y, 0))];
        from_row(a, a + w);
        from_row(b, b + w);
        std::int32_t before_a = a[grid.cols];
        std::int32_t before_b = b[grid.cols];
        for (int x = grid.cols - 1; x >= 0; --x) {
            a[x] = before_a = std::min(a[x], before_a + side);
            b[x] = before_b = std::min(b[x], before_b + side);
        }
    }
}

// Puts one pixel back to the original mask's value and its flags to match: a drawn cell is lip
// again and no longer left, an undrawn one is neither lip nor joined.
void undo(part_grid& grid, int i, cv::Mat& refined, const cv::Mat& original)
{
    // The grid has one border row above the picture, hence the 1 taken off.
    const int y = i / grid.width - 1;
    const int x = grid.column(i);
    refined.at<std::uint8_t>(y, x) = original.at<std::uint8_t>(y, x);
    std::uint8_t& f = grid[i];
    f = static_cast<std::uint8_t>((f & part_grid::drawn) != 0 ? (f | part_grid::now) & ~part_grid::left
                                                             : f & ~(part_grid::now | part_grid::joined));
}

// Cuts back growth that sticks out in single columns. `joined` must be in row order, because the
// runs are built up from cell to cell.
void limit_growth(part_grid& grid, const std::vector<int>& joined, int columns, cv::Mat& refined,
    const cv::Mat& original, std::vector<std::int16_t>& run)
{
    using f = part_grid::flag;
    // Each joined cell's run is set before any cell reads it: the cell it
    // comes from is visited first in either direction.
    run.resize(grid.flags.size());
    std::vector<int> longest(static_cast<std::size_t>(grid.cols));
    std::vector<int> limit(static_cast<std::size_t>(grid.cols));
    std::vector<int> around(static_cast<std::size_t>(columns));
    // The first pass follows growth down from the cell above, the second growth up from the cell
    // below. Cells undone in the first pass have lost their joined flag and break the chains of
    // the second.
    for (const int step : {-grid.width, grid.width}) {
        // Downwards the cells come in order, upwards in reverse.
        const auto each = [&](const auto& visit) {
            if (step < 0) {
                std::for_each(joined.begin(), joined.end(), visit);
            } else {
                std::for_each(joined.rbegin(), joined.rend(), visit);
            }
        };
        std::fill(longest.begin(), longest.end(), 0);
        each([&](int i) {
            if ((grid[i] & f::joined) == 0) {
                return;
            }
            const int from = i + step;
            // A cell next to a drawn one starts a run at 1 and each further cell adds 1. A cell
            // whose chain does not lead back to a drawn one gets 0, which no limit can cut.
            const auto r = static_cast<std::int16_t>((grid[from] & f::drawn) != 0 ? 1
                    : (grid[from] & f::joined) != 0 && run[static_cast<std::size_t>(from)] > 0
                    ? run[static_cast<std::size_t>(from)] + 1
                    : 0);
            run[static_cast<std::size_t>(i)] = r;
            auto& l = longest[static_cast<std::size_t>(grid.column(i))];
            l = std::max(l, static_cast<int>(r));
        });
        for (int x = 0; x < grid.cols; ++x) {
            // Beyond the picture's sides the outermost column is counted again.
            for (int k = 0; k < columns; ++k) {
                around[static_cast<std::size_t>(k)]
                    = longest[static_cast<std::size_t>(std::clamp(x + k - columns / 2, 0, grid.cols - 1))];
            }
            const auto middle = around.begin() + static_cast<std::ptrdiff_t>(columns / 2);
            std::nth_element(around.begin(), middle, around.end());
            // The median lets a broad growth stand and stops a lone spike: longest runs of 1, 1,
            // 6, 1, 2 give the middle column a limit of 1, and its cells with runs 2 to 6 go back.
            limit[static_cast<std::size_t>(x)] = std::min(longest[static_cast<std::size_t>(x)], *middle);
        }
        each([&](int i) {
            const int most = limit[static_cast<std::size_t>(grid.column(i))];
            if ((grid[i] & f::joined) != 0 && run[static_cast<std::size_t>(i)] > most) {
                undo(grid, i, refined, original);
            }
        });
    }
}

void keep_connected(part_grid& grid, const std::vector<int>& joined, const std::vector<int>& left, cv::Mat& refined,
    const cv::Mat& original, std::vector<int>& part, std::vector<int>& queue)
{
    using f = part_grid::flag;
    const auto kept_lips = [](std::uint8_t c) { return (c & (f::drawn | f::now)) == (f::drawn | f::now); };
    const auto kept_undrawn = [](std::uint8_t c) { return (c & (f::drawn | f::now)) == 0; };
    // Joined cells not reached from lips that stayed are islands and go back. They are settled
    // before the left cells because a cell put back here is undrawn again and can then support a
    // left cell beside it.
    grid.spread(joined, f::joined, f::reached, [&](int i) { return grid.beside(i, kept_lips); });
    for (const int i : joined) {
        if ((grid[i] & (f::joined | f::reached)) == f::joined) {
            undo(grid, i, refined, original);
        }
    }
    // The mirror case: a hole in the lips with no link to undrawn pixels is filled again.
    grid.spread(left, f::left, f::reached, [&](int i) { return grid.beside(i, kept_undrawn); });
    for (const int i : left) {
        if ((grid[i] & (f::left | f::reached)) == f::left) {
            undo(grid, i, refined, original);
        }
    }
    // The opening: undrawn, enclosed, still undrawn.
    const auto open = [](std::uint8_t c) { return (c & (f::drawn | f::now | f::outside | f::rim)) == 0; };
    const auto out = [](std::uint8_t c) { return (c & (f::outside | f::rim)) != 0 && (c & f::now) == 0; };
    constexpr auto both = static_cast<std::uint8_t>(f::left | f::reached | f::also);
    // A left cell with both marks is on a path from the opening to the outside through the lips.
    const auto bridges = [&](int i) { return (grid[i] & both) == both; };
    // Only the cells that leave the lips are labelled.
    part.resize(grid.flags.size());
    for (const int i : left) {
        part[static_cast<std::size_t>(i)] = -1;
    }
    // The first round gives back one edge of each bridging part; the second marks the cells afresh
    // and gives back whatever still bridges.
    for (const bool whole : {false, true}) {
        grid.spread(left, f::left, f::reached, [&](int i) { return grid.beside(i, open); });
        grid.spread(left, f::left, f::also, [&](int i) { return grid.beside(i, out); });
        if (whole) {
            for (const int i : left) {
                if (bridges(i)) {
                    undo(grid, i, refined, original);
                }
            }
            break;
        }
        // Each part that would open the mouth gets back the fewer of its
        // pixels: those beside the opening or those beside the outside.
        std::vector<std::array<int, 2>> counts;
        for (const int start : left) {
            if (!bridges(start) || part[static_cast<std::size_t>(start)] >= 0) {
                continue;
            }
            const int label = static_cast<int>(counts.size());
            counts.push_back({0, 0});
            queue.assign(1, start);
            part[static_cast<std::size_t>(start)] = label;
            // The queue grows while it is read, so it is walked by index. A cell beside both the
            // opening and the outside counts on both sides.
            for (std::size_t k = 0; k < queue.size(); ++k) {
                const int i = queue[k];
                counts.back()[0] += grid.beside(i, open) ? 1 : 0;
                counts.back()[1] += grid.beside(i, out) ? 1 : 0;
                for (const int step : grid.around) {
                    const int j = i + step;
                    // bridges must be tested first: it holds only for left cells, and other cells
                    // carry stale labels from earlier use of the buffer.
                    if (bridges(j) && part[static_cast<std::size_t>(j)] < 0) {
                        part[static_cast<std::size_t>(j)] = label;
                        queue.push_back(j);
                    }
                }
            }
        }
        for (const int i : left) {
            const int label = part[static_cast<std::size_t>(i)];
            if (label < 0) {
                continue;
            }
            const auto& [by_opening, by_outside] = counts[static_cast<std::size_t>(label)];
            // With 3 cells beside the opening and 8 beside the outside, the 3 go back; a tie also
            // closes the opening's side. Cells further inside the part stay out of the lips.
            if (by_opening <= by_outside ? grid.beside(i, open) : grid.beside(i, out)) {
                undo(grid, i, refined, original);
            }
        }
    }
}

} // namespace zyk::algorithms::lips
