#pragma once
// HTTPS GET requests that stream the body to the caller piece by piece (libcurl).
// Only HTTPS is spoken, redirects included, and the peer is always verified; PARLIVO_CA_FILE
// names the certificate authorities to trust instead of the system's (the local test host).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlivo::net {

// The headers of the response that ends the redirects.
struct ResponseHead {
  long status = 0;
  std::string reason;  // the status line's phrase, or the usual one when the server sent none
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
};

enum class HeadVerdict { ReadBody, Stop };

struct FetchHandlers {
  // Called once, before any body byte; `Stop` ends the request without reading the body.
  std::function<HeadVerdict(const ResponseHead&)> on_head;
  // Each piece of the body as it arrives; false ends the request.
  std::function<bool(std::string_view piece)> on_piece;
};

enum class FetchEnd {
  Complete,    // the whole body was handed over
  Stopped,     // a handler ended it
  SendFailed,  // no final response arrived (connection, TLS, time limit, refused redirect)
  BodyFailed,  // the body stream broke after the head was accepted
};

struct FetchResult {
  FetchEnd end = FetchEnd::Complete;
  std::string error;  // the HTTP client's description for the two failures
};

struct HttpSettings {
  std::chrono::seconds connect_timeout{30};
  // The longest wait for the whole response head, counted from the request, and then for each
  // next piece of the body.
  std::chrono::seconds read_timeout{120};
};

// One client for a download's requests.
// Threads: used by one thread at a time; `get` blocks for the whole request, handlers included.
class HttpClient {
 public:
  static std::expected<HttpClient, std::string> create(const HttpSettings& settings);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET with "Range: bytes=<offset>-" when the offset is above 0.
  FetchResult get(const std::string& url, std::uint64_t offset, const FetchHandlers& handlers);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// "404 Not Found".
std::string status_text(const ResponseHead& head);

}  // namespace parlivo::net
