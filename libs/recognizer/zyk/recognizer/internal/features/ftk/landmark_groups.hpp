/*
 * Fills a map from group name to landmark indices, once with coarse groups and once with finer
 * outlines that split the contour, eyes and mouth into halves.
 */
#pragma once

// The named landmark groups of the 68-point scheme, built into the
// process-wide storage that the face-model tables hand over.

#include <zyk/utils/face_model_tables.hpp>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zyk::detail {

// Lists the indices of the parts one after another, both ends included and in the order given:
// {{39, 41}, {36, 36}} gives 39, 40, 41, 36. A part whose first index is above its last adds
// nothing.
inline std::vector<std::int32_t> landmark_run(std::initializer_list<std::pair<std::int32_t, std::int32_t>> parts)
{
    std::vector<std::int32_t> run;
    for (const auto& [first, last] : parts) {
        for (std::int32_t l = first; l <= last; ++l) {
            run.push_back(l);
        }
    }
    return run;
}

} // namespace zyk::detail

inline void ftk_landmark_groups_init(zyk::landmark_groups_t& storage)
{
    using zyk::detail::landmark_run;
    // These seven groups cover 0 to 67 with no gap and no index used twice: 17 + 5 + 5 + 9 + 6 + 6
    // + 20 = 68.
    storage["contour"] = landmark_run({{0, 16}});
    storage["r_brow"] = landmark_run({{17, 21}});
    storage["l_brow"] = landmark_run({{22, 26}});
    storage["nose"] = landmark_run({{27, 35}});
    storage["r_eye"] = landmark_run({{36, 41}});
    storage["l_eye"] = landmark_run({{42, 47}});
    storage["mouth"] = landmark_run({{48, 67}});
}

// Each outline runs from one corner to the other; shared corners belong to
// both halves.
inline void ftk_landmark_groups_fine_init(zyk::landmark_groups_t& storage)
{
    using zyk::detail::landmark_run;
    storage["r_brow"] = landmark_run({{17, 21}});
    storage["l_brow"] = landmark_run({{22, 26}});
    storage["r_contour"] = landmark_run({{0, 8}});
    storage["l_contour"] = landmark_run({{8, 16}});
    storage["nose_vt"] = landmark_run({{27, 30}});
    storage["r_nose_hz"] = landmark_run({{31, 33}});
    storage["l_nose_hz"] = landmark_run({{33, 35}});
    storage["r_eye_up"] = landmark_run({{36, 39}});
    // This half ends at corner 36, the eye's lowest index, so a second part has to close the
    // outline.
    storage["r_eye_dn"] = landmark_run({{39, 41}, {36, 36}});
    storage["l_eye_up"] = landmark_run({{42, 45}});
    storage["l_eye_dn"] = landmark_run({{45, 47}, {42, 42}});
    storage["ext_mouth_up"] = landmark_run({{48, 54}});
    storage["ext_mouth_dn"] = landmark_run({{54, 59}, {48, 48}});
    storage["int_mouth_up"] = landmark_run({{60, 64}});
    storage["int_mouth_dn"] = landmark_run({{64, 67}, {60, 60}});
}
