/*
 * Measures the mean colour of the first face's rectangle and of a small band above its eyes, and
 * puts both into one event. process_impl maps each area into the engine frame, has sample_region
 * fill the shared channel buffers from the luma and chroma planes, and reads the result with
 * mean_colour. Both areas use the same buffers, so the skin's mean has to be taken before the band
 * is sampled.
 */
#include <zyk/recognizer/internal/features/hair/colors.hpp>

#include <zyk/recognizer/internal/features/eyes/eyes.hpp>
#include <zyk/recognizer/internal/features/eyes/face_planes.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

#include <zyk/types/results/face.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace zyk::features {

// process_impl fetches both planes without testing for their absence, so the two preprocessing
// features have to stay among the dependencies. The eye position may be missing and has a
// fallback.
constinit const feature_rule hair_skin_colors::rule = feature_rule::of<hair_skin_colors>({
    .name = "HairSkinColors",
    .deps = {&ftk_meta::rule, &ftk_preprocessing_y::rule, &ftk_preprocessing_uv::rule, &eyes::rule},
});

namespace {

// trunc(value) clamped to [0, limit]; below zero (and not a number) is 0.
int clamped(float value, int limit) noexcept
{
    // Written as a negated comparison so that a NaN also ends here and never reaches the cast to
    // int.
    if (!(value > 0.0f)) {
        return 0;
    }
    return value >= static_cast<float>(limit) ? limit : static_cast<int>(value);
}

} // namespace

hair_skin_colors::hair_skin_colors()
    : base(rule)
{
    // Room for a whole frame of 480 x 640 luma samples and a quarter as many for each chroma
    // channel.
    m_channel_samples[y].reserve(307200);
    m_channel_samples[u].reserve(76800);
    m_channel_samples[v].reserve(76800);
}

bool hair_skin_colors::sample_region(const ftk_y_plane& luma, const ftk_uv_plane& chroma, point2d a, point2d b)
{
    const int r0 = clamped(b.x, plane_rows);
    const int r1 = clamped(a.x, plane_rows);
    const int c0 = clamped(a.y, plane_columns);
    const int c1 = clamped(b.y, plane_columns);
    // An empty region returns before the buffers are cleared, so they still hold the samples of an
    // earlier region. Call mean_colour only after a true result.
    if (r1 == r0 || c1 == c0) {
        return false;
    }
    // The rows come from the rectangle's x, the columns from its y.
    const int rtx = r1;
    const int lbx = r0;
    const int rty = c0;
    const int lby = c1;
    ZYK_ASSERT(rtx > lbx);
    ZYK_ASSERT(lby > rty);
    for (auto& samples : m_channel_samples) {
        samples.clear();
    }
    const auto area = static_cast<std::size_t>(r1 - r0) * static_cast<std::size_t>(c1 - c0);
    m_channel_samples[y].reserve(area);
    // Only a size hint: odd extents can give more samples, such as 4 for a 3 x 3 region where this
    // reserves 3.
    m_channel_samples[u].reserve(area / 4 + 1);
    m_channel_samples[v].reserve(area / 4 + 1);
    for (int j = r0; j < r1; ++j) {
        // Row 0 of the engine frame is the last row of the plane, so the row index is turned
        // round.
        const std::uint8_t* row = luma.bytes.data() + static_cast<std::size_t>(plane_rows - 1 - j) * plane_columns;
        for (int i = c0; i < c1; ++i) {
            // Clearing the lowest bit makes both columns of a pair read the even one: columns 10
            // and 11 both give the sample at 10.
            m_channel_samples[y].push_back(row[i & ~1]);
        }
    }
    // One chroma row serves two luma rows, and its bytes alternate U and V. Column 11 of row 101
    // thus reads U at byte 10 and V at byte 11 of chroma row 50, counted from the plane's end.
    for (int k = r0; k < r1; k += 2) {
        const std::uint8_t* row
            = chroma.bytes.data() + static_cast<std::size_t>(plane_rows / 2 - 1 - k / 2) * plane_columns;
        for (int i = c0; i < c1; i += 2) {
            m_channel_samples[u].push_back(row[i & ~1]);
            m_channel_samples[v].push_back(row[(i & ~1) + 1]);
        }
    }
    return true;
}

