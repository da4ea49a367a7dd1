#include <zyk/utils/loaded_modules.hpp>

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace zyk {

void keep_loaded_modules()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            }
            return 0;
        },
        &names);
    for (const auto& name : names) {
        // A reference that is never given back; nothing for a name that is
        // not a loaded module.
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

} // namespace zyk
