// Where compressed bytes go: the workbook file or a worksheet's scratch file.
#pragma once

#include <cstdint>
#include <span>

#include "infrastructure/xlsx_export/xlsx_writer/write_error.h"

namespace tovren::xlsx_export {

class ByteSink {
 public:
  ByteSink() = default;
  virtual ~ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  // Takes every byte or fails; after a failure the sink is not used again.
  virtual WriteStatus put(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace tovren::xlsx_export
