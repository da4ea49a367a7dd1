// zyk_viewer -p with a small effect for each face feature, on the photos of
// the astronaut and the older woman (and the two side by side for two
// faces), on both back ends, one viewer run a case (two for the hair strand,
// whose place is the hair mask's): the pixels the effect changes lie where
// the feature belongs (on the face, on the lips, off the face, on the hair
// mask's hair), and enough of them do. The places are rectangles measured
// once on each photo: where the effects that work draw, and by hand.

#include "face_effect_program.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zyk::viewer::testing;

// Rectangles of one person in a photo, in its pixels.
struct person {
    // Surely her face: skin between her brows and her chin.
    cv::Rect face;
    // The face mesh as the effects draw it on her, grown by 8 pixels.
    cv::Rect head;
    // Her head with a face_attached badge on either side of it.
    cv::Rect badges;
    // Her lips (and the teeth between them), and round them her mouth.
    cv::Rect lips;
    cv::Rect mouth;
};

// A photo the viewer is given: its people and a part of its background.
struct photo {
    const char* name;
    std::vector<person> people;
    cv::Rect backdrop;
};

// The astronaut (512 x 512): her rectangles of face_effect_program.hpp and
// the face mesh drawn from (180, 38) to (277, 180), her badge to x 334 and,
// as a second face's, from x 112.
const person astronaut{{her_face.x, her_face.y, her_face.w, her_face.h}, {172, 30, 114, 159},
    {104, 30, 240, 159}, {her_lips.x, her_lips.y, her_lips.w, her_lips.h},
    {round_her_mouth.x, round_her_mouth.y, round_her_mouth.w, round_her_mouth.h}};
// The older woman (grace_hopper.jpg, 512 x 600): her glasses, nose and
// mouth; the face mesh drawn from (179, 66), over the front of her cap, to
// (366, 336), her badge to x 484 (in a wider picture to x 499; a second
// face's from the picture's left side, as far); her closed lips as the lips
// effect colours them, (232, 265) to (301, 291).
const person older_woman{{205, 175, 125, 100}, {171, 58, 204, 287}, {55, 58, 457, 287}, {232, 265, 70, 27},
    {212, 245, 110, 67}};

// The two side by side in a 1024 x 600 picture: the astronaut 44 pixels
// down on a grey ground, the older woman from x 512.
person moved(const person& p, int dx, int dy)
{
    const cv::Point by(dx, dy);
    return {p.face + by, p.head + by, p.badges + by, p.lips + by, p.mouth + by};
}

const photo astronaut_photo{"astronaut", {astronaut}, {180, 0, 80, 18}};
const photo older_woman_photo{"grace_hopper", {older_woman}, {420, 10, 80, 80}};
const photo pair_photo{"pair", {moved(astronaut, 0, 44), moved(older_woman, 512, 0)}, {0, 0, 512, 40}};

// The photo as the viewer is given it, a PNG in `folder`.
fs::path write_photo(const photo& p, const fs::path& folder)
{
    const auto read = [](const char* file) { return cv::imread((deps / "images" / file).string(), cv::IMREAD_COLOR); };
    cv::Mat picture;
    const std::string name = p.name;
    if (name == "pair") {
        picture = cv::Mat(600, 1024, CV_8UC3, cv::Scalar(128, 128, 128));
        read("astronaut.png").copyTo(picture(cv::Rect(0, 44, 512, 512)));
        read("grace_hopper.jpg").copyTo(picture(cv::Rect(512, 0, 512, 600)));
    } else {
        picture = read(name == "astronaut" ? "astronaut.png" : "grace_hopper.jpg");
    }
    const fs::path path = folder / (name + ".png");
    fs::create_directories(folder);
    EXPECT_FALSE(picture.empty()) << name;
    EXPECT_TRUE(cv::imwrite(path.string(), picture)) << path;
    return path;
}

// Where an effect's changes must lie on a photo, as masks of its size: each
// of `on` has at least `floor` of its pixels changed, no pixel outside
// `within` (when given) or inside `kept` (when given) is.
struct expected_area {
    std::vector<cv::Mat> on;
    double floor = 0.0;
    cv::Mat within;
    cv::Mat kept;
};

cv::Mat rectangles(cv::Size size, const std::vector<cv::Rect>& rects)
{
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    for (const cv::Rect& r : rects) {
        mask(r & cv::Rect({0, 0}, size)).setTo(255);
    }
    return mask;
}

// Each person's `on` rectangle must change by `floor`; nothing outside the
// people's `within` rectangles may.
expected_area on_people(const photo& p, cv::Size size, cv::Rect person::*on, double floor, cv::Rect person::*within)
{
    expected_area area;
    std::vector<cv::Rect> allowed;
    for (const person& someone : p.people) {
        area.on.push_back(rectangles(size, {someone.*on}));
        allowed.push_back(someone.*within);
    }
    area.floor = floor;
    area.within = rectangles(size, allowed);
    return area;
}

