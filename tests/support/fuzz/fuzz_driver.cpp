// A small mutation driver for the project's fuzz targets, so that they build
// with the project's own compiler under the sanitizers and run as ordinary
// tests. It feeds every seed file, then a bounded number of mutated inputs
// derived from the seeds with a fixed random seed, to LLVMFuzzerTestOneInput.
// Crashes, sanitizer reports and hangs (through the test time-out) fail the
// run. Options: -runs=N -seed=S -max_len=L, then seed files or folders.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

bool read_option(std::string_view arg, std::string_view name, std::uint64_t& value) {
  if (!arg.starts_with(name)) return false;
  arg.remove_prefix(name.size());
  auto [ptr, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
  return ec == std::errc() && ptr == arg.data() + arg.size();
}

void add_seed_file(const std::filesystem::path& path, std::vector<Bytes>& seeds) {
  std::ifstream in(path, std::ios::binary);
  seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Values that often sit on a boundary of a length or count field.
constexpr std::uint32_t kInteresting[] = {0u, 1u, 0x7fu, 0x80u, 0xffu, 0x100u, 0x7fffu, 0x8000u,
                                          0xffffu, 0x10000u, 0x7fffffffu, 0x80000000u,
                                          0xffffffffu};

void mutate(Bytes& data, const std::vector<Bytes>& seeds, std::mt19937_64& rng, std::size_t max_len) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  std::size_t rounds = 1 + pick(4);
  for (std::size_t r = 0; r < rounds; ++r) {
    switch (pick(8)) {
      case 0:  // flip one bit
        if (!data.empty()) data[pick(data.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // set a random byte
        if (!data.empty()) data[pick(data.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // insert random bytes
        if (data.size() < max_len) {
          std::size_t at = pick(data.size() + 1);
          std::size_t n = 1 + pick(8);
          for (std::size_t i = 0; i < n; ++i)
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
        }
        break;
      case 3:  // erase a run
        if (!data.empty()) {
          std::size_t at = pick(data.size());
          std::size_t n = std::min(data.size() - at, 1 + pick(16));
          data.erase(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        break;
      case 4:  // write an interesting little-endian value
        if (data.size() >= 4) {
          std::uint32_t v = kInteresting[pick(std::size(kInteresting))];
          std::size_t at = pick(data.size() - 3);
          std::size_t width = std::size_t{1} << pick(3);
          for (std::size_t i = 0; i < width && at + i < data.size(); ++i)
            data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        break;
      case 5:  // duplicate a chunk
        if (!data.empty() && data.size() < max_len) {
          std::size_t at = pick(data.size());
          std::size_t n = std::min(data.size() - at, 1 + pick(64));
          Bytes chunk(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + n));
          data.insert(data.begin() + static_cast<std::ptrdiff_t>(pick(data.size() + 1)), chunk.begin(),
                      chunk.end());
        }
        break;
      case 6:  // splice in part of another seed
        if (!seeds.empty()) {
          const Bytes& other = seeds[pick(seeds.size())];
          if (!other.empty()) {
            std::size_t from = pick(other.size());
            std::size_t n = std::min(other.size() - from, 1 + pick(256));
            std::size_t at = pick(data.size() + 1);
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at),
                        other.begin() + static_cast<std::ptrdiff_t>(from),
                        other.begin() + static_cast<std::ptrdiff_t>(from + n));
          }
        }
        break;
      default:  // truncate
        if (!data.empty()) data.resize(pick(data.size()));
        break;
    }
  }
  if (data.size() > max_len) data.resize(max_len);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t runs = 10000;
  std::uint64_t seed = 1;
  std::uint64_t max_len = 1 << 20;
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (read_option(arg, "-runs=", runs) || read_option(arg, "-seed=", seed) ||
        read_option(arg, "-max_len=", max_len)) {
      continue;
    }
    if (arg.starts_with("-")) continue;  // options of other fuzz engines
    std::filesystem::path path(arg);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) add_seed_file(f, seeds);
    } else {
      add_seed_file(path, seeds);
    }
  }
  if (seeds.empty()) seeds.emplace_back();

  for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

  std::mt19937_64 rng(seed);
  Bytes input;
  for (std::uint64_t i = 0; i < runs; ++i) {
    input = seeds[static_cast<std::size_t>(rng() % seeds.size())];
    mutate(input, seeds, rng, static_cast<std::size_t>(max_len));
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("fuzz driver: %zu seeds, %llu mutated inputs, no failure\n", seeds.size(),
              static_cast<unsigned long long>(runs));
  return 0;
}
