// bench-xml-tokenizer: events per second and bytes per second of the XML
// layer on a large generated worksheet part, against a baseline that only
// scans the same bytes for "<". Measures, each as the best of several runs:
//   - baseline: memchr over the bytes counting "<";
//   - tokenizer: the raw pull tokenizer through the 256-byte part input;
//   - event reader: open_xml_part + next_xml_event (all document rules,
//     namespaces, attribute collection, budget bookkeeping).
// Prints what it measured and on how many cores (it runs on one thread).
// Usage: bench-xml-tokenizer [ROWS] (default 200000 rows of 12 cells).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "parser/common/memory_budget.h"
#include "parser/xml/memory_byte_source.h"
#include "parser/xml/xml_part_input.h"
#include "parser/xml/xml_part_reader.h"
#include "parser/xml/xml_tokenizer.h"

namespace {

using namespace tovren;
using namespace tovren::xml;
using Clock = std::chrono::steady_clock;

// 24 characters hold the 20 digits of the largest 64-bit value. to_chars writes no terminator, so
// the end pointer gives the length.
std::string number(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Spreadsheet letters have no zero digit, hence the decrement before each division. For 28: 27 %
// 26 gives B and 27 / 26 leaves 1, which gives A, so the result is "AB". Zero gives an empty text.
std::string column(std::uint32_t c) {
  std::string s;
  while (c > 0) {
    --c;
    s.insert(s.begin(), static_cast<char>('A' + c % 26));
    c /= 26;
  }
  return s;
}

// A worksheet like a statement export: shared-string, inline-string and
// numeric cells, row attributes, a namespace prefix.
std::string make_worksheet(std::uint32_t rows) {
  std::string s;
  // An estimate that avoids most regrowth; a longer document still grows the string.
  s.reserve(static_cast<std::size_t>(rows) * 700);
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  s += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
       "<dimension ref=\"A1:L" + number(rows) + "\"/><sheetData>";
  for (std::uint32_t r = 1; r <= rows; ++r) {
    const std::string rn = number(r);
    s += "<row r=\"" + rn + "\" spans=\"1:12\">";
    for (std::uint32_t c = 1; c <= 12; ++c) {
      const std::string ref = column(c) + rn;
      // Of the 12 cells, columns 1, 5 and 9 are shared strings, 2, 6 and 10 inline strings, and
      // the other six numeric. The shared index stays below 5,000, and no string table is
      // generated because only this one part is read.
      if (c % 4 == 1) {
        s += "<c r=\"" + ref + "\" t=\"s\"><v>" + number((r * 7 + c) % 5000) + "</v></c>";
      } else if (c % 4 == 2) {
        // The multi-byte UTF-8 and the &amp; reference put character decoding and entity handling
        // into the measured work.
        s += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">\xD8\xAA\xD8\xAD\xD9\x88\xD9\x8A\xD9\x84 "
             "&amp; transfer " + rn + "</t></is></c>";
      } else {
        // Row 2, column 3 gives "2003.3".
        s += "<c r=\"" + ref + "\" s=\"2\"><v>" + number(r * 1000 + c) + "." + number(c) + "</v></c>";
      }
    }
    s += "</row>\n";
  }
  s += "</sheetData></worksheet>\n";
  return s;
}

// A view without a copy: the string must outlive it and stay unchanged, as `doc` does in main.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Result {
  // Larger than any real run, so the first run always replaces it.
  double seconds = 1e300;
  std::uint64_t count = 0;
};

// Keeps the fastest run, the one least disturbed by other work on the machine, together with the
// count that same run returned. The callables return 0 on failure; the input is the same each
// time, so a document that fails does so in each run and the 0 reaches the exit status.
template <class F>
Result best_of(int runs, F&& f) {
  Result best;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    const std::uint64_t n = f();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best.seconds) best = Result{s, n};
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t rows = 200000;
  if (argc > 1) {
    std::string_view a = argv[1];
    // Text without leading digits, or a number too large for 32 bits, leaves the default of
    // 200,000 in place; "12x" reads as 12.
    std::from_chars(a.data(), a.data() + a.size(), rows);
  }
  const std::string doc = make_worksheet(rows);
  const double mib = static_cast<double>(doc.size()) / (1024.0 * 1024.0);
  constexpr int kRuns = 5;

