/*
 * Turns a manifest into the `UpdateStatus` shown to the user, and words the texts that go with it.
 * `build_update_status` leads: it strips the tag down to a version, compares that with
 * `CURRENT_VERSION`, picks the notes page and the installer asset, then writes the message from
 * the outcome. The host and the instant come in as arguments.
 */
#include "base/text_util.h"
#include "updater/updater.h"
#include "updater/version.h"

#include <format>

namespace parlivo::updater {

namespace {

// Plain ranges keep the answer independent of the locale, which isalnum would not.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    // char may be signed, and a negative value would not format as two hex digits. The two bytes
    // of "ç" become `%C3%A7`, and `1.0+b` becomes `1.0%2Bb`.
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) encoded += c;
    else encoded += std::format("%{:02X}", byte);
  }
  return encoded;
}

// The tag without its blanks and its leading lower-case "v"s.
std::string latest_version_of(std::string_view tag) {
  // Blanks go first, or they would hide the "v": " v1.2.0" gives "1.2.0".
  tag = trim_whitespace(tag);
  while (tag.starts_with('v')) tag.remove_prefix(1);
  return std::string(tag);
}

}  // namespace

std::string checked_at_text(std::chrono::system_clock::time_point instant) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
  // Instants before the epoch give "0", never a negative number.
  return seconds > 0 ? std::to_string(seconds) : "0";
}

std::string release_page_url(std::string_view release_host, std::string_view version) {
  return std::format("{}/releases/{}.html", release_host, percent_encode(version));
}

UpdateStatus build_update_status(const ReleaseManifest& manifest, std::string_view release_host,
                                 std::chrono::system_clock::time_point checked_at) {
  UpdateStatus status;
  status.current_version = std::string(CURRENT_VERSION);
  status.latest_version = latest_version_of(manifest.tag);
  status.update_available = is_newer_version(status.latest_version, status.current_version);
  status.release_url = has_non_whitespace(manifest.release_url) ? manifest.release_url
                                                                : release_page_url(release_host, status.latest_version);
  for (const ReleaseAsset& asset : manifest.assets) {
    // The first asset with this name wins. Without one the installer fields stay unset, even when
    // `update_available` is true.
    if (asset.name != INSTALLER_ASSET) continue;
    status.download_url = asset.browser_download_url;
    status.asset_name = asset.name;
    status.installer_sha256 = asset.sha256;
    break;
  }
  status.checked_at = checked_at_text(checked_at);
  status.message = status.update_available
                       ? std::format("Nova versão {} disponível (você está em {}).", status.latest_version,
                                     status.current_version)
                       : std::format("Você já está na versão mais recente ({}).", status.current_version);
  return status;
}

// `probe_program` compares a program's first line with this text, so new wording here rejects
// programs that still answer with the old one.
std::string version_answer(std::string_view version) { return std::format("Parlivo {}", version); }

std::string update_entry_text(const UpdateStatus& status) {
  return status.update_available ? std::format("Atualizar para v{}…", status.latest_version)
                                 : std::format("Versão em dia (v{})", status.current_version);
}

}  // namespace parlivo::updater