// The pixels that differ between two drawings of a photo by more than a
// trace (the camera effect draws a photo unchanged).
cv::Mat changed_pixels(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    cv::Mat sum;
    cv::transform(difference, sum, cv::Matx13f(1, 1, 1));
    return sum > 24;
}

// A face feature's test effect and where it belongs on a photo.
struct feature {
    const char* name;
    // One of the repository's test effects, used as it is, or the one that
    // `variant` makes a variant of in `folder` (then named here only).
    const char* effect;
    std::function<fs::path(const fs::path& folder)> variant;
    // Where it must draw on a photo of `size`; `reference`: what the
    // reference effect changes, when there is one.
    std::function<expected_area(const photo&, cv::Size size, const cv::Mat& reference)> where;
    // The effect whose changes are the feature's place (null: none).
    const char* reference = nullptr;
};

const std::vector<feature>& features()
{
    static const std::vector<feature> all{
        // The badge beside her head and the face paint on it, under an
        // entity with the tracker and a transformation of its own.
        {"face_attached", "face_attached", nullptr,
            [](const photo& p, cv::Size size, const cv::Mat&) {
                return on_people(p, size, &person::face, 0.5, &person::badges);
            }},
        // The same with the tracker alone on the entity: the face's pose
        // alone places the badge and the paint.
        {"face_attached_without_transformation", "face_attached",
            [](const fs::path& folder) {
                return edited_effect("face_attached", folder / "without_transformation", {"config.json"},
                    [](std::string& config) {
                        // The head entity's components: the tracker and its
                        // transformation.
                        const std::regex both(R"("tracker",\s*"tracker_xform")");
                        EXPECT_TRUE(std::regex_search(config, both));
                        config = std::regex_replace(config, both, R"("tracker")");
                    });
            },
            [](const photo& p, cv::Size size, const cv::Mat&) {
                return on_people(p, size, &person::face, 0.5, &person::badges);
            }},
        // The face mesh painted opaque with a picture.
        {"face_texture", "face_texture", nullptr,
            [](const photo& p, cv::Size size, const cv::Mat&) {
                return on_people(p, size, &person::face, 0.8, &person::head);
            }},
        // The beauty morph moves the face's parts: some of the face changes,
        // nothing far off the face mesh does. Its warp fades out over shells
        // round the face mesh (the jaw drawn in moves the neck and collar
        // under it), a third of the mesh's size at most.
        {"face_morph", "face_morph", nullptr,
            [](const photo& p, cv::Size size, const cv::Mat&) {
                expected_area area = on_people(p, size, &person::face, 0.02, &person::head);
                std::vector<cv::Rect> shells;
                for (const person& someone : p.people) {
                    const cv::Rect& mesh = someone.head;
                    const int dx = mesh.width / 3;
                    const int dy = mesh.height / 3;
                    shells.emplace_back(mesh.x - dx, mesh.y - dy, mesh.width + 2 * dx, mesh.height + 2 * dy);
                }
                area.within = rectangles(size, shells);
                return area;
            }},
        {"lips_colour", "lips_colour", nullptr,
            [](const photo& p, cv::Size size, const cv::Mat&) {
                return on_people(p, size, &person::lips, 0.25, &person::mouth);
            }},
        // The lips-shine mask drawn white (tests/effects/lips_shine): the
        // shine lies on the lips' brightest parts, some of them, and nowhere
        // off the mouth.
        {"lips_shine", "lips_shine", nullptr,
            [](const photo& p, cv::Size size, const cv::Mat&) {
                return on_people(p, size, &person::lips, 0.02, &person::mouth);
            }},
        // The background painted a flat colour: the part of the photo that
        // is surely background changes, her face does not.
        {"background", "background", nullptr,
            [](const photo& p, cv::Size size, const cv::Mat&) {
                expected_area area;
                area.on.push_back(rectangles(size, {p.backdrop}));
                area.floor = 0.8;
                std::vector<cv::Rect> faces;
                for (const person& someone : p.people) {
                    faces.push_back(someone.face);
                }
                area.kept = rectangles(size, faces);
                return area;
            }},
        // The hair strand levels (1 to 4) drawn opaque: on the hair that
        // the hair effect shows (the hair mask above a half), most of it,
        // and within 2 pixels of it.
        {"hair_strand", "hair_strand", nullptr,
            [](const photo&, cv::Size, const cv::Mat& hair) {
                expected_area area;
                area.on.push_back(hair);
                area.floor = 0.8;
                cv::dilate(hair, area.within, cv::Mat::ones(5, 5, CV_8UC1));
                return area;
            },
            "hair"},
    };
    return all;
}

