#pragma once

#include <stop_token>

namespace quorvin {

/// While it lives, its token is stopped as soon as either of two others is.
class EitherStop {
 public:
  EitherStop(const std::stop_token& one, const std::stop_token& other)
      : on_one_(one, Relay{source_}), on_other_(other, Relay{source_}) {}

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Relay {
    void operator()() { target.request_stop(); }

    std::stop_source target;
  };

  std::stop_source source_;
  std::stop_callback<Relay> on_one_;
  std::stop_callback<Relay> on_other_;
};

}  // namespace quorvin
