/*
 * Makes the inputs of the verifier tests and runs the verifier over them. An export is written to
 * disk from generated rows and read back as bytes, together with the digests of a separate pass
 * over the same rows. Its entries can then be taken out, edited by name and put into a new archive
 * without compression. The rebuilt bytes are verified against the row count, layout and digests of
 * the original export, so an edit shows up as a difference from them.
 */
#include "verifier_fixture.h"

#include "export_book_fixture.h"
#include "parser/zip/zip_crc32.h"
#include "synthetic_rows.h"

namespace tovren::xlsx_export::testing {
namespace {

// ZIP fields are little-endian: 0x0800 goes out as 00 08. Higher bits of the value are dropped.
void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

TinyExport write_tiny_export(const std::filesystem::path& dir, std::uint64_t rows, std::uint8_t layout) {
  const bool import_rows = layout == kImportLayout;
  auto expectation = import_rows ? std::optional(OccurrenceExpectation{5, "statement.xlsx"}) : std::nullopt;
  struct : ExportProgress {
    bool cancel_requested() override { return false; }
    void publish(std::uint64_t) override {}
  } progress;
  // The first pass computes the digests from the rows themselves, so they do not depend on what
  // the writer puts into the file.
  MeasurePass measure(progress, 32'767, expectation);
  GeneratedRowSource first(rows, import_rows);
  EXPECT_TRUE(stream_export_rows(first, measure));
  // A second source with the same arguments repeats the rows for the writing pass. Both passes
  // must see equal rows, or the digests would not match the book.
  GeneratedRowSource second(rows, import_rows);
  BookRequest request;
  request.layout = layout;
  request.expectation = expectation;
  std::filesystem::create_directories(dir / "scratch");
  // Layout and row count in the name keep exports that share a directory apart.
  const auto path = dir / ("tiny-" + std::to_string(layout) + "-" + std::to_string(rows) + ".xlsx");
  WrittenBook book = write_export_book(path, dir / "scratch", second, request);
  EXPECT_TRUE(book.status) << (book.status ? "" : book.status.error());
  TinyExport out;
  out.bytes = read_file_bytes(path);
  out.rows = rows;
  out.layout = layout;
  out.digests = {measure.transaction_digest.finish(), measure.full_digest.finish()};
  return out;
}

Entries export_entries(const Bytes& bytes) {
  Entries out;
  for (auto& e : read_archive(bytes)) out.emplace_back(e.entry.name, e.data);
  return out;
}

Bytes stored_zip(const Entries& entries) {
  Bytes out;
  Bytes directory;
  for (const auto& [name, data] : entries) {
    // Taken before the local header is added, because the directory record has to point at the
    // start of that header.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // Computed over the data as given, so an edited entry carries a matching checksum.
    const std::uint32_t crc =
        zip::zip_crc32(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    // Flag bit 11 marks the name as UTF-8. The method field that follows is 0 for stored, which is
    // why the compressed and plain sizes below are equal.
    put16(out, 0x0800);
    put16(out, 0);
    put32(out, 0);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0x0800);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory.insert(directory.end(), name.begin(), name.end());
  }
  // Must be read before the directory is appended, since it is the position where the directory
  // starts.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

std::string& entry_of(Entries& entries, std::string_view name) {
  for (auto& [n, data] : entries) {
    if (n == name) return data;
  }
  // Reports the missing entry and still returns a valid reference, as a function with a return
  // value cannot use a fatal assertion.
  ADD_FAILURE() << "no entry " << name;
  static std::string none;
  return none;
}

VerifyResult verify_bytes(const Bytes& bytes, const TinyExport& book) {
  zip::MemoryInput input(bytes);
  return verify_export_input(input, book.rows, book.layout, book.digests);
}

}  // namespace tovren::xlsx_export::testing
