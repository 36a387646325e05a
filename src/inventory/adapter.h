#pragma once

// One network adapter as the run knows it: where it sits, what it is, the
// firmware installed on it and the images the repository offers it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/version.h"

namespace zorbex {

/// An owned text that may be absent.
using text = std::optional<std::string>;

/// Most repository entries one adapter holds, and so most images it is
/// offered; more matching entries are dropped with a warning event.
inline constexpr int max_fw_entries = 100;

/// Most characters of an interface list entry or a firmware tool value.
inline constexpr std::size_t max_list_text = 49;

/// One image the repository offers an adapter.
struct offered_image {
    text name;  ///< the adapter's product name as the repository gives it
    firmware_version version;
    text file;  ///< the image file's name in the repository folder
};

/// What the firmware tool's query made of an adapter.
enum class query_state {
    /// Not queried: an interface of another maker, or a report's device that
    /// no query has read yet.
    not_asked,
    /// Its firmware version and PSID were read.
    read,
    /// An adapter of the maker whose firmware version or PSID could not be
    /// read; its record holds its address.
    unreadable,
};

struct adapter {
    text interface_name;
    text bus_address;  ///< "0000:05:00.0"
    int32_t vendor_id = 0;
    int32_t device_id = 0;
    int32_t subsystem_vendor_id = 0;
    int32_t subsystem_device_id = 0;
    text mac_address;
    text psid;
    /// The product name: the first image's name, or what a report says.
    text product_name;
    firmware_version installed_version;
    /// What the tool shows as "FW Version(Running)": the firmware that runs
    /// until the reset that loads the one on the flash; empty when it shows none.
    text running_version;
    /// What the query showed as the card's "Base GUID" and "Base MAC": the
    /// functions of one card show the same, and share its flash.
    text base_guid;
    text base_mac;
    /// In repository order.
    std::vector<offered_image> images;
    query_state query = query_state::not_asked;
    /// Chosen for a burn: answered yes, or a report's action that asks for one.
    bool selected = false;

    bool is_read() const { return query == query_state::read; }
    /// An adapter of the maker: one that was queried, whether it could be read or not.
    bool of_the_maker() const { return query != query_state::not_asked; }
};

/// The versions of the images, lowest first, equal versions in repository
/// order: the last one is the highest.
std::vector<firmware_version> versions_lowest_first(const std::vector<offered_image>& images);

/// The first image, in repository order, of the highest version; nothing
/// when there is none.
std::optional<std::size_t> newest_image(const std::vector<offered_image>& images);

/// The highest version of the images, that of newest_image; nothing when
/// there is none.
std::optional<firmware_version> newest_version(const std::vector<offered_image>& images);

/// Whether an image of the adapter is newer than its installed firmware.
bool has_newer_image(const adapter& adapter);

}  // namespace zorbex
