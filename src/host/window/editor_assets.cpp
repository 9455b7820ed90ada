#include "host/window/editor_assets.h"

#include <vector>

#include "host/log/host_log.h"
#include "host/ui_pack/ui_pack.h"

namespace vesk::host {
namespace {

constexpr std::string_view kLog = "zintra_plugin_host::editor";

// The path of a URL as it came: after the scheme and the authority, before the query or fragment.
std::string_view url_path(std::string_view url) noexcept {
  std::size_t at = 0;
  if (const auto colon = url.find(':'); colon != std::string_view::npos) at = colon + 1;
  if (url.substr(at, 2) == "//") {
    const auto slash = url.find_first_of("/?#", at + 2);
    at = slash == std::string_view::npos ? url.size() : slash;
  }
  const auto end = url.find_first_of("?#", at);
  return url.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The path without its leading "/" characters.
std::string_view name_part(std::string_view url) noexcept {
  std::string_view name = url_path(url);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name;
}

}  // namespace

std::string_view asset_content_type(std::string_view name) noexcept {
  const auto slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = last.find_last_of('.');
  if (dot == std::string_view::npos || last.front() == '.') return "application/octet-stream";
  const std::string_view ext = last.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},       {"svg", "image/svg+xml"},
      {"png", "image/png"},                     {"html", "text/html; charset=utf-8"},
      {"json", "application/json"},             {"wasm", "application/wasm"},
      {"woff2", "font/woff2"},
  };
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::optional<std::string> asset_name_of(std::string_view url, std::uint8_t format) {
  const std::string_view name = name_part(url);
  if (name.empty()) return std::string(format == 1 ? "au.html" : "vst.html");
  bool first = true;
  std::size_t at = 0;
  while (at <= name.size()) {
    const auto slash = name.find('/', at);
    const std::string_view part = name.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (part == ".." || (first && part == ".")) return std::nullopt;
    if (!part.empty()) first = false;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return std::string(name);
}

AssetResponse editor_asset_serve(const std::string& ui_folder, std::uint8_t format, std::string_view url) {
  const auto name = asset_name_of(url, format);
  std::optional<std::string> bytes;
  if (name) bytes = ui_pak_open(ui_folder, *name);
  if (bytes) return AssetResponse{200, std::string(asset_content_type(*name)), "no-cache", std::move(*bytes)};
  const std::string shown = name ? *name : std::string(name_part(url));
  host_log(LogLevel::Warn, kLog, "editor asset not found path=" + ui_folder + "/" + shown);
  return AssetResponse{404, "text/plain", "", std::string(kAssetNotFoundBody)};
}

}  // namespace vesk::host