std::array<std::uint8_t, 3> hair_skin_colors::mean_colour() const noexcept
{
    std::array<std::uint8_t, 3> mean{};
    for (std::size_t c = 0; c < mean.size(); ++c) {
        const auto& samples = m_channel_samples[c];
        if (!samples.empty()) {
            // The 64-bit start value sets the type of the sum, which would wrap in a byte. The
            // division drops the fraction, so 10 and 11 give 10; a channel without samples stays
            // 0.
            const std::uint64_t sum = std::accumulate(samples.begin(), samples.end(), std::uint64_t{0});
            mean[c] = static_cast<std::uint8_t>(sum / samples.size());
        }
    }
    return mean;
}

void hair_skin_colors::process_impl(zyk::frame_data& frame)
{
    const face_data* face = first_face_record(frame);
    if (face == nullptr || !face->has_face()) {
        return;
    }
    const engine_frame_mapping to_engine(frame, frame.get_event<ftk_recognition_result>());
    // The right-top and left-bottom corners, in the engine frame.
    const auto corners = to_engine.bounds({face->face_rect.x1, face->face_rect.y1},
        {face->face_rect.x3, face->face_rect.y3});
    const point2d rt = corners[0];
    const point2d lb = corners[1];
    // The test is negated as a whole so that a corner with a NaN coordinate is refused as well.
    if (!(rt.x <= 480.0f && rt.y >= 0.0f && lb.y <= 640.0f && lb.x >= 0.0f)) {
        return;
    }
    const auto& luma = frame.get_event<ftk_y_plane>();
    const auto& chroma = frame.get_event<ftk_uv_plane>();
    auto event = allocate_unique<colors_t>();
    if (sample_region(luma, chroma, rt, lb)) {
        event->skin = mean_colour();
    }

    // The band lies above the eyes where the picture stands upright. A face
    // that the eyes feature found no eyes on (one without landmarks) has no
    // band: the skin's colour stands for the hair's.
    const auto* eyes = frame.find_event<eye_position>();
    if (eyes == nullptr) {
        event->hair = event->skin;
        frame.add_event(std::move(event));
        return;
    }
    const upright_face_mapping upright(frame, frame.get_event<ftk_recognition_result>());
    // Half the difference on either side of the middle gives back the two eye points, which are
    // then mapped upright so that "above" means a smaller y.
    const point2d half{eyes->difference.x / 2.0f, eyes->difference.y / 2.0f};
    const point2d first = upright.to_upright({eyes->middle.x + half.x, eyes->middle.y + half.y});
    const point2d second = upright.to_upright({eyes->middle.x - half.x, eyes->middle.y - half.y});
    // The unit makes the eye distance 90 units long. Eyes 45 apart give 0.5, and so a band 50 wide
    // and 5 high, from 60 to 65 above the point between them.
    const float unit = std::hypot(first.x - second.x, first.y - second.y) / 90.0f;
    const point2d m{(first.x + second.x) / 2.0f, (first.y + second.y) / 2.0f};
    const auto band = upright.to_engine().bounds(
        {m.x + 50.0f * unit, m.y - 130.0f * unit}, {m.x - 50.0f * unit, m.y - 120.0f * unit});
    // A band that clamps to nothing, as one wholly outside the frame does, falls back to the
    // skin's colour and leaves hair_found unset.
    if (sample_region(luma, chroma, band[0], band[1])) {
        event->hair = mean_colour();
        event->hair_found = true;
    } else {
        event->hair = event->skin;
    }
    frame.add_event(std::move(event));
}

} // namespace zyk::features
