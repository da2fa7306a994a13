#pragma once

#include <map>
#include <string>

namespace quorvin::workspace {

/// The filled cells of a sheet, as texts. A small file can stand for a huge table, so both members throw
/// std::length_error once the text outgrows anything that a model could take in.
class Worksheet {
 public:
  void set(std::size_t row, std::size_t column, std::string_view value);

  /// One line per row, in aligned columns. Empty rows and columns are left out.
  std::string as_table() const;

 private:
  std::map<std::size_t, std::map<std::size_t, std::string>> rows_;
  std::map<std::size_t, std::size_t> column_widths_;
  std::size_t bytes_ = 0;
};

/// As a spreadsheet shows a number: 3 rather than 3.0, and 0.3 for the sum of 0.1 and 0.2.
std::string number_text(double number);

}  // namespace quorvin::workspace
