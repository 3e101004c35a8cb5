/*
 * Runs the Python model host as a child process and talks to it through files in a temporary
 * folder. The constructor starts it and waits for the port file, from which the origin is made.
 * Tests then place files under the served root, replace the rules file, and read the request log
 * back as parsed requests.
 */
#include "model_host.h"

#include <glib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace parlivo::test {

namespace fs = std::filesystem;

ModelHost::ModelHost() {
  fs::create_directories(dir_ / "root");
  write_file(dir_ / "rules.json", "{}");
  const fs::path port_file = dir_ / "port";
  server_.emplace(std::vector<std::string>{
      "python3", std::string(PARLIVO_TOOLS_DIR) + "/model_host_server.py", "--root", (dir_ / "root").string(),
      "--port-file", port_file.string(), "--log", (dir_ / "requests.log").string(), "--rules",
      (dir_ / "rules.json").string(), "--cert-dir", (dir_ / "certs").string()});
  std::string port;
  // Also stops waiting when the server exits, so a failed start is reported with its error output
  // at once.
  wait_until([&] {
    port = read_file(port_file);
    return !port.empty() || !server_->running();
  });
  if (port.empty()) throw std::runtime_error("model host did not start: " + server_->stderr_text());
  // The last character is dropped as the line end, so the port file has to finish with one.
  port.pop_back();
  origin_ = "https://127.0.0.1:" + port;
}

fs::path ModelHost::file_path(std::string_view path) const {
  // The leading slash must go: joining an absolute path would replace the folder, and "/a/b.bin"
  // would name a file outside the root.
  const fs::path file = dir_ / "root" / std::string(path.substr(1));
  fs::create_directories(file.parent_path());
  return file;
}

void ModelHost::add_file(std::string_view path, std::string_view content) { write_file(file_path(path), content); }

std::string ModelHost::add_random_file(std::string_view path, size_t size, unsigned seed) {
  std::string content = random_bytes(size, seed);
  add_file(path, content);
  return content;
}

// The rename swaps the finished file in as one step, so a reader finds either the old rules or the
// new ones, not half a file.
void ModelHost::set_rules(const nlohmann::json& rules) {
  write_file(dir_ / "rules.json.new", rules.dump());
  fs::rename(dir_ / "rules.json.new", dir_ / "rules.json");
}

std::vector<HostRequest> ModelHost::requests() const {
  std::vector<HostRequest> result;
  std::istringstream lines(read_file(dir_ / "requests.log"));
  for (std::string line; std::getline(lines, line);) {
    const auto json = nlohmann::json::parse(line);
    HostRequest request{.path = json["path"], .headers = {}};
    for (const auto& header : json["headers"]) {
      std::string name = header[0];
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Names are lower-cased first, so headers that differ just in case share a key and the last
      // one wins.
      request.headers[name] = header[1];
    }
    result.push_back(std::move(request));
  }
  return result;
}

std::vector<HostRequest> ModelHost::requests_to(std::string_view path) const {
  std::vector<HostRequest> matching;
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

// Takes eight bytes from each generated word, low byte first, and cuts the last word short: 10
// bytes use two words. With the same seed, a shorter result is a prefix of a longer one.
std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = generator();
    for (size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

std::string sha256_hex(std::string_view data) {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()),
                                              data.size());
  std::string hex(digest);
  g_free(digest);
  return hex;
}

}  // namespace parlivo::test
