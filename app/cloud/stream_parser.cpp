// The event-stream line parser. See `SseParser` in net.hpp. Kept apart from the reader
// threads so that it builds without the HTTP client (the fuzz target links only this).
// Threading: one parser per stream, used by that stream's reader thread only.
#include <string>

#include "app/cloud/net.hpp"
#include "core/unicode.hpp"

namespace vornalith::cloud {
namespace {

// Reported in place of an end reason when the owner cancelled the stream; never pushed.
constexpr std::string_view kCancelled = "cancelled";

}  // namespace

std::optional<std::string> SseParser::feed(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      if (partial_.size() + bytes.size() > kMaxStreamLineBytes + 1)  // one CR may follow
        return std::string(kLineTooLong);
      partial_.append(bytes);
      return std::nullopt;
    }
    std::string_view piece = bytes.substr(0, lf);
    bytes.remove_prefix(lf + 1);
    std::optional<std::string> end;
    if (partial_.empty()) {
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      if (piece.size() > kMaxStreamLineBytes) return std::string(kLineTooLong);
      end = line(piece, sink);
    } else {
      partial_.append(piece);
      std::string whole = std::move(partial_);
      partial_.clear();
      if (!whole.empty() && whole.back() == '\r') whole.pop_back();
      if (whole.size() > kMaxStreamLineBytes) return std::string(kLineTooLong);
      end = line(whole, sink);
    }
    if (end) return end;
  }
  return std::nullopt;
}

std::string SseParser::finish(const Sink& sink) {
  if (!partial_.empty()) {
    std::string last = std::move(partial_);
    partial_.clear();
    if (!last.empty() && last.back() == '\r') last.pop_back();
    if (last.size() > kMaxStreamLineBytes) return std::string(kLineTooLong);
    if (auto end = line(last, sink)) return *end;
  }
  return "stream ended";
}

std::optional<std::string> SseParser::line(std::string_view l, const Sink& sink) {
  if (cancelled_ && cancelled_()) return std::string(kCancelled);
  if (!unicode::is_valid_utf8(l)) return std::string("connection lost");
  if (l.empty()) {
    if (!name_.empty()) {
      sink(StreamEvent::Event{std::move(name_), std::move(data_)});
      name_.clear();
      data_.clear();
    }
    return std::nullopt;
  }
  if (l.size() > 5 && l.starts_with("event:")) {
    name_ = std::string(unicode::trim(l.substr(6)));
  } else if (l.size() >= 5 && l.starts_with("data:")) {
    const std::string_view rest = unicode::trim_start(l.substr(5));
    // Data lines without a blank line between them accumulate: bound them as a body is.
    if (data_.size() + 1 + rest.size() > kMaxBodyBytes) return std::string(kBodyTooLarge);
    if (!data_.empty()) data_.push_back('\n');
    data_.append(rest);
  }
  return std::nullopt;
}

}  // namespace vornalith::cloud
