/*
 * Assembles the fixed data the shell starts from, and adapts the embedded asset table to the page
 * source that serves the app's pages. Neither function copies the table: both keep a span over it,
 * so it must outlive the context and the page source.
 */
#include "presentation/app_context.h"

#include "base/log.h"
#include "platform/png_image.h"
#include "presentation/windows.h"

namespace parlivo {

AppContext build_app_context(std::span<const assets::EmbeddedAsset> assets, std::span<const unsigned char> icon_png) {
  AppContext context;
  context.capsule_window = {.label = std::string(platform::CAPSULE_WINDOW),
                         .page = "overlay.html",
                         .title = "Parlivo Overlay",
                         .width = 520,
                         .height = 168,
                         .resizable = false,
                         .decorated = false,
                         .transparent = true,
                         .always_on_top = true,
                         .all_workspaces = true,
                         .skip_taskbar = true,
                         .focusable = false};
  context.setup_windows = setup_window_specs();
  context.assets = assets;
  // A bad icon is not fatal: the optional stays empty and windows are created without setting one.
  if (auto icon = platform::decode_png(icon_png)) context.default_window_icon = std::move(*icon);
  else log::core().warn("failed to load the default window icon from the application icon resource: {}", icon.error());
  return context;
}

platform::PageSource asset_page_source(std::span<const assets::EmbeddedAsset> assets) {
  return [assets](std::string_view path) -> std::expected<platform::PageFile, std::string> {
    const assets::EmbeddedAsset* asset = assets::find_asset(assets, path);
    if (!asset) return std::unexpected("página inexistente");
    // Decoded anew at each request, so a damaged asset fails only the request for it, with the
    // decoder's message as the error.
    std::expected<std::string, std::string> body = assets::decode_asset(*asset);
    if (!body) return std::unexpected(body.error());
    return platform::PageFile{.body = std::move(*body), .content_type = std::string(assets::content_type_for(asset->path))};
  };
}

}  // namespace parlivo
