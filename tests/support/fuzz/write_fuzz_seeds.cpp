// Writes the seed inputs of the fuzz targets of the binary formats, the
// export journal and the workbook reader's layers with the project's own
// writers, so that every seed is a real file of its format: key metadata,
// anchor record bodies (sealed under the anchor fuzz key, then opened),
// export journals, a backup package, staging markers, and the worksheet,
// shared-strings and package parts of statement workbooks as the test
// workbook builder writes them (with the staging tests' clean statement
// rows); and the header target's dictionary of the 37 titles.
//
//   tovren_write_fuzz_seeds TESTS_DIR          writes them into the tree
//   tovren_write_fuzz_seeds --check TESTS_DIR  exits 1 when a committed seed
//                                              differs from what the writers
//                                              make now (run by ctest)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_contents.h"
#include "fuzz/anchor_fuzz_key.h"
#include "infrastructure/durability/export_journal.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/keys/backup_package.h"
#include "infrastructure/staging/staging_marker.h"
#include "parser/xlsx/statement_titles.h"
#include "platform/file_system.h"
#include "statement_rows.h"
#include "temp_dir.h"
#include "workbook_builder.h"

namespace {

using namespace tovren;
using namespace tovren::durability;
namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Copies the characters as raw bytes, with no terminating zero. A call with a plain literal stops
// at the literal's first zero byte, because the string_view made from it does.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Gives fixed filler whose bytes differ from field to field by their starting value, so a swapped
// or shifted field shows in a hex dump. counting<16>(0x50) is 0x50 to 0x5f. Nothing is random
// here, because --check needs the same bytes on each run.
template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t first) {
  std::array<std::uint8_t, N> out{};
  // The cast keeps the low eight bits, so a run that passes 0xff goes on at 0x00.
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// Builds key metadata with both slots filled. The caller chooses only the password slot's cost
// numbers, and main and backup_seeds share the set 19456, 2, 1. Salts, nonces and sealed keys are
// counters and not the output of a key derivation, so the result serves to exercise the layout and
// not to unlock anything.
KeyMeta sample_keymeta(std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t parallelism) {
  const AnchorKey key = fuzzing::anchor_fuzz_key();
  KeyMeta meta;
  // The workspace id and cipher salt come from the anchor fuzz key, so the key metadata, anchor
  // and backup seeds describe one workspace.
  meta.workspace_id = key.workspace_id;
  meta.cipher_salt = key.cipher_salt;
  meta.keymeta_generation = 3;
  meta.dek_generation = 2;
  KeySlot& p = meta.password_slot;
  p.kind = kSlotKindPassword;
  p.algorithm = kSlotAlgorithmArgon2id;
  p.memory_kib = memory_kib;
  p.iterations = iterations;
  p.parallelism = parallelism;
  p.salt = counting<16>(0x50);
  p.nonce = counting<12>(0x90);
  p.sealed_key = counting<kSealedKeySize>(0xb0);
  // The recovery slot sets no memory, iteration or parallelism numbers; these keep the defaults of
  // KeySlot.
  KeySlot& r = meta.recovery_slot;
  r.kind = kSlotKindRecovery;
  r.algorithm = kSlotAlgorithmRecoveryHkdf;
  r.salt = counting<16>(0x70);
  r.nonce = counting<12>(0xa0);
  r.sealed_key = counting<kSealedKeySize>(0x00);
  return meta;
}

Bytes keymeta_bytes(const KeyMeta& meta) {
  const KeymetaImage image = write_keymeta_image(meta);
  return Bytes(image.begin(), image.end());
}

// Derives a whole mark from its sequence number, so that neighbouring marks differ in all their
// fields. mark(7) has a nonce from 0x07 to 0x16, a digest from 0x47 to 0x66 and a row count of
// 1007.
AnchorMark mark(std::uint64_t seq) {
  AnchorMark m;
  m.seq = seq;
  m.nonce = counting<16>(static_cast<std::uint8_t>(seq));
  m.digest = counting<32>(static_cast<std::uint8_t>(0x40 + seq));
  m.row_count = 1000 + seq;
  return m;
}

// Seals the state with the project's writer and opens it again, which leaves the plaintext body in
// the writer's own layout. A nonce or tag that changed between runs would not reach the seed, so
// the body can be compared byte for byte.
Bytes anchor_body(const AnchorState& state) {
  auto record = seal_anchor(fuzzing::anchor_fuzz_key(), state);
  // A state the writer refuses ends the program. The seeds are all built before main writes the
  // first one, so the committed files stay as they were.
  if (!record) std::abort();
  return fuzzing::open_fuzz_anchor_body(*record);
}

// The state the other anchor seeds start from: a committed mark and one key metadata generation,
// with the optional parts left at their defaults. Generation 3 agrees with sample_keymeta, but the
// digest is filler and not the hash of that metadata.
AnchorState base_anchor() {
  AnchorState s;
  s.committed = mark(7);
  s.keymeta_generation = 3;
  s.keymeta_digest = counting<32>(0x80);
  return s;
}

// Builds four bodies that each take base_anchor and fill different optional parts, so that between
// them they reach the pending, predecessor and both recovery branches of the format.
std::vector<std::pair<std::string, Bytes>> anchor_seeds() {
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("committed.body", anchor_body(base_anchor()));

  // The pending step runs one ahead of the committed state: sequence 8 after 7, and key metadata
  // generation 4 after 3.
  AnchorState pending = base_anchor();
  pending.pending = mark(8);
  pending.next_keymeta_generation = 4;
  pending.next_keymeta_digest = counting<32>(0xa0);
  pending.password_change_intent = counting<16>(0xc0);
  out.emplace_back("pending_intent.body", anchor_body(pending));

  // The predecessor lies one behind the committed state, with sequence 6 before 7 and key metadata
  // generation 2 before 3.
  AnchorState rotated = base_anchor();
  // emplace puts a default predecessor into the optional and returns a reference to it, so the
  // lines below fill it in place. The reference holds only while the optional is not assigned
  // again.
  AnchorPredecessor& p = rotated.predecessor.emplace();
  p.mark = mark(6);
  p.keymeta_generation = 2;
  p.keymeta_digest = counting<32>(0x60);
  p.data_key.assign(counting<32>(0xe0));
  p.cipher_salt = counting<16>(0x20);
  // The last field is 1 here and 0 in the recovery2 seed, so both values occur among the seeds.
  rotated.recovery1 = AnchorRecoveryRecord{counting<16>(1), counting<32>(2), counting<32>(3), counting<32>(4), 1};
  out.emplace_back("predecessor_recovery1.body", anchor_body(rotated));

  AnchorState recovery = base_anchor();
  recovery.recovery2 = AnchorRecoveryRecord{counting<16>(5), counting<32>(6), counting<32>(7), counting<32>(8), 0};
  out.emplace_back("recovery2.body", anchor_body(recovery));
  return out;
}

// A receipt for an export bound to an account, with a filter, a row count above zero and the
// overwrite flag set. import_receipt takes the opposite choice in these places, so change the two
// as a pair.
ExportReceipt filtered_receipt() {
  ExportReceipt r;
  r.export_token = "0123456789abcdef0123456789abcdef";
  r.destination = "/home/auditor/exports/results.xlsx";
  r.scope_kind = "FilteredResults";
  r.layout = "ReviewedResults";
  r.account_id = 12;
  r.row_count = 250;
  r.filter_json = "{\"accounts\":[12],\"statuses\":[\"Matched\"],\"sort\":\"amount_descending\"}";
  r.snapshot_revision = 41;
  r.rule_version = "rules-2024.1";
  r.file_name = "results.xlsx";
  r.file_sha256 = Bytes(32, 0xab);
  r.file_size = 18'432;
  r.overwrote_existing = true;
  r.exported_at = "2024-05-01T10:00:00.000+03:00";
  r.binding = AccountBinding{"966501234567"};
  return r;
}

// The contrasting receipt: bound to an import, no rows, revision 0, a negative time offset and a
// name outside ASCII. The account id, filter and overwrite flag are not set and keep their
// defaults.
ExportReceipt import_receipt() {
  ExportReceipt r;
  r.export_token = "fedcba9876543210fedcba9876543210";
  // The name is spelled as UTF-8 bytes. A \x escape takes in as many hex digits as follow it, and
  // here each one is ended by a backslash or the dot; a letter from a to f or a digit placed right
  // after one would be read as part of it.
  r.destination = "/home/auditor/\xd8\xaa\xd8\xb5\xd8\xaf\xd9\x8a\xd8\xb1.xlsx";
  r.scope_kind = "ImportOccurrences";
  r.layout = "ImportOccurrences";
  r.import_id = 3;
  r.row_count = 0;
  r.snapshot_revision = 0;
  r.rule_version = "rules-2024.1";
  r.file_name = "\xd8\xaa\xd8\xb5\xd8\xaf\xd9\x8a\xd8\xb1.xlsx";
  r.file_sha256 = Bytes(32, 0x01);
  r.file_size = 5'120;
  r.exported_at = "2024-12-31T23:59:59.999-01:30";
  r.binding = ImportBinding{Bytes(32, 0x7f)};
  return r;
}

// Encodes through the project's journal writer and aborts when it refuses the marker, so a sample
// that breaks the writer's rules cannot turn into an empty seed.
Bytes journal(const DurableMarker& marker) {
  auto text = encode_durable_marker(marker);
  if (!text) std::abort();
  return bytes_of(*text);
}

// Covers a marker of an export still being generated and a finalized one for each of the two
// receipts. The last seed is spelled out by hand, since it does not go through
// encode_durable_marker.
std::vector<std::pair<std::string, Bytes>> journal_seeds() {
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("generating.json",
                   journal(GeneratingMarker{"/home/auditor/exports/.results.xlsx.tmp", FileIdentity{2049, 1234567}}));
  out.emplace_back("finalized_filtered.json", journal(FinalizedMarker{filtered_receipt(), std::nullopt}));
  out.emplace_back("finalized_import.json", journal(FinalizedMarker{import_receipt(), std::nullopt}));
  // The bare form of earlier writers.
  out.emplace_back("bare.json", bytes_of("{\"temp_path\":\"/tmp/x.xlsx.tmp\",\"identity\":{\"volume\":1,\"index\":2}}"));
  return out;
}

Bytes read_all(const fs::path& path) { return tovren::testing::whole_file_bytes(path); }

// Binary mode keeps the line endings as given, and trunc drops the tail of a longer earlier file.
// Either one missing could make a later --check see different bytes.
void write_all(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// Makes a package with the real writer from a one-page database file in a temporary folder, then
// reads the result back into memory. The returned seeds hold the bytes themselves, so they do not
// depend on that folder.
std::vector<std::pair<std::string, Bytes>> backup_seeds() {
  testing::TempDir temp;
  Bytes page(4096, 0);
  // The length is given because the sixteenth byte of the SQLite magic is a zero; without the 16
  // the view would stop after fifteen characters.
  const std::string_view sqlite_magic("SQLite format 3\0", 16);
  std::copy(sqlite_magic.begin(), sqlite_magic.end(), page.begin());
  // Starts at 16 to leave the magic alone. The cast keeps the low byte of i * 7: page[16] is 112,
  // and page[37] is 3, since 259 wraps past 255.
  for (std::size_t i = 16; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7);
  write_all(temp / "copy.db", page);

  // The creation time, version and counts are literals and not taken from the clock or the build,
  // because the package is compared byte for byte by --check.
  keys::BackupHeader header;
  header.workspace_id = fuzzing::anchor_fuzz_key().workspace_id;
  header.created_at = "2024-05-01T10:00:00";
  header.app_version = "1.0.0";
  header.schema_version = 11;
  header.counts = {120, 35, 4};
  auto written = keys::write_package_file(platform::real_file_system(), temp / "package.tovrenbak", header,
                                          sample_keymeta(19456, 2, 1), temp / "copy.db",
                                          fuzzing::kAnchorFuzzDataKey);
  if (!written) std::abort();
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("one_page.tovrenbak", read_all(temp / "package.tovrenbak"));
  // Uses the header that the writer returned and not the local one, so this seed follows what the
  // writer reports for the package above.
  out.emplace_back("header.json", bytes_of(keys::encode_backup_header(written->header)));
  return out;
}

Bytes marker_bytes(const std::array<std::uint8_t, staging::kStagingMarkerSize>& marker) {
  return Bytes(marker.begin(), marker.end());
}

// Gives one marker as encoded now, the same marker with only byte 9 changed, and an older tag of
// eight characters padded with zeros to 32 bytes.
std::vector<std::pair<std::string, Bytes>> marker_seeds() {
  const auto current = staging::encode_staging_marker(counting<16>(0x01), counting<32>(0x40));
  // A copy of the array, so the change to byte 9 leaves the current marker as it is.
  auto wrong_version = current;
  wrong_version[9] = 0x03;
  Bytes old = bytes_of("TSTG_MK1");
  old.resize(32, 0);
  return {{"current.marker", marker_bytes(current)},
          {"wrong_version.marker", marker_bytes(wrong_version)},
          {"old.marker", old}};
}

// Column letters of the statement columns A to AK and a few past them.
std::string column_name(std::size_t column) {
  std::string out;
  // Letters count from 1 with no zero digit, hence the two subtractions of one. For 37, 36 % 26 is
  // 10, which gives K, and 36 / 26 leaves 1, which gives A in front: AK. For 26 it gives Z and
  // stops, as 25 / 26 is 0. Column 0 gives an empty string.
  for (std::size_t c = column; c > 0; c = (c - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (c - 1) % 26));
  return out;
}

std::string cell_ref(std::size_t column, std::uint32_t row) { return column_name(column) + std::to_string(row); }

// The cells are pasted in as finished markup, with no escaping. The attributes follow the closing
// quote of r directly, so a caller has to begin them with a space, as in " hidden=...".
std::string row_xml(std::uint32_t row, const std::string& cells, std::string_view attributes = "") {
  return "<row r=\"" + std::to_string(row) + "\"" + std::string(attributes) + ">" + cells + "</row>";
}

// A clean statement row as inline-string cells, empty columns left out.
std::string inline_statement_row(std::uint32_t row, std::string id) {
  const auto clean = staging::test::clean_row(row, std::move(id));
  std::string cells;
  for (std::size_t c = 0; c < clean.cells.size(); ++c) {
    // The index is 0-based and cell_ref is 1-based, so cells[0] of row 3 becomes A3. Because a
    // skipped cell leaves a gap, the cells after it depend on their written references.
    if (!clean.cells[c].empty()) cells += xlsx::testing::is_cell(cell_ref(c + 1, row), clean.cells[c]);
  }
  return row_xml(row, cells);
}

// A cell naming shared-strings item `index`, written plainest.
std::string shared_cell(std::size_t column, std::uint32_t row, std::size_t index) {
  return "<c r=\"" + cell_ref(column, row) + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
}

// The header row with title i in column order[i] (1-based), as shared-strings
// cells naming `first + i` when `first` is given, else as inline strings.
std::string header_row(const std::vector<std::size_t>& order, std::optional<std::size_t> first = std::nullopt,
                       const std::string& extra = "") {
  // Cells are collected with their column and joined only after sorting, since order lists them by
  // title and a worksheet row lists them by column.
  std::vector<std::pair<std::size_t, std::string>> cells;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t column = order[i];
    // With first = 37, title 0 in column 1 becomes cell A2 naming item 37. The inline form reads
    // the title itself, so order may not be longer than kStatementTitles.
    cells.emplace_back(column, first ? shared_cell(column, 2, *first + i)
                                     : xlsx::testing::is_cell(cell_ref(column, 2), xlsx::kStatementTitles[i]));
  }
  // Pairs sort by column first. With the first two entries swapped, title 1 comes out in A2 ahead
  // of title 0 in B2.
  std::sort(cells.begin(), cells.end());
  std::string out;
  for (const auto& [column, cell] : cells) out += cell;
  // The extra cells go in after the sort, so a caller must place them to the right of the last
  // column in order. The callers use AL and beyond for 37 titles, and AP where one title sits in
  // AM.
  return row_xml(2, out + extra);
}

// Columns are 1-based, so title i stands in column i + 1. The header seeds start from this list
// and alter it.
std::vector<std::size_t> canonical_order() {
  std::vector<std::size_t> order;
  for (std::size_t c = 1; c <= xlsx::kStatementTitles.size(); ++c) order.push_back(c);
  return order;
}

Bytes text_seed(const std::string& text) { return bytes_of(text); }

// UTF-16LE with its byte-order mark.
Bytes utf16le_seed(std::string_view utf8) {
  // The byte-order mark goes first, low byte before high, matching the order in which unit writes
  // below.
  Bytes out = {0xFF, 0xFE};
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The first byte of a sequence tells its length, and i moves on by that length further down.
    // The input has to be well-formed UTF-8, because nothing here checks the bytes.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    // Each following byte adds six bits. For D9 85 the start is 0x19, and 0x19 << 6 with 5 added
    // is 0x645, written out as 45 06.
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    auto unit = [&](std::uint32_t u) {
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    // Characters above 0xFFFF need two units. For 0x1F600 the rest is 0xF600: its upper bits 0x3D
    // give 0xD83D, and its lower ten bits 0x200 give 0xDE00.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// A std::string and not a plain literal, so that it can be joined to literals with +. It names
// UTF-8, so the UTF-16 seed writes a declaration of its own.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

std::vector<std::pair<std::string, Bytes>> sheet_seeds() {
  using xlsx::testing::worksheet_xml;
  // The title and header rows take rows 1 and 2, so the data rows of the seeds below start at 3.
  const std::string head = xlsx::testing::title_and_header();
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("inline_rows.xml",
                   text_seed(worksheet_xml(head + inline_statement_row(3, "3000001") +
                                           inline_statement_row(4, "3000002"))));
  // Shared-strings cells and blank cells in the plainest form, a styled
  // blank, a cell without a reference and a hidden row.
  std::string shared;
  // Cells A3 to I3 name items 0 to 8; the cell without a reference added next names item 9, and
  // row 4 goes on with item 10.
  for (std::size_t c = 1; c <= 9; ++c) shared += shared_cell(c, 3, c - 1);
  shared += "<c r=\"J3\"/><c r=\"K3\" s=\"2\"/><c t=\"s\"><v>9</v></c>";
  out.emplace_back("shared_cells.xml",
                   text_seed(worksheet_xml(head + row_xml(3, shared) +
                                           row_xml(4, shared_cell(1, 4, 10) + "<c r=\"B4\"></c>",
                                                   " hidden=\"1\" spans=\"1:2\""))));
  // What comes before and after the sheet data: hidden columns, the
  // zero-height default, a merged title, views and an extension list; a gap
  // row and trailing content past AK.
  out.emplace_back(
      "prelude.xml",
      text_seed(kDeclaration +
                worksheet_xml(head + inline_statement_row(3, "3000003") +
                                  row_xml(6, xlsx::testing::is_cell("A6", "3000004") +
                                                 xlsx::testing::is_cell("AN6", "x")),
                              "<sheetPr/><dimension ref=\"A1:AN6\"/><sheetViews><sheetView rightToLeft=\"1\" "
                              "workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\" "
                              "zeroHeight=\"0\"/><cols><col min=\"2\" max=\"3\" width=\"12\" hidden=\"1\"/>"
                              "<col min=\"40\" max=\"16384\" hidden=\"true\"/></cols>",
                              "<mergeCells count=\"1\"><mergeCell ref=\"A1:C1\"/></mergeCells><pageMargins "
                              "left=\"0.7\" right=\"0.7\"/><extLst><ext uri=\"{0}\"><x/></ext></extLst>")));
  // A prefixed main namespace, rows and cells without references, rich
  // inline runs, escapes, references and CDATA.
  out.emplace_back(
      "prefixed.xml",
      text_seed("<x:worksheet xmlns:x=\"" + std::string(xlsx::testing::kMainNs) +
                "\"><x:sheetData><x:row><x:c t=\"inlineStr\"><x:is><x:t>T</x:t></x:is></x:c></x:row>"
                "<x:row><x:c t=\"inlineStr\"><x:is><x:r><x:t>a</x:t></x:r><x:r><x:rPr/><x:t "
                "xml:space=\"preserve\"> b_x000D_&amp;&#x1F600;</x:t></x:r><x:rPh><x:t>p</x:t></x:rPh></x:is></x:c>"
                "<x:c t=\"inlineStr\"><x:is><x:t><![CDATA[<c>]]></x:t></x:is></x:c><x:c/></x:row>"
                "</x:sheetData></x:worksheet>"));
  // Cells the reader refuses: a number, a formula, a boolean.
  out.emplace_back("refused_cells.xml",
                   text_seed(worksheet_xml(head + row_xml(3, "<c r=\"A3\"><v>1</v></c>") +
                                           row_xml(4, "<c r=\"A4\" t=\"str\"><f>A3</f><v>1</v></c>") +
                                           row_xml(5, "<c r=\"A5\" t=\"b\"><v>1</v></c>"))));
  return out;
}

std::vector<std::pair<std::string, Bytes>> shared_strings_seeds() {
  std::vector<std::string> titles;
  for (auto t : xlsx::kStatementTitles) titles.emplace_back(t);
  std::vector<std::string> texts;
  // Collects the different non-empty texts of a clean row in the order they first appear, as a
  // shared-strings table lists a repeated text once.
  const auto clean = staging::test::clean_row(3, "3000001");
  for (const auto& c : clean.cells) {
    if (!c.empty() && std::find(texts.begin(), texts.end(), c) == texts.end()) texts.push_back(c);
  }
  // Five items, matching count and uniqueCount: an empty item, an empty text, runs with phonetic
  // text between them, escapes, and plain UTF-8. The fourth item spells one character twice, as
  // the escaped pair D83D DE00 and as the reference 1F600. A change in the number of items needs
  // both counts changed.
  const std::string rich = "<sst xmlns=\"" + std::string(xlsx::testing::kMainNs) +
                           "\" count=\"5\" uniqueCount=\"5\"><si/><si><t/></si><si><r><t>a</t></r><rPh><t>X</t>"
                           "</rPh><r><rPr><b/></rPr><t xml:space=\"preserve\"> b&amp;</t></r><phoneticPr "
                           "fontId=\"1\"/></si><si><t>_x000D__xD83D__xDE00_&#x1F600;\r\n<![CDATA[x]]></t></si>"
                           "<si><t>\xD9\x85\xD8\xAF\xD9\x8A\xD9\x86</t></si><extLst><ext uri=\"{0}\"/></extLst></sst>";
  return {{"titles.xml", text_seed(kDeclaration + xlsx::testing::sst_xml(titles))},
          {"statement_texts.xml", text_seed(xlsx::testing::sst_xml(texts))},
          {"rich.xml", text_seed(rich)},
          {"utf16le.xml", utf16le_seed("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + xlsx::testing::sst_xml(texts))}};
}

std::vector<std::pair<std::string, Bytes>> package_seeds() {
  // The sheet and strings are as small as they can be, since only the four parts that describe the
  // package are taken. auto makes parts a value of its own, so it outlives the temporary workbook.
  const auto parts = xlsx::testing::WorkbookParts::standard(xlsx::testing::worksheet_xml(""),
                                                            xlsx::testing::sst_xml({"a"}))
                         .parts;
  // An opening tag only; the targets seed closes it after its relationships. Its first target
  // climbs out of the worksheets folder and back, and so comes down to /xl/worksheets/sheet1.xml.
  const std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::string office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  return {
      {"content_types.xml", text_seed(parts.at("[Content_Types].xml"))},
      {"package_rels.xml", text_seed(parts.at("_rels/.rels"))},
      {"workbook.xml", text_seed(parts.at("xl/workbook.xml"))},
      {"workbook_rels.xml", text_seed(parts.at("xl/_rels/workbook.xml.rels"))},
      // Absolute and climbing targets, an External one, types not followed.
      {"targets.xml",
       text_seed(kDeclaration + rels + "<Relationship Id=\"rId1\" Type=\"" + office +
                 "worksheet\" Target=\"/xl/worksheets/../worksheets/./sheet1.xml\"/><Relationship Id=\"rId2\" "
                 "Type=\"" + office + "sharedStrings\" Target=\"sharedStrings.xml\" TargetMode=\"Internal\"/>"
                 "<Relationship Id=\"rId3\" Type=\"" + office + "styles\" Target=\"styles.xml\"/>"
                 "<Relationship Id=\"rId4\" Type=\"" + office + "hyperlink\" Target=\"http://x/\" "
                 "TargetMode=\"External\"/>\n</Relationships>")},
      // Defaults and Overrides in other letter cases and orders.
      {"content_types_cases.xml",
       text_seed("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Override PartName=\"/XL/Worksheets/Sheet1.XML\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                 "<Default Extension=\"XML\" ContentType=\"application/xml\"/><Default Extension=\"rels\" "
                 "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"></Default>"
                 "<Override PartName=\"/xl/workbook.xml\" "
                 "ContentType=\"APPLICATION/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                 "<Override PartName=\"/xl/sharedStrings.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
                 "</Types>")},
  };
}

std::vector<std::pair<std::string, Bytes>> header_seeds() {
  using xlsx::testing::worksheet_xml;
  const std::string title = row_xml(1, xlsx::testing::is_cell("A1", "\xD9\x83\xD8\xB4\xD9\x81"));
  // The first two titles change places: title 0 goes to column B and title 1 to column A.
  std::vector<std::size_t> swapped = canonical_order();
  std::swap(swapped[0], swapped[1]);
  std::vector<std::size_t> gaps = canonical_order();
  gaps[2] = 39;   // title C in AM: missing from C, unexpected there
  gaps.pop_back();  // title AK missing
  // The shared-strings seeds hold a worksheet alone, so their indexes must agree with the strings
  // table used to read them: first = 0 names items 0 to 36, first = 37 names 37 to 73, and the
  // title cell names 74. The duplicate seed repeats title 3, already in column D, in AO.
  return {
      {"inline.xml", text_seed(worksheet_xml(xlsx::testing::title_and_header()))},
      // The titles named by index, some with a trailing space, the title
      // too; empty cells past AK.
      {"shared.xml",
       text_seed(worksheet_xml(row_xml(1, shared_cell(1, 1, 74)) +
                               header_row(canonical_order(), 0,
                                          "<c r=\"AL2\" t=\"s\"><v>75</v></c><c r=\"AM2\"/>")))},
      {"trailing_spaces.xml", text_seed(worksheet_xml(row_xml(1, shared_cell(1, 1, 74)) +
                                                      header_row(canonical_order(), 37)))},
      {"out_of_order.xml", text_seed(worksheet_xml(title + header_row(swapped)))},
      {"missing_unexpected.xml",
       text_seed(worksheet_xml(title + header_row(gaps, std::nullopt, xlsx::testing::is_cell("AP2", "x"))))},
      {"duplicate.xml",
       text_seed(worksheet_xml(title + header_row(canonical_order(), std::nullopt,
                                                  xlsx::testing::is_cell("AO2", xlsx::kStatementTitles[3]))))},
      {"title_refused.xml",
       text_seed(worksheet_xml(row_xml(1, xlsx::testing::is_cell("A1", "a") + xlsx::testing::is_cell("B1", "b")) +
                               row_xml(2, xlsx::testing::is_cell("A2", "a"))))},
      {"missing_title_row.xml", text_seed(worksheet_xml(header_row(canonical_order())))},
  };
}

// The header target's dictionary: the 37 titles, then the tokens of a cell.
Bytes header_dictionary() {
  std::string out = "# The 37 statement column titles and the tokens of a worksheet cell\n"
                    "# (libFuzzer dictionary; written by tovren_write_fuzz_seeds).\n";
  // libFuzzer reads printable ASCII between the quotes: other bytes as \xNN.
  for (auto title : xlsx::kStatementTitles) {
    out += '"';
    for (char c : title) {
      // char may be signed, and a byte such as 0xD9 would then be negative, fail the range test
      // wrongly for the digits below and index kHex out of bounds.
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
        out += c;
      } else {
        constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        // The high half comes first: 0xD9 gives D and then 9.
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
    }
    out += "\"\n";
  }
  // These tokens skip the escaping above, so their quotes are already written as \" for the
  // dictionary. The numbers lie on both sides of the index ranges in the header seeds, such as 36
  // and 37, or 73 and 74.
  for (const char* token : {"<row r=\\\"1\\\">", "<row r=\\\"2\\\">", "</row>", "<c r=\\\"A2\\\" t=\\\"s\\\"><v>",
                            "</v></c>", "<c r=\\\"AK2\\\" t=\\\"inlineStr\\\"><is><t>", "</t></is></c>", "<c r=\\\"AL2\\\"/>",
                            " ", "36", "37", "73", "74", "75", "76"}) {
    out += "\"" + std::string(token) + "\"\n";
  }
  return bytes_of(out);
}

// The folder is relative to TESTS_DIR, and each file is a name with its full contents.
struct SeedFolder {
  const char* folder;
  std::vector<std::pair<std::string, Bytes>> files;
};

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 marks a wrong call, apart from the 1 for seeds that differ. In both accepted forms
  // the folder is the last argument.
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: %s [--check] TESTS_DIR\n", argv[0]);
    return 2;
  }
  const fs::path tests(argv[argc - 1]);
  // The complete set is built in memory first, in both modes, so writing and checking go through
  // the same list. A new seed needs only an entry here or in one of the functions named.
  const std::vector<SeedFolder> folders = {
      {"infrastructure/durability/fuzz/keymeta_seeds",
       {{"default.keymeta", keymeta_bytes(sample_keymeta(19456, 2, 1))},
        {"largest.keymeta", keymeta_bytes(sample_keymeta(262144, 4, 4))}}},
      {"infrastructure/durability/fuzz/anchor_seeds", anchor_seeds()},
      {"infrastructure/durability/fuzz/export_journal_seeds", journal_seeds()},
      {"infrastructure/keys/fuzz/backup_package_seeds", backup_seeds()},
      {"infrastructure/staging/fuzz/staging_marker_seeds", marker_seeds()},
      {"parser/xlsx/fuzz/xlsx_sheet_seeds", sheet_seeds()},
      {"parser/xlsx/fuzz/xlsx_shared_strings_seeds", shared_strings_seeds()},
      {"parser/xlsx/fuzz/xlsx_package_seeds", package_seeds()},
      {"parser/xlsx/fuzz/xlsx_header_seeds", header_seeds()},
      {"parser/xlsx/fuzz", {{"xlsx_header.dict", header_dictionary()}}},
  };
  int differing = 0;
  for (const SeedFolder& folder : folders) {
    const fs::path dir = tests / folder.folder;
    // Check mode changes nothing in the tests tree; it neither makes folders nor writes seeds
    // there.
    if (!check) fs::create_directories(dir);
    // Only the files listed are written or compared. A file left in a folder after its seed was
    // renamed is not noticed.
    for (const auto& [name, bytes] : folder.files) {
      if (!check) {
        write_all(dir / name, bytes);
      } else if (read_all(dir / name) != bytes) {
        std::fprintf(stderr, "%s differs from what the writers make now\n", (dir / name).c_str());
        // Counts and goes on, so one run names all the seeds that differ. When writing, the count
        // stays 0 and the program ends with 0.
        ++differing;
      }
    }
  }
  if (differing > 0) {
    std::fprintf(stderr, "rewrite the seeds with %s %s\n", argv[0], tests.c_str());
    return 1;
  }
  return 0;
}
