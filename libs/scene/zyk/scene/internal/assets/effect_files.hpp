#pragma once

// The one place where a file name that an effect gives (a file name in its
// scene JSON, a path that its script passes) becomes the file that is read.
// Everything in an effect folder comes from whoever made the effect, so a
// name is read only from inside that folder: never against "file:///", the
// working folder or another base URL of the resource manager.

#include <string>

namespace zyk::assets {

// The URL that the loaders read the effect's file `name` by: the effect
// folder `folder` (a "file://" URL or a path) joined with the name, its "\"
// turned into "/". Refused with std::runtime_error, quoting the name and
// naming `entry` (what gives the name, e.g. "image logo"):
// - "... is not inside the effect folder." (an absolute name, a drive, a
//   scheme, ".." above the folder, a link that leads out of it);
// - "... is not found in the effect folder.";
// - "... holds "#", "?" or ";", which a resource name cannot hold.";
// - "... has no effect folder to be found in." when `folder` is empty.
[[nodiscard]] std::string effect_file_url(const std::string& folder, const std::string& name, const std::string& entry);

} // namespace zyk::assets
