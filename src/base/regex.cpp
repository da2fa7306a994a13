#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <array>
#include <cctype>
#include <stdexcept>

#include "base/text.h"

namespace quorvin {
namespace {

constexpr std::uint32_t MATCH_LIMIT = 50'000'000;
constexpr std::uint32_t HEAP_LIMIT_KIB = 256 << 10;

template <auto free>
struct Free {
  void operator()(auto* object) const { free(object); }
};

PCRE2_SPTR bytes_of(std::string_view text) {
  return reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data());
}

}  // namespace

struct Regex::Compiled {
  explicit Compiled(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code.reset(pcre2_compile(bytes_of(pattern), pattern.size(), PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error,
                             &offset, nullptr));
    if (!code) {
      std::array<PCRE2_UCHAR, 256> reason{};
      pcre2_get_error_message(error, reason.data(), reason.size());
      throw std::invalid_argument(
          fmt::format("{} at {} of {}", reinterpret_cast<char*>(reason.data()), offset, pattern));
    }
    // The interpreter checks the rest of the text anew for each match, which makes find_all quadratic.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    pcre2_set_match_limit(limits.get(), MATCH_LIMIT);
    pcre2_set_heap_limit(limits.get(), HEAP_LIMIT_KIB);
  }

  std::optional<Match> run(std::string_view text, std::size_t from, std::uint32_t options) const {
    const std::unique_ptr<pcre2_match_data, Free<pcre2_match_data_free>> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    const auto attempt = [&](std::uint32_t engine) {
      return pcre2_match(code.get(), bytes_of(text), text.size(), from, options | engine, data.get(), limits.get());
    };
    int groups_set = attempt(0);
    if (groups_set == PCRE2_ERROR_JIT_STACKLIMIT) groups_set = attempt(PCRE2_NO_JIT);
    if (groups_set <= 0) return std::nullopt;

    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
    Match match{offsets[0], offsets[1], std::vector<std::string>(pcre2_get_ovector_count(data.get()))};
    for (int group = 0; group < groups_set; ++group, offsets += 2) {
      if (offsets[0] != PCRE2_UNSET) match.groups[group] = text.substr(offsets[0], offsets[1] - offsets[0]);
    }
    return match;
  }

  std::unique_ptr<pcre2_code, Free<pcre2_code_free>> code;
  std::unique_ptr<pcre2_match_context, Free<pcre2_match_context_free>> limits{pcre2_match_context_create(nullptr)};
};

Regex::Regex(std::string_view pattern) : compiled_(std::make_shared<Compiled>(pattern)) {}

std::string Regex::escape(std::string_view text) {
  std::string pattern;
  for (const unsigned char c : text::repair_utf8(text)) {
    if (c < 0x80 && !std::isalnum(c)) pattern += '\\';
    pattern += static_cast<char>(c);
  }
  return pattern;
}

std::optional<Regex::Match> Regex::match(std::string_view text) const {
  // Malformed bytes split the text into fragments, and the anchors would be content with one of those.
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return compiled_->run(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::optional<Regex::Match> Regex::search(std::string_view text, std::size_t from) const {
  return compiled_->run(text, from, 0);
}

std::vector<Regex::Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> matches;
  std::size_t from = 0;
  while (auto match = search(text, from)) {
    const bool empty = match->begin == match->end;
    from = match->end + (empty ? std::max<std::size_t>(1, text::first(text.substr(match->end), 1).size()) : 0);
    matches.push_back(std::move(*match));
  }
  return matches;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  return replace_all(text, [&](const Match&) { return std::string(replacement); });
}

std::string Regex::replace_all(std::string_view text,
                               const std::function<std::string(const Match&)>& replacement) const {
  std::string replaced;
  std::size_t copied = 0;
  for (const Match& match : find_all(text)) {
    replaced.append(text.substr(copied, match.begin - copied)).append(replacement(match));
    copied = match.end;
  }
  return replaced.append(text.substr(copied));
}

}  // namespace quorvin
