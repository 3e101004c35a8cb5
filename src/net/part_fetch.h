#pragma once
// Fetching one address into a part file on disk: the Range request that resumes what an earlier
// fetch left, the Content-Range rules a partial answer must meet before its bytes are appended,
// one fresh start when the server refuses the resume, and the size check at the end. Model
// downloads and the updater's installer fetch through it; what each tells its user of an end is
// its own.

#include "net/http_fetch.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace parlivo::net {

// What the finished part is measured against.
enum class SizeRule {
  Announced,  // exactly the size the response announces; a response that announces none is not measured
  AtLeast,    // at least `least_size` bytes (a host may serve a larger file); a longer part is not resumed
};

// What a part is to later fetches.
enum class PartKeeping {
  // A part left by an earlier fetch is resumed, and a failure leaves the part for the next one.
  // A refused resume empties the part in place, so a lock held on it stays.
  Resume,
  // The part is a new file of this fetch (created, never opened through a link, readable by
  // this user only) and removed when the fetch fails.
  Fresh,
};

struct PartFetch {
  std::string url;
  std::filesystem::path part;
  SizeRule size_rule = SizeRule::Announced;
  std::uint64_t least_size = 0;  // for `AtLeast`
  PartKeeping keeping = PartKeeping::Resume;
};

// Where the body of an accepted response starts.
struct PartStart {
  std::uint64_t offset = 0;     // bytes already in the part: the body continues after them
  std::uint64_t total = 0;      // the whole file's size as the response announces it, 0 when it does not
  bool resume_ignored = false;  // a resume was asked for and the server sent the whole file instead
};

// Why the part starts over with a request for the whole file.
enum class Restart {
  RangeRefused,   // 416
  RangeMismatch,  // a partial answer that does not continue the part to the end of the file
};

struct PartHandlers {
  // Before the fresh request that follows a refused resume; may be empty.
  std::function<void(Restart why)> on_restart;
  // Once the part is open for an accepted response, before any body byte; may be empty.
  std::function<void(const PartStart& start)> on_start;
  // Each piece once it is in the part; false ends the fetch as `Stopped`. May be empty.
  std::function<bool(std::string_view piece)> on_piece;
};

enum class PartEnd {
  Complete,       // the part holds the whole file
  AlreadyWhole,   // (`Announced`) a 416 says the part already held the whole file; no body was read
  SendFailed,     // no final response arrived (`error`)
  BadStatus,      // a status outside 200 to 299, or a partial answer to a request for the whole file
                  // that is not the whole file (`head`)
  ResumeRefused,  // the fresh request after a refused resume was refused too (`head`)
  OpenFailed,     // the part could not be opened (`os_error`; `appending` when it was to be resumed)
  WriteFailed,    // a write into the part, or its closing, failed (`os_error`)
  Stopped,        // `on_piece` ended it
  BodyFailed,     // the body stream broke (`error`)
  Incomplete,     // the body ended with `size` bytes in the part against `total`
};

struct PartResult {
  PartEnd end = PartEnd::Complete;
  std::uint64_t size = 0;   // bytes in the part when the fetch ended
  std::uint64_t total = 0;  // what the part was measured against, 0 when it was not
  ResponseHead head;        // of the last response
  std::string error;        // the HTTP client's description
  std::error_code os_error;
  bool appending = false;
};

// Two requests at most: the second, for the whole file, when a `Resume` part's resume is refused
// (a 416, or a partial answer that does not continue the part to the file's end).
// Threads: blocks on the network and the disk, handlers included, on the caller's thread.
PartResult fetch_to_part(HttpClient& client, const PartFetch& fetch, const PartHandlers& handlers);

// The total after the last "/" of a Content-Range value ("bytes 0-99/1000" gives 1000, "bytes
// */5000" 5000, "bytes 0-99/*" none).
std::optional<std::uint64_t> parse_content_range_total(std::string_view value);

}  // namespace parlivo::net
