#include "net/part_fetch.h"

#include "base/file_io.h"
#include "base/text_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace parlivo::net {

namespace fs = std::filesystem;

namespace {

// ---- what a response says about the bytes it carries -----------------------------------------

// Visible ASCII and tab only; anything else makes the header count as absent.
bool is_plain_header_text(std::string_view value) {
  return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

// "bytes <first>-<last>/<total or *>".
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!is_plain_header_text(value) || !value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = parse_decimal(value.substr(0, dash));
  const auto last = parse_decimal(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  // The size of the file and of the part are last + 1 and last - first + 1: they must fit.
  if (*last == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  const std::string_view total_text = value.substr(slash + 1);
  ContentRange range{.first = *first, .last = *last, .total = std::nullopt};
  if (total_text != "*") {
    range.total = parse_decimal(total_text);
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

// A partial answer is used only when it starts exactly where the part stands and runs to the
// end of the file, with a length that agrees; anything else would splice foreign bytes in.
// The result is the size of the whole file.
std::optional<std::uint64_t> checked_partial_answer(const ResponseHead& head, std::uint64_t offset) {
  if (!head.content_range) return std::nullopt;
  const auto range = parse_content_range(*head.content_range);
  if (!range || range->first != offset) return std::nullopt;
  if (range->total && *range->total != range->last + 1) return std::nullopt;
  if (head.content_length && *head.content_length != range->last - range->first + 1) return std::nullopt;
  return range->last + 1;
}

// The file's size that a 416 names.
std::optional<std::uint64_t> refused_range_total(const ResponseHead& head) {
  if (!head.content_range || !is_plain_header_text(*head.content_range)) return std::nullopt;
  return parse_content_range_total(*head.content_range);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// ---- the part on disk --------------------------------------------------------------------------

void empty_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::resize_file(path, 0, ignored);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Every piece goes straight to the file, unbuffered.
int open_part(const fs::path& path, bool appending, PartKeeping keeping) {
  if (appending) return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (keeping == PartKeeping::Fresh) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// ---- one request ---------------------------------------------------------------------------------

// One request of a fetch: what its head decided and what its body left in the part.
struct Request {
  Request(const PartFetch& asked, const PartHandlers& told, std::uint64_t part_size, bool restartable)
      : fetch(asked), handlers(told), offset(part_size), may_restart(restartable) {}

  const PartFetch& fetch;
  const PartHandlers& handlers;
  const std::uint64_t offset;  // the part's size before the request
  const bool may_restart;

  std::optional<PartEnd> decided;  // an end reached from the head alone
  std::optional<Restart> restart;
  ResponseHead head;
  PartStart start;
  bool appending = false;
  std::optional<Descriptor> file;  // made by the accepted head, closed at the end of the body
  std::uint64_t size = 0;
  std::error_code os_error;

  HeadVerdict refuse_resume(Restart why) {
    if (may_restart) {
      restart = why;
    } else {
      decided = PartEnd::ResumeRefused;
    }
    return HeadVerdict::Stop;
  }

  HeadVerdict decide(PartEnd end) {
    decided = end;
    return HeadVerdict::Stop;
  }

  HeadVerdict on_head(const ResponseHead& response) {
    head = response;
    const bool resumable = fetch.keeping == PartKeeping::Resume;
    if (head.status == 416 && resumable) {
      const auto total = refused_range_total(head);
      // Only a part of exactly the file's size is the file.
      if (fetch.size_rule == SizeRule::Announced && total && *total > 0 && offset == *total) {
        size = offset;
        return decide(PartEnd::AlreadyWhole);
      }
      return refuse_resume(Restart::RangeRefused);
    }
    if (!is_success(head.status)) return decide(PartEnd::BadStatus);
    if (head.status == 206 && offset > 0) {
      const auto whole = checked_partial_answer(head, offset);
      if (!whole) return refuse_resume(Restart::RangeMismatch);
      appending = true;
      start = {.offset = offset, .total = *whole, .resume_ignored = false};
    } else {
      // A partial answer to a request for the whole file must still be the whole file.
      const auto whole = head.status == 206 ? checked_partial_answer(head, 0) : head.content_length;
      if (head.status == 206 && !whole) return decide(PartEnd::BadStatus);
      start = {.offset = 0, .total = whole.value_or(0), .resume_ignored = offset > 0};
    }
    const int fd = open_part(fetch.part, appending, fetch.keeping);
    if (fd < 0) {
      os_error = last_error();
      return decide(PartEnd::OpenFailed);
    }
    file.emplace(fd);
    size = start.offset;
    if (handlers.on_start) handlers.on_start(start);
    return HeadVerdict::ReadBody;
  }

  bool on_piece(std::string_view piece) {
    if (auto written = write_all(file->get(), piece); !written) {
      os_error = written.error();
      return false;
    }
    size += piece.size();
    return !handlers.on_piece || handlers.on_piece(piece);
  }

  // Closes the part; a failed close counts as a failed write, as it may report one.
  void close_part() {
    if (!file) return;
    if (auto closed = file->close(); !closed && !os_error) os_error = closed.error();
  }

  // How the request ended once its body is over.
  PartEnd end_of(const FetchResult& fetched) const {
    if (fetched.end == FetchEnd::SendFailed) return PartEnd::SendFailed;
    if (decided) return *decided;
    if (os_error) return PartEnd::WriteFailed;
    if (fetched.end == FetchEnd::Stopped) return PartEnd::Stopped;
    if (fetched.end != FetchEnd::Complete) return PartEnd::BodyFailed;
    if (measure() > 0 && !measures_up()) return PartEnd::Incomplete;
    return PartEnd::Complete;
  }

  std::uint64_t measure() const { return fetch.size_rule == SizeRule::AtLeast ? fetch.least_size : start.total; }

  bool measures_up() const {
    return fetch.size_rule == SizeRule::AtLeast ? size >= fetch.least_size : size == start.total;
  }
};

}  // namespace

PartResult fetch_to_part(HttpClient& client, const PartFetch& fetch, const PartHandlers& handlers) {
  const bool resumable = fetch.keeping == PartKeeping::Resume;
  for (int attempt = 1;; ++attempt) {
    std::uint64_t offset = resumable ? file_size_or_zero(fetch.part) : 0;
    // A part longer than the file can be holds no prefix of it.
    if (fetch.size_rule == SizeRule::AtLeast && offset > fetch.least_size) {
      empty_quietly(fetch.part);
      offset = 0;
    }
    Request request(fetch, handlers, offset, resumable && attempt == 1);

    const FetchHandlers on_request{
        .on_head = [&](const ResponseHead& head) { return request.on_head(head); },
        .on_piece = [&](std::string_view piece) { return request.on_piece(piece); },
    };
    const FetchResult fetched = client.get(fetch.url, request.offset, on_request);
    request.close_part();

    if (request.restart) {
      if (handlers.on_restart) handlers.on_restart(*request.restart);
      empty_quietly(fetch.part);
      continue;
    }
    const PartEnd end = request.end_of(fetched);
    // A fresh part that did not become the file goes; one that was never made is not ours.
    if (!resumable && end != PartEnd::Complete && request.file) {
      std::error_code ignored;
      fs::remove(fetch.part, ignored);
    }
    return {.end = end,
            .size = request.size,
            .total = request.measure(),
            .head = request.head,
            .error = fetched.error,
            .os_error = request.os_error,
            .appending = request.appending};
  }
}

std::optional<std::uint64_t> parse_content_range_total(std::string_view value) {
  const auto slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = value.substr(slash + 1);
  const auto first = total.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return std::nullopt;
  total = total.substr(first, total.find_last_not_of(" \t\r\n\f\v") - first + 1);
  if (total.starts_with('+')) total.remove_prefix(1);
  return parse_decimal(total);
}

}  // namespace parlivo::net
