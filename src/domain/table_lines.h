// Walks the text of an embedded table line by line: a line ends at LF (a CR
// before it is dropped), the last line may lack its LF, and lines are
// numbered from 1 for error reports.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovren::domain {

class TableLines {
 public:
  explicit TableLines(std::string_view text) : text_(text) {}

  // The next line without its line end; false once the text is used up.
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t eol = text_.find('\n', pos_);
    line = text_.substr(pos_, eol == std::string_view::npos ? std::string_view::npos : eol - pos_);
    pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
    ++number_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  // The number of the line last returned by next().
  std::size_t line_number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t number_ = 0;
};

}  // namespace tovren::domain
