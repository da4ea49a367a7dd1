#pragma once

// The one place where a file name that an effect gives (a file name in its
// scene JSON, a path that its script passes) becomes the file that is read.
// Everything in an effect folder comes from whoever made the effect, so a
// name is read only from inside that folder: never against "file:///", the
// working folder or another base URL of the resource manager.

#include <string>

namespace zyk::assets {

// The URL that the loaders (texture, LUT, cube map, mesh, material, font,
// sound, video, script) read the effect's file `name` by: the effect folder
// `folder` (a "file://" URL or a path, as the effect was registered) joined
// with the name, its "\" turned into "/".
//
// Refused with std::runtime_error, whose message quotes the name and names
// `entry` (what gives the name, e.g. "image logo", "media intro"):
// - "... is not inside the effect folder." for an absolute name, a drive, a
//   scheme, ".." above the folder, or a link that leads out of it;
// - "... is not found in the effect folder." when nothing of that name is
//   there;
// - "... holds "#", "?" or ";", which a resource name cannot hold." (a URL
//   would read another file);
// - "... has no effect folder to be found in." when `folder` is empty.
[[nodiscard]] std::string effect_file_url(const std::string& folder, const std::string& name, const std::string& entry);

} // namespace zyk::assets
