#include "pipeline/stores/features/feature_tally.h"

#include <charconv>
#include <cmath>

#include "base/json.h"
#include "base/text.h"

namespace quorvin::pipeline {
namespace {

/// A number without an exponent needs more digits than this to overflow a double, which json::parse refuses.
constexpr std::size_t MAX_PLAIN_NUMBER = 300;

/// Reads a JSON text once from the start, counting records as it goes. Each step checks what it reads as strictly
/// as json::parse does, and returns false where that would fail, and also where this leaves the judgement to it: a
/// key with an escape, an escaped surrogate, a number that might overflow, a byte-order mark.
class Reading {
 public:
  explicit Reading(std::string_view text) : text_(text) {}

  std::optional<FeatureTally> tally() {
    FeatureTally tally;
    skip_blanks();
    const bool read = is_at('[') ? records(1, tally) : is_at('{') ? document(tally) : value(0);
    skip_blanks();
    if (!read || at_ != text_.size()) return std::nullopt;
    return tally;
  }

 private:
  /// Its last member "features" when that is an array, else the object itself when it has an "id".
  bool document(FeatureTally& tally) {
    std::optional<FeatureTally> features;
    bool has_id = false;
    bool passes = false;
    const bool read = object(1, [&](std::string_view key) {
      if (key == "features") {
        features.reset();
        if (is_at('[')) return records(2, features.emplace());
      }
      has_id = has_id || key == "id";
      if (key == "passes") passes = is_at_true();
      return value(1);
    });
    if (features) {
      tally = *features;
    } else if (has_id) {
      tally = {1, passes ? 1 : 0};
    }
    return read;
  }

  /// An array whose objects are records; its other items are none. A record passes when its last member "passes"
  /// is true.
  bool records(int level, FeatureTally& tally) {
    return array(level, [&] {
      if (!is_at('{')) return value(level);
      bool passes = false;
      const bool read = object(level + 1, [&](std::string_view key) {
        if (key == "passes") passes = is_at_true();
        return value(level + 1);
      });
      ++tally.total;
      if (passes) ++tally.passing;
      return read;
    });
  }

  /// Any value, within `depth` arrays and objects.
  bool value(int depth) {
    if (at_ == text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return object(depth + 1, [&](std::string_view) { return value(depth + 1); });
      case '[':
        return array(depth + 1, [&] { return value(depth + 1); });
      case '"':
        return string().has_value();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  /// At its "{", the `level`th array or object inward. member(key) reads the value of each member.
  bool object(int level, auto member) {
    return items(level, '}', [&] {
      const auto key = string();
      if (!key || key->find('\\') != std::string_view::npos) return false;
      skip_blanks();
      if (!take(':')) return false;
      skip_blanks();
      return member(*key);
    });
  }

  /// At its "[", the `level`th array or object inward. item() reads each item.
  bool array(int level, auto item) { return items(level, ']', item); }

  /// The items of an array or the members of an object, from its opening to its `close`.
  bool items(int level, char close, auto item) {
    if (level > json::MAX_DEPTH) return false;
    ++at_;
    skip_blanks();
    if (take(close)) return true;
    do {
      skip_blanks();
      if (!item()) return false;
      skip_blanks();
    } while (take(','));
    return take(close);
  }

  /// What stands between the quotes, its escapes as they are written.
  std::optional<std::string_view> string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    bool ascii = true;
    while (at_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        const std::string_view content = text_.substr(start, at_++ - start);
        if (!ascii && !text::is_valid_utf8(content)) return std::nullopt;
        return content;
      }
      if (byte < 0x20) return std::nullopt;
      ascii = ascii && byte < 0x80;
      if (byte != '\\') {
        ++at_;
      } else if (!escape()) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  /// At its backslash.
  bool escape() {
    constexpr std::string_view SIMPLE = R"("\/bfnrt)";
    if (++at_ == text_.size()) return false;
    const char kind = text_[at_++];
    if (kind != 'u') return SIMPLE.find(kind) != std::string_view::npos;
    unsigned code = 0;
    const char* const digits = text_.data() + at_;
    const auto [end, error] = std::from_chars(digits, text_.data() + std::min(at_ + 4, text_.size()), code, 16);
    at_ += 4;
    return error == std::errc() && end == digits + 4 && (code < 0xD800 || code > 0xDFFF);
  }

  bool number() {
    const std::size_t start = at_;
    take('-');
    if (!take('0') && !digits()) return false;
    if (take('.') && !digits()) return false;
    const bool exponent = take('e') || take('E');
    if (exponent) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    const std::string_view written = text_.substr(start, at_ - start);
    if (written.size() > MAX_PLAIN_NUMBER) return false;
    if (!exponent) return true;
    double number = 0;
    const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), number);
    return error == std::errc() && std::isfinite(number);
  }

  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool is_at_true() const { return text_.substr(at_, 4) == "true"; }

  bool is_at(char character) const { return at_ < text_.size() && text_[at_] == character; }

  bool take(char character) {
    if (!is_at(character)) return false;
    ++at_;
    return true;
  }

  void skip_blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<FeatureTally> quick_tally(std::string_view text) {
  return Reading(text).tally();
}

}  // namespace quorvin::pipeline
