/*
 * Ranks an adapter's offered images by version; newest_version and has_newer_image both build on
 * newest_image, so its handling of ties and of an empty list decides theirs.
 */
#include "inventory/adapter.h"

#include <algorithm>

namespace zorbex {

std::vector<firmware_version> versions_lowest_first(const std::vector<offered_image>& images) {
    std::vector<firmware_version> versions;
    for (const offered_image& image : images) versions.push_back(image.version);
    std::stable_sort(versions.begin(), versions.end());
    return versions;
}

std::optional<std::size_t> newest_image(const std::vector<offered_image>& images) {
    std::optional<std::size_t> newest;
    // Strictly greater keeps the earliest of equal versions: 2, 5, 5 gives index 1.
    for (std::size_t i = 0; i < images.size(); ++i)
        if (!newest || images[i].version > images[*newest].version) newest = i;
    return newest;
}

std::optional<firmware_version> newest_version(const std::vector<offered_image>& images) {
    const std::optional<std::size_t> newest = newest_image(images);
    if (!newest) return std::nullopt;
    return images[*newest].version;
}

bool has_newer_image(const adapter& adapter) {
    const std::optional<firmware_version> newest = newest_version(adapter.images);
    // False without images, and also when the newest one equals the installed version.
    return newest && *newest > adapter.installed_version;
}

}  // namespace zorbex