// face_attached with a badge for a second face (face_effect_program.hpp):
// each of the two people wears a badge on one side of the head, and the
// face paint is face 0's, so each person's head and badges change, whichever
// face each is.
const feature two_faces{"two_faces", "face_attached",
    [](const fs::path& folder) { return two_face_effect(folder, "two_faces"); },
    [](const photo& p, cv::Size size, const cv::Mat&) {
        return on_people(p, size, &person::badges, 0.05, &person::badges);
    }};

struct feature_case {
    const feature* what;
    const photo* on;
    const char* back_end;
};

void PrintTo(const feature_case& c, std::ostream* out)
{
    *out << c.what->name << " on " << c.on->name << " (" << c.back_end << ")";
}

std::vector<feature_case> cases()
{
    std::vector<feature_case> all;
    for (const char* back_end : {"ogl", "wgpu"}) {
        for (const feature& f : features()) {
            for (const photo* p : {&astronaut_photo, &older_woman_photo}) {
                all.push_back({&f, p, back_end});
            }
        }
        all.push_back({&two_faces, &pair_photo, back_end});
    }
    return all;
}

class face_feature_program : public face_effect_program, public ::testing::WithParamInterface<feature_case> {
protected:
    void SetUp() override
    {
        face_effect_program::SetUp();
        if (!fs::exists(deps / "images" / "grace_hopper.jpg")) {
            GTEST_SKIP() << "images/grace_hopper.jpg is missing (scripts/setup.sh)";
        }
    }

    // The photo drawn by `effect` (a test effect's name or a folder) on
    // the case's back end, into a folder of its own; empty when the viewer
    // fails or runs out of time.
    cv::Mat drawn(const std::string& effect, const fs::path& photo_file, const std::string& as) const
    {
        const fs::path input = folder.path() / as / photo_file.filename();
        fs::create_directories(input.parent_path());
        fs::copy_file(photo_file, input);
        const auto result = run(effect, {"-p", input.string(), "--render-backend", GetParam().back_end},
            ZYK_VIEWER_BINARY, std::chrono::seconds(180));
        EXPECT_EQ(result.exit_code, 0) << effect << ": " << result.output;
        const fs::path output = input.parent_path() / (input.stem().string() + "_processed.png");
        return result.exit_code == 0 ? cv::imread(output.string(), cv::IMREAD_COLOR) : cv::Mat();
    }
};

TEST_P(face_feature_program, changes_the_photo_where_the_feature_belongs)
{
    const feature_case& c = GetParam();
    const fs::path photo_file = write_photo(*c.on, folder.path() / "photo");
    const cv::Mat shown = cv::imread(photo_file.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(shown.empty());

    cv::Mat reference;
    if (c.what->reference != nullptr) {
        const cv::Mat drawn_reference = drawn(c.what->reference, photo_file, "reference");
        ASSERT_EQ(drawn_reference.size(), shown.size()) << c.what->reference;
        reference = changed_pixels(shown, drawn_reference);
    }
    const expected_area area = c.what->where(*c.on, shown.size(), reference);
    const std::string effect = c.what->variant ? c.what->variant(folder.path() / "effect").string() : c.what->effect;
    const cv::Mat result = drawn(effect, photo_file, "drawn");
    ASSERT_EQ(result.size(), shown.size());
    const cv::Mat changed = changed_pixels(shown, result);

    // The figures first, then what they must be.
    std::vector<int> on_counts;
    std::string figures = std::to_string(cv::countNonZero(changed)) + " pixels changed";
    for (const cv::Mat& place : area.on) {
        on_counts.push_back(cv::countNonZero(changed & place));
        figures += ", " + std::to_string(on_counts.back()) + " of " + std::to_string(cv::countNonZero(place))
            + " where it must draw";
    }
    const int outside = area.within.empty() ? 0 : cv::countNonZero(changed & ~area.within);
    const int kept = area.kept.empty() ? 0 : cv::countNonZero(changed & area.kept);
    figures += ", " + std::to_string(outside) + " outside where it may, " + std::to_string(kept) + " where it may not";
    const cv::Rect box = cv::boundingRect(changed);
    std::printf("%s on %s (%s): %s; changes within (%d, %d) to (%d, %d)\n", c.what->name, c.on->name, c.back_end,
        figures.c_str(), box.x, box.y, box.x + box.width - 1, box.y + box.height - 1);

    for (std::size_t i = 0; i < area.on.size(); ++i) {
        EXPECT_GE(on_counts[i], area.floor * cv::countNonZero(area.on[i])) << "too few changed where it must draw";
    }
    EXPECT_EQ(outside, 0) << "changed outside where the feature belongs";
    EXPECT_EQ(kept, 0) << "changed where the feature does not belong";
}

INSTANTIATE_TEST_SUITE_P(features, face_feature_program, ::testing::ValuesIn(cases()),
    [](const ::testing::TestParamInfo<feature_case>& info) {
        return std::string(info.param.what->name) + "_on_" + info.param.on->name + "_" + info.param.back_end;
    });

} // namespace