  const Result baseline = best_of(kRuns, [&] {
    std::uint64_t n = 0;
    const char* p = doc.data();
    const char* e = p + doc.size();
    // Stepping past each match is what moves the scan on. After a match on the last byte the
    // remaining length is 0 and memchr returns null, which ends the loop.
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(e - p)))) != nullptr) {
      ++n;
      ++p;
    }
    return n;
  });

  const Result tokens = best_of(kRuns, [&] {
    // Source, input and tokenizer are built anew in each run, because a pass consumes them; their
    // set-up is therefore timed too.
    MemoryByteSource src(as_bytes(doc));
    XmlPartInput input(src);
    XmlTokenizer tok(input);
    std::uint64_t n = 0;
    for (;;) {
      TokenKind k;
      if (tok.next(k) != TokenFault::None) return std::uint64_t{0};
      ++n;
      // The end-of-input token is included in the count, so even a run over little content returns
      // more than 0.
      if (k == TokenKind::Eof) return n;
    }
  });

  // Lives outside the callable because best_of passes back only a count. Each complete run
  // overwrites it, so the printed peak is the last run's.
  std::uint64_t peak = 0;
  const Result events = best_of(kRuns, [&] {
    // A budget per run keeps the peak that of a single pass over the part.
    MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
    MemoryByteSource src(as_bytes(doc));
    auto reader = open_xml_part(src, "xl/worksheets/sheet1.xml", budget);
    if (!reader) return std::uint64_t{0};
    std::uint64_t n = 0;
    for (;;) {
      auto ev = next_xml_event(*reader, budget);
      if (!ev) {
        // The reason is printed by its length, so it need not end in a null character.
        std::fprintf(stderr, "event reader failed: %.*s\n", static_cast<int>(ev.error().detail.reason.size()),
                     ev.error().detail.reason.data());
        return std::uint64_t{0};
      }
      ++n;
      if (ev->kind == XmlEventKind::Eof) break;
    }
    peak = budget.peak;
    return n;
  });

  std::printf("bench-xml-tokenizer: generated worksheet part of %u rows x 12 cells, %.1f MiB\n", rows, mib);
  std::printf("cores available: %u (the benchmark runs on 1 thread); best of %d runs each\n",
              std::thread::hardware_concurrency(), kRuns);
  std::printf("baseline scan for '<':   %10.3f s  %8.1f MiB/s  (%llu '<')\n", baseline.seconds,
              mib / baseline.seconds, static_cast<unsigned long long>(baseline.count));
  std::printf("raw tokenizer:           %10.3f s  %8.1f MiB/s  %8.2f M tokens/s (%llu tokens)\n", tokens.seconds,
              mib / tokens.seconds, static_cast<double>(tokens.count) / tokens.seconds / 1e6,
              static_cast<unsigned long long>(tokens.count));
  std::printf("strict event reader:     %10.3f s  %8.1f MiB/s  %8.2f M events/s (%llu events), budget peak %llu bytes\n",
              events.seconds, mib / events.seconds, static_cast<double>(events.count) / events.seconds / 1e6,
              static_cast<unsigned long long>(events.count), static_cast<unsigned long long>(peak));
  std::printf("ratio to baseline (time): tokenizer %.1fx, event reader %.1fx\n", tokens.seconds / baseline.seconds,
              events.seconds / baseline.seconds);
  // A count of 0 can only come from a failed read, as a complete one counts at least its end
  // event; the exit status then turns to 1.
  return (tokens.count == 0 || events.count == 0) ? 1 : 0;
}
