/*
 * Collects what is written to the stream into lines and passes them on to the target buffer,
 * dropping schema reports and the blank line after each. Both write paths take the mutex and feed
 * put one character at a time, and a line is judged only when its line feed arrives. A flush
 * releases an unfinished line early unless it could still grow into a report.
 */
#include "engine/parakeet/ort_noise_filter.h"

#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

namespace parlivo::engine::parakeet {
namespace {

constexpr std::string_view NOISE_PREFIX = "Schema error: Trying to register schema";
constexpr std::string_view NOISE_MARK = "already registered";

class SchemaNoiseFilter final : public std::streambuf {
 public:
  explicit SchemaNoiseFilter(std::streambuf* target) : target_(target) {}

 protected:
  int_type overflow(int_type c) override {
    // An eof argument carries no character, so success is reported with nothing written.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    std::scoped_lock lock(mutex_);
    put(ch);
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::scoped_lock lock(mutex_);
    for (std::streamsize i = 0; i < count; ++i) put(text[i]);
    return count;
  }

  // std::cerr flushes after every insertion, so a partial line is held only while it may
  // still turn out to be a report.
  int sync() override {
    std::scoped_lock lock(mutex_);
    if (!pending_.empty() && !may_be_noise(pending_)) forward_pending();
    return target_->pubsync();
  }

 private:
  static bool may_be_noise(std::string_view partial) {
    // Both directions are needed: "Schema err" is still shorter than the prefix, while a longer
    // line must already begin with it.
    return NOISE_PREFIX.starts_with(partial) || partial.starts_with(NOISE_PREFIX);
  }

  void put(char ch) {
    if (ch != '\n') {
      pending_.push_back(ch);
      return;
    }
    const bool noise = is_schema_registration_noise(pending_);
    // Only an empty line directly after a dropped one goes; blank lines elsewhere are kept.
    const bool trailing_blank = pending_.empty() && dropped_last_;
    dropped_last_ = noise;
    if (noise || trailing_blank) {
      pending_.clear();
      return;
    }
    pending_.push_back('\n');
    forward_pending();
  }

  void forward_pending() {
    target_->sputn(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    // Text forwarded by a flush ends the "just dropped" state, so the line feed that later
    // completes that text is not mistaken for a report's blank line.
    if (!pending_.empty() && pending_.back() != '\n') dropped_last_ = false;
    pending_.clear();
  }

  std::streambuf* target_;
  std::mutex mutex_;
  std::string pending_;
  bool dropped_last_ = false;
};

}  // namespace

bool is_schema_registration_noise(std::string_view line) {
  return line.starts_with(NOISE_PREFIX) && line.find(NOISE_MARK) != std::string_view::npos;
}

std::streambuf* make_schema_noise_filter(std::streambuf* target) { return new SchemaNoiseFilter(target); }

void silence_schema_registration_noise() {
  static std::once_flag once;
  // Never freed: std::cerr may be written to until the very end of the process.
  std::call_once(once, [] { std::cerr.rdbuf(make_schema_noise_filter(std::cerr.rdbuf())); });
}

}  // namespace parlivo::engine::parakeet
