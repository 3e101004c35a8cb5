#include "net/http_fetch.h"

#include "base/http_status.h"
#include "base/text_util.h"

#include <curl/curl.h>

#include <cstdlib>
#include <format>
#include <mutex>

namespace parlivo::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view USER_AGENT = "Parlivo/" PARLIVO_VERSION;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// libcurl keeps the status code but not the phrase: "HTTP/1.1 404 Not Found" gives "Not Found".
std::string status_phrase(std::string_view status_line) {
  const auto code_at = status_line.find(' ');
  if (code_at == std::string_view::npos) return {};
  const std::string_view rest = status_line.substr(code_at + 1);
  const auto phrase_at = rest.find(' ');
  return phrase_at == std::string_view::npos ? std::string() : std::string(trim(rest.substr(phrase_at + 1)));
}

// What one request sees while libcurl runs it.
struct Exchange {
  CURL* curl = nullptr;
  const FetchHandlers* handlers = nullptr;
  std::chrono::seconds read_timeout{};
  // Until the head has arrived, the request's start: a server that drips header lines still
  // owes the whole head within the limit. Then the last body piece.
  Clock::time_point last_activity;
  bool timed_out = false;
  // The phrase of the header block being read; libcurl holds its code and headers.
  std::string reason;
  bool head_seen = false;
  bool stopped = false;
  bool length_announced = false;  // the accepted head gave the body's length

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // The last value of the header in the block being read (earlier blocks, 1xx and trailers
  // are other requests or origins to libcurl).
  std::optional<std::string> header(const char* name) const {
    curl_header* found = nullptr;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK) return std::nullopt;
    if (found->amount > 1 && curl_easy_header(curl, name, found->amount - 1, CURLH_HEADER, -1, &found) != CURLHE_OK) {
      return std::nullopt;
    }
    return std::string(found->value);
  }

  bool is_final_block(long code) const {
    if (code < 200) return false;
    const bool redirect = code >= 300 && code < 400 && code != 304 && header("Location");
    return !redirect;
  }

  ResponseHead head(long code) const {
    ResponseHead result;
    result.status = code;
    // HTTP/2 and later carry no reason phrase; the page still gets a readable status.
    result.reason = reason.empty() ? std::string(standard_reason(code)) : reason;
    if (auto length = header("Content-Length"); length && !header("Transfer-Encoding")) {
      result.content_length = parse_decimal(*length);
    }
    result.content_range = header("Content-Range");
    return result;
  }

  bool on_header_line(std::string_view line) {
    if (head_seen) return true;  // trailers
    if (line.starts_with("HTTP/")) {
      reason = status_phrase(line);
      return true;
    }
    if (!trim(line).empty()) return true;
    const long code = status();
    if (!is_final_block(code)) return true;
    head_seen = true;
    last_activity = Clock::now();
    const ResponseHead accepted = head(code);
    length_announced = accepted.content_length.has_value();
    if (handlers->on_head(accepted) == HeadVerdict::Stop) {
      stopped = true;
      return false;
    }
    return true;
  }
};

size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  return exchange.on_header_line({data, size * count}) ? size * count : 0;
}

size_t body_callback(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (!exchange.head_seen) return size * count;  // the body of a response that is not the last
  exchange.last_activity = Clock::now();
  if (!exchange.handlers->on_piece({data, size * count})) {
    exchange.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (Clock::now() - exchange.last_activity <= exchange.read_timeout) return 0;
  exchange.timed_out = true;
  return 1;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  HttpSettings settings;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(const HttpSettings& settings) {
  init_curl_once();
  auto handle = std::make_unique<Handle>();
  handle->settings = settings;
  handle->curl = curl_easy_init();
  if (!handle->curl) return std::unexpected(std::string("libcurl não inicializou"));
  CURL* curl = handle->curl;
  const std::string agent(USER_AGENT);
  const long connect_ms = static_cast<long>(std::chrono::milliseconds(settings.connect_timeout).count());
  const std::pair<CURLoption, long> numbers[] = {
      {CURLOPT_NOSIGNAL, 1L},       {CURLOPT_FOLLOWLOCATION, 1L}, {CURLOPT_MAXREDIRS, 10L},
      {CURLOPT_SSL_VERIFYPEER, 1L}, {CURLOPT_SSL_VERIFYHOST, 2L}, {CURLOPT_CONNECTTIMEOUT_MS, connect_ms},
      {CURLOPT_NOPROGRESS, 0L},     {CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L},
      {CURLOPT_BUFFERSIZE, 256L * 1024L},
  };
  for (const auto& [option, value] : numbers) {
    if (const CURLcode code = curl_easy_setopt(curl, option, value); code != CURLE_OK) {
      return std::unexpected(std::string(curl_easy_strerror(code)));
    }
  }
  const std::pair<CURLoption, const char*> texts[] = {
      {CURLOPT_USERAGENT, agent.c_str()},
      {CURLOPT_PROTOCOLS_STR, "https"},
      {CURLOPT_REDIR_PROTOCOLS_STR, "https"},
  };
  for (const auto& [option, value] : texts) {
    if (const CURLcode code = curl_easy_setopt(curl, option, value); code != CURLE_OK) {
      return std::unexpected(std::string(curl_easy_strerror(code)));
    }
  }
  if (const char* ca_file = std::getenv("PARLIVO_CA_FILE"); ca_file && *ca_file) {
    if (const CURLcode code = curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file); code != CURLE_OK) {
      return std::unexpected(std::string(curl_easy_strerror(code)));
    }
  }
  return HttpClient(std::move(handle));
}

FetchResult HttpClient::get(const std::string& url, std::uint64_t offset, const FetchHandlers& handlers) {
  CURL* curl = handle_->curl;
  Exchange exchange;
  exchange.curl = curl;
  exchange.handlers = &handlers;
  exchange.read_timeout = handle_->settings.read_timeout;
  exchange.last_activity = Clock::now();

  curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
  if (offset > 0) headers = curl_slist_append(headers, std::format("Range: bytes={}-", offset).c_str());
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body_callback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_callback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);

  const CURLcode code = curl_easy_perform(curl);

  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);

  if (exchange.stopped) return {FetchEnd::Stopped, {}};
  std::string error;
  if (exchange.timed_out) {
    error = std::format("nenhum dado recebido em {} s", exchange.read_timeout.count());
  } else if (code != CURLE_OK) {
    error = error_buffer[0] ? std::string(trim(error_buffer)) : std::string(curl_easy_strerror(code));
  }
  if (!exchange.head_seen) return {FetchEnd::SendFailed, error.empty() ? "nenhuma resposta do servidor" : error};
  // A body that stops short of its announced length is an end like any other: the caller's own
  // byte count tells it the download is incomplete and resumable. Without a length (a chunked
  // body cut before its last chunk) nothing else would tell, so that end is a failure.
  const bool short_of_length = code == CURLE_PARTIAL_FILE && exchange.length_announced;
  if (code != CURLE_OK && !short_of_length) return {FetchEnd::BodyFailed, error};
  return {FetchEnd::Complete, {}};
}

std::string status_text(const ResponseHead& head) {
  return head.reason.empty() ? std::to_string(head.status) : std::format("{} {}", head.status, head.reason);
}

}  // namespace parlivo::net
