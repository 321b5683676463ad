// The error value of the XLSX writer: a kind that tells callers what went
// wrong in broad terms and the writer's own English text, which callers embed
// in their messages. Texts never contain the cell's content.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tovren::xlsx_export {

struct WriteError {
  enum class Kind : std::uint8_t {
    InvalidText,      // a text XML or a cell cannot hold
    InvalidName,      // a worksheet name the format refuses
    InvalidArgument,  // a value outside what the call accepts (width, height, format id)
    OutOfRange,       // a row or column beyond the worksheet's limits
    RowOrder,         // a row of a streamed worksheet that was already written
    Scratch,          // the unnamed scratch file of a worksheet failed
    Output,           // the workbook file could not be written
    Compression,      // zlib refused a call
    State,            // a call after the workbook was saved, or an entry out of turn
  };
  Kind kind = Kind::InvalidArgument;
  std::string message;

  friend bool operator==(const WriteError&, const WriteError&) = default;
};

template <typename T>
using WriteResult = std::expected<T, WriteError>;
using WriteStatus = std::expected<void, WriteError>;

inline std::unexpected<WriteError> write_error(WriteError::Kind kind, std::string message) {
  return std::unexpected(WriteError{kind, std::move(message)});
}

}  // namespace tovren::xlsx_export
