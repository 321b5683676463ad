// Fuzz target of the staging marker readers: any bytes are decoded as a
// "staging.marker", and written to a scratch attempt folder and read back by
// the start-up clean-up's classifier. The classes must be those of the
// layouts: exactly 72 bytes with "TSTG_MK2" are Valid with the version bytes
// 00 02 and WrongVersion otherwise; exactly 32 bytes with "TSTG_MK1" are Old;
// everything else, a longer file that begins with a valid marker included,
// is Invalid. A valid marker carries the digest at offset 16 and the id at
// offset 56, and the writer makes the same bytes of them except the ignored
// zero runs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>

#include "fuzz/fuzz_scratch.h"
#include "infrastructure/workspace_files/startup_cleanup.h"
#include "infrastructure/staging/staging_marker.h"

namespace {

using namespace tovren;
using namespace tovren::staging;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool current = size == kStagingMarkerSize && starts_with(bytes, "TSTG_MK2");
  const bool version_two = current && bytes[8] == 0x00 && bytes[9] == 0x02;

  const auto decoded = decode_staging_marker(bytes);
  if (decoded.has_value() != version_two) std::abort();
  if (decoded) {
    if (!std::equal(decoded->binding.begin(), decoded->binding.end(), bytes.begin() + 16) ||
        !std::equal(decoded->attempt_id.begin(), decoded->attempt_id.end(), bytes.begin() + 56)) {
      std::abort();
    }
    const auto encoded = encode_staging_marker(decoded->attempt_id, decoded->binding);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      const bool ignored = (i >= 10 && i < 16) || (i >= 48 && i < 56);
      if (ignored ? encoded[i] != 0 : encoded[i] != bytes[i]) std::abort();
    }
  }

  const std::filesystem::path folder = fuzzing::fuzz_scratch_dir() / "attempt";
  std::error_code ec;
  std::filesystem::create_directory(folder, ec);
  {
    std::ofstream out(folder / "staging.marker", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  const auto reading = r5::read_staging_marker(folder);
  using Class = r5::StagingMarkerClass;
  Class expected = Class::Invalid;
  if (current) {
    expected = version_two ? Class::Valid : Class::WrongVersion;
  } else if (size == 32 && starts_with(bytes, "TSTG_MK1")) {
    expected = Class::Old;
  }
  if (reading.kind != expected) std::abort();
  if (expected == Class::Valid &&
      (reading.path_digest != decoded->binding || reading.attempt_id != decoded->attempt_id)) {
    std::abort();
  }
  return 0;
}
