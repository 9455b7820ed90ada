#pragma once
// The editor page's files on the `dezizovazodi` scheme: the answer to one request of the web view,
// served from the sealed UI pack only (the bundle's UI folder is found by files/user_folders.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::host {

/// The not-found page's body.
inline constexpr std::string_view kAssetNotFoundBody =
    "This plug-in's editor files are missing or damaged. Please install it again.";

/// One answer of the scheme.
struct AssetResponse {
  int status = 404;
  std::string content_type;
  std::string cache_control;  ///< empty: no such header
  std::string body;
};

/// Any: the content type for a name by the extension of its last component.
std::string_view asset_content_type(std::string_view name) noexcept;
/// CT: the entry name a request URL asks for ("vst.html" or "au.html" for the scheme's root), or
/// nothing when it may not be looked up (a ".." anywhere, or a first "." component).
std::optional<std::string> asset_name_of(std::string_view url, std::uint8_t format);
/// CT: the answer to a request URL of the scheme, from the pack in `ui_folder`; `format` 1 is an
/// Audio Unit instance (page "au.html"), anything else gets "vst.html".
AssetResponse editor_asset_serve(const std::string& ui_folder, std::uint8_t format, std::string_view url);

}  // namespace vesk::host
