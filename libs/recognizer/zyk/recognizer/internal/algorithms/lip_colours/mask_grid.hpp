#pragma once

// The part of a lips mask the colours settle, as a grid with what is known
// of each pixel, the distances measured over it, and the rules that keep the
// settled mask in one piece (lip_colours.hpp).

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::algorithms::lips {

// A weight (0..255) at which the colours are sure that a pixel is lip.
constexpr int sure_lip = 230;

// A distance no pixel lies at.
constexpr std::int32_t far = 1 << 28;

// The part's pixels on a grid one cell wider on every side (the rim, which
// belongs to no pixel), row by row, with what is known of each.
struct part_grid {
    enum flag : std::uint8_t {
        drawn = 1,    // 128 and more in the mask
        now = 2,      // 128 and more in the refined mask
        outside = 4,  // undrawn, reached from the rim through undrawn pixels side by side
        rim = 8,      // no pixel
        joined = 16,  // undrawn, now drawn
        left = 32,    // drawn, now undrawn
        reached = 64, // marks of a spread
        also = 128,
    };

    // `queue`: a buffer of the caller's, for the spread from the rim.
    part_grid(const cv::Mat& mask, std::vector<int>& queue)
        : rows(mask.rows)
        , cols(mask.cols)
        , width(mask.cols + 2)
        , flags(static_cast<std::size_t>((mask.rows + 2) * (mask.cols + 2)), rim)
        , around{-1, 1, -width, width, -width - 1, -width + 1, width - 1, width + 1}
    {
        for (int y = 0; y < rows; ++y) {
            const auto* m = mask.ptr<std::uint8_t>(y);
            std::uint8_t* f = &flags[static_cast<std::size_t>(index(y, 0))];
            for (int x = 0; x < cols; ++x) {
                f[x] = m[x] >= 128 ? drawn | now : 0;
            }
        }
        // The undrawn pixels the rim reaches side by side lie outside (the
        // lips' outline runs corner to corner).
        queue.clear();
        const auto reach = [&](int i) {
            if (flags[static_cast<std::size_t>(i)] == 0) {
                flags[static_cast<std::size_t>(i)] = outside;
                queue.push_back(i);
            }
        };
        for (int x = 0; x < cols; ++x) {
            reach(index(0, x));
            reach(index(rows - 1, x));
        }
        for (int y = 0; y < rows; ++y) {
            reach(index(y, 0));
            reach(index(y, cols - 1));
        }
        for (std::size_t k = 0; k < queue.size(); ++k) {
            const int i = queue[k];
            reach(i - 1);
            reach(i + 1);
            reach(i - width);
            reach(i + width);
        }
    }

    [[nodiscard]] int index(int y, int x) const noexcept { return (y + 1) * width + x + 1; }
    [[nodiscard]] int column(int i) const noexcept { return i % width - 1; }
    [[nodiscard]] std::uint8_t& operator[](int i) noexcept { return flags[static_cast<std::size_t>(i)]; }
    [[nodiscard]] std::uint8_t operator[](int i) const noexcept { return flags[static_cast<std::size_t>(i)]; }

    // Whether a cell next to `i` (sides and corners) is one `accept` takes.
    template <typename accept_t>
    [[nodiscard]] bool beside(int i, const accept_t& accept) const
    {
        for (const int step : around) {
            if (accept(flags[static_cast<std::size_t>(i + step)])) {
                return true;
            }
        }
        return false;
    }

    // Marks with `mark` the cells of `cells` that the ones `seed` takes reach
    // from cell to cell (sides and corners) through cells of `cells` (those
    // carrying `member`); clears `mark` on `cells` first.
    template <typename seed_t>
    void spread(const std::vector<int>& cells, std::uint8_t member, std::uint8_t mark, const seed_t& seed)
    {
        m_queue.clear();
        for (const int i : cells) {
            (*this)[i] = static_cast<std::uint8_t>((*this)[i] & ~mark);
        }
        for (const int i : cells) {
            if (((*this)[i] & member) != 0 && seed(i)) {
                (*this)[i] = static_cast<std::uint8_t>((*this)[i] | mark);
                m_queue.push_back(i);
            }
        }
        for (std::size_t k = 0; k < m_queue.size(); ++k) {
            for (const int step : around) {
                const int j = m_queue[k] + step;
                std::uint8_t& f = (*this)[j];
                if ((f & member) != 0 && (f & mark) == 0) {
                    f = static_cast<std::uint8_t>(f | mark);
                    m_queue.push_back(j);
                }
            }
        }
    }

    int rows;
    int cols;
    int width;
    std::vector<std::uint8_t> flags;
    std::array<int, 8> around;

private:
    std::vector<int> m_queue;
};

// Chamfer distances as the library's 3 x 3 Euclidean mask measures them
// (0.955 a side, 1.3693 a corner), in thousandths of a pixel, times two:
// the lowest bit says which kind of seed is nearest (0 where a tie is). A
// seed cell starts at its kind (0 or 1), every other cell far. Two maps over
// the grid are measured together: along a row each cell waits for the one
// before it, and two such chains side by side keep the processor busy.
void chamfer(const part_grid& grid, std::vector<std::int32_t>& first, std::vector<std::int32_t>& second);

// A chamfer value in pixels.
inline float pixels_of(std::int32_t value)
{
    return static_cast<float>(value / 2) * 0.001f;
}

// Undoes a change: the pixel of cell `i` takes its value in `refined` back
// from `original`, and the cell is marked as it was.
void undo(part_grid& grid, int i, cv::Mat& refined, const cv::Mat& original);

// Growth into the opening (`joined` cells, in an unbroken run from the lips
// along a column, downwards from the upper lip or upwards from the lower
// one) reaches in each column no farther than the median of its own and its
// neighbouring columns' runs (`columns` in all); farther pixels are undone.
// `joined` lists the joined cells in order.
// `run`: a buffer of the caller's.
void limit_growth(part_grid& grid, const std::vector<int>& joined, int columns, cv::Mat& refined,
    const cv::Mat& original, std::vector<std::int16_t>& run);

// A change that makes an island (a highlight on a lip taken for teeth, a
// shadow in the opening taken for lip) is undone: what joins the lips must
// reach them, what leaves them must reach the opening or the outside (sides
// and corners). What leaves them and reaches both the opening and the
// outside would open the mouth to the outside, which the lips always close:
// the fewer of its pixels, those beside the opening or those beside the
// outside, are undone (teeth under the lower lip's band reach the outside
// at the mouth's corners only, a moustache's top edge is long), then, where
// it still reaches both, the whole of it. `joined` and `left` list the
// changed cells.
// `part` and `queue`: buffers of the caller's.
void keep_connected(part_grid& grid, const std::vector<int>& joined, const std::vector<int>& left, cv::Mat& refined,
    const cv::Mat& original, std::vector<int>& part, std::vector<int>& queue);

// Calls `small(i)` for each cell of `cells` in a group (cells of `cells`
// side by side or at corners) of fewer than `least` cells.
// `queue`: a buffer of the caller's.
template <typename small_t>
void small_groups(part_grid& grid, const std::vector<int>& cells, int least, std::vector<int>& queue, const small_t& small)
{
    using f = part_grid::flag;
    constexpr auto member = static_cast<std::uint8_t>(f::reached);
    constexpr auto seen = static_cast<std::uint8_t>(f::also);
    for (const int i : cells) {
        grid[i] = static_cast<std::uint8_t>(grid[i] | member);
    }
    for (const int start : cells) {
        if ((grid[start] & seen) != 0) {
            continue;
        }
        grid[start] = static_cast<std::uint8_t>(grid[start] | seen);
        queue.assign(1, start);
        for (std::size_t k = 0; k < queue.size(); ++k) {
            for (const int step : grid.around) {
                const int j = queue[k] + step;
                if ((grid[j] & (member | seen)) == member) {
                    grid[j] = static_cast<std::uint8_t>(grid[j] | seen);
                    queue.push_back(j);
                }
            }
        }
        if (static_cast<int>(queue.size()) < least) {
            for (const int i : queue) {
                small(i);
            }
        }
    }
    for (const int i : cells) {
        grid[i] = static_cast<std::uint8_t>(grid[i] & ~(member | seen));
    }
}

// Dark lips past the network's faint edge: the undrawn pixels outside the
// lips within `reach` of them that the network left at 0 and whose colours
// are sure they are lip (`value_of`, 0..255, at least `sure_lip`), reached
// from `sure` (pixels of the refined mask at `sure_lip` or more, on the
// skin's side) through such pixels, sides and corners, join the lips.
// `queue` and `seen`: buffers of the caller's.
template <typename value_t>
void grow_towards_skin(part_grid& grid, const std::vector<std::int32_t>& away, float reach,
    const std::vector<int>& sure, std::vector<int>& joined, cv::Mat& refined, const cv::Mat& original,
    const value_t& value_of, std::vector<int>& queue, std::vector<int>& seen)
{
    using f = part_grid::flag;
    queue.assign(sure.begin(), sure.end());
    seen.clear();
    for (std::size_t k = 0; k < queue.size(); ++k) {
        for (const int step : grid.around) {
            const int j = queue[k] + step;
            const std::uint8_t cell = grid[j];
            if ((cell & (f::outside | f::now | f::reached)) != f::outside
                || pixels_of(away[static_cast<std::size_t>(j)]) > reach) {
                continue;
            }
            grid[j] = static_cast<std::uint8_t>(cell | f::reached);
            seen.push_back(j);
            const int y = j / grid.width - 1;
            const int x = grid.column(j);
            // The network's faint edge itself was weighed already.
            if (original.at<std::uint8_t>(y, x) != 0) {
                continue;
            }
            const int value = value_of(y, x);
            if (value >= sure_lip) {
                refined.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(value);
                grid[j] = static_cast<std::uint8_t>(grid[j] | f::now | f::joined);
                joined.push_back(j);
                queue.push_back(j);
            }
        }
    }
    for (const int i : seen) {
        grid[i] = static_cast<std::uint8_t>(grid[i] & ~f::reached);
    }
}

} // namespace zyk::algorithms::lips
