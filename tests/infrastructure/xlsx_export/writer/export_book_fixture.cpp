/*
 * Runs the export steps in order and returns at the first one that fails, so the WrittenBook holds
 * whatever was known up to that point. A stop while streaming rows lands in `stop`, the other
 * failures in `status`; a stop leaves `status` at its default, so a caller has to look at both.
 * The file at `path` is created before anything is built, so a later failure leaves that file
 * behind.
 */
#include "export_book_fixture.h"

namespace tovren::xlsx_export::testing {
namespace {

class NoCancel final : public ExportProgress {
 public:
  bool cancel_requested() override { return false; }
  void publish(std::uint64_t) override {}
};

}  // namespace

ExportInfoFacts sample_info_facts(std::uint8_t layout, std::uint64_t rows) {
  ExportInfoFacts facts;
  facts.export_time = "2026-10-08T09:30:00.000+03:00";
  const ExportDescription d = layout_has_import_columns(layout) ? import_export_description()
                                                                : describe_export_filter(domain::CommittedFilter{});
  facts.description_arabic = d.arabic;
  facts.description_english = d.english;
  facts.accounts = {AccountRowCount{"972599000111", 7, rows}};
  facts.active_rule_version = "ruleset.v1";
  facts.matching_fingerprint = std::string(64, 'f');
  if (layout_has_import_columns(layout)) {
    // Id 5 and this file name match the OccurrenceExpectation the import tests pass, so the
    // information sheet and the rows speak of the same import.
    facts.import_scope = ImportScopeFacts{5, "statement.xlsx", rows, 0, 0, 0, rows, rows};
  }
  facts.total_transactions = rows;
  facts.preview_revision = 12;
  return facts;
}

WrittenBook write_export_book(const std::filesystem::path& path, const std::filesystem::path& scratch,
                              ExportRowSource& source, const BookRequest& request) {
  platform::FileSystem& fs = request.fs != nullptr ? *request.fs : platform::real_file_system();
  WrittenBook out;
  auto temp = create_export_temp_file(fs, path);
  if (!temp) {
    out.status = std::unexpected(std::string("temporary file: ") + std::string(platform::kind_name(temp.error().kind)));
    return out;
  }
  auto book = build_export_workbook(fs, scratch, request.max_data_rows, request.cell_length_limit, request.layout);
  if (!book) {
    out.status = std::unexpected(book.error());
    return out;
  }
  // Taken now because the book is moved into finish_export_workbook below.
  out.formats = book->formats;
  if (auto r = write_transaction_headers(*book); !r) {
    out.status = r;
    return out;
  }
  NoCancel progress;
  WritePass pass(progress, *book, request.expectation);
  if (auto r = stream_export_rows(source, pass); !r) {
    out.stop = r.error();
    return out;
  }
  out.rows = pass.rows;
  out.status = finish_export_workbook(std::move(*book), *temp->file, sample_info_facts(request.layout, pass.rows));
  (void)temp->file->close();
  return out;
}

}  // namespace tovren::xlsx_export::testing
