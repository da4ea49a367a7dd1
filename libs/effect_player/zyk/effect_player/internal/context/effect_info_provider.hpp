#pragma once

// What an effect needs, learnt from its folder on disk alone (file names and
// file contents, not the loaded scene): sounds, videos, a script that reacts
// to touches or gestures, and a request for background separation. Every
// question resolves the url through the resource manager and walks the whole
// folder tree again.

#include <string>
#include <string_view>
#include <vector>

namespace zyk::effect_info_provider {

// The ".ogg" and ".mp4" files below the effect folder (names compared with
// case); empty when the url names no folder, and for the empty url of the
// built-in effect.
[[nodiscard]] std::vector<std::string> audio_files(const std::string& url);
[[nodiscard]] std::vector<std::string> video_files(const std::string& url);

// Whether a "config.js" below the folder mentions a touch handler
// ("onTouches...") or a gesture handler ("on...Gesture..."), anywhere in its
// text. Each is read through the door beneath the folder, and one larger
// than a script may be (memory_bounds::script_bytes) counts as empty. A url that names no folder raises "Path to effect should be a
// directory!"; the empty url answers false.
[[nodiscard]] bool uses_touches(const std::string& url);

// Whether a "config.json" below the folder has a "backgroundSeparation"
// member (any value) or a "recognizer" member holding the text "background".
// A file that is not valid JSON raises the JSON library's parse error; the
// folder rule is that of uses_touches.
[[nodiscard]] bool uses_background_separation(const std::string& url);

// Whether a file name is `pattern`, or ends in what follows the "*" that
// begins it ("*.ogg"); compared with case.
[[nodiscard]] bool name_matches(std::string_view name, std::string_view pattern);

// Full paths of the regular files below `folder` whose name matches
// `pattern` (name_matches), in walk order. Symbolic links to folders are not
// followed; a folder that cannot be listed raises a filesystem error.
[[nodiscard]] std::vector<std::string> find_files(const std::string& folder, const std::string& pattern);

// Whether the text holds "onTouches", or "on" followed by word characters
// (letters, digits, "_") and then "Gesture": one pass, whatever its size.
[[nodiscard]] bool mentions_touch_handler(std::string_view text);

} // namespace zyk::effect_info_provider
