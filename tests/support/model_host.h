#pragma once
// The local HTTPS model host of tools/model_host_server.py, started for one test.

#include "test_support.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::test {

struct HostRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names

  std::optional<std::string> header(const std::string& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  }
};

class ModelHost {
 public:
  ModelHost();
  ModelHost(const ModelHost&) = delete;
  ModelHost& operator=(const ModelHost&) = delete;

  std::string origin() const { return origin_; }
  std::string url(std::string_view path) const { return origin_ + std::string(path); }
  std::filesystem::path ca_file() const { return dir_ / "certs" / "ca.pem"; }

  // Where the file served at `path` (which starts with "/") lives; its folder exists.
  std::filesystem::path file_path(std::string_view path) const;
  // Serves `content` at `path`.
  void add_file(std::string_view path, std::string_view content);
  // Serves `size` bytes made by a seeded generator; returns them.
  std::string add_random_file(std::string_view path, size_t size, unsigned seed = 1);
  // How the host answers each path (see tools/model_host_server.py).
  void set_rules(const nlohmann::json& rules);
  std::vector<HostRequest> requests() const;
  std::vector<HostRequest> requests_to(std::string_view path) const;

 private:
  TempDir dir_;
  std::optional<Child> server_;
  std::string origin_;
};

// Bytes from a seeded generator, the same for the same seed.
std::string random_bytes(size_t size, unsigned seed);
std::string sha256_hex(std::string_view data);

}  // namespace parlivo::test
