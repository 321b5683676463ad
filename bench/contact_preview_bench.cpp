// The contact preview reads on a sealed preview of 100,000 staged cards (a
// scratch database written directly, shaped like a phone's export: one
// property line and one phone entry per card, every tenth number shared by
// two cards, names that repeat every 1,000 cards): the card page at its start
// and 99,000 cards in, the name search in display-name order at its start and
// deep in the names, a card's detail, its phones, and the in-file shared
// keys at their start and deep. Pages continue by keyset, so a deep page
// should cost about what the first one does: each deep page is printed with
// the ratio of its median to the first page's. Each read is run 5 times; the
// first run, the median and the slowest are printed, with the number of
// cores.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "application/import/host/host_context.h"
#include "application/import/preview/contact_cards.h"
#include "application/import/preview/contact_keys.h"
#include "application/import/preview/contact_paging.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "infrastructure/source/source_identity.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/attempt_record.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/seal.h"
#include "platform/file_system.h"
#include "platform/random.h"

#include "bench_args.h"
#include "bench_scratch.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tovren;

// Prints the failing statement beside its error and turns the result into a bool, so that the
// setup steps can stop at the first failure.
bool exec(sqlite::Connection& c, const std::string& sql) {
  auto r = c.exec(sql);
  if (!r) std::fprintf(stderr, "%s\n%s\n", r.error().message.c_str(), sql.c_str());
  return r.has_value();
}

// Pads to seven digits, so each key is ten characters and text order equals number order: 9 gives
// 0520000009 and 99000 gives 0520099000. The deep shared-keys cursor relies on that order. The
// number may have at most seven digits, because the pad length is an unsigned subtraction.
std::string key_of(std::uint32_t n) {
  const std::string digits = std::to_string(n);
  return "052" + std::string(7 - digits.size(), '0') + digits;
}

// Writes all rows through four prepared statements in one transaction, which spares a commit for
// each insert. The default 100,000 cards give 320,000 rows: three per card, plus one shared-key
// row for two cards in every ten.
bool fill(sqlite::Connection& c, std::uint32_t cards) {
  if (!exec(c, "BEGIN")) return false;
  auto card = c.prepare(
      "INSERT INTO contact_cards (card_ordinal, physical_line_start, classification, linked_contact_id, "
      "display_name, search_name, dup21_hash) VALUES (?1, ?1, 0, NULL, ?2, ?2, zeroblob(32))");
  auto property = c.prepare(
      "INSERT INTO card_properties (card_ordinal, property_ordinal, logical_line_raw, name_raw, parameters_raw, "
      "decoded_value, recognized_name) VALUES (?1, 1, ?2, 'TEL', 'CELL', ?3, 'TEL')");
  auto phone = c.prepare(
      "INSERT INTO card_phone_entries (card_ordinal, property_ordinal, source_order, raw_value, parameters_raw, "
      "state, reason, normalized_key) VALUES (?1, 1, 1, ?2, 'CELL', 0, 0, ?2)");
  // No column list here, so the values follow the table's own column order: key, then card
  // ordinal.
  auto shared = c.prepare("INSERT INTO matching_shared_in_file_keys VALUES (?1, ?2)");
  if (!card || !property || !phone || !shared) return false;
  const std::string sara = "\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9 ";
  for (std::uint32_t n = 1; n <= cards; ++n) {
    // Every tenth card takes the number of the card before it: cards 9 and 10 both carry
    // 0520000009, and no card carries 0520000010.
    const std::uint32_t number = n % 10 == 0 ? n - 1 : n;
    const std::string key = key_of(number);
    // A stepped statement has to be reset before SQLite accepts new bindings, hence the reset
    // ahead of each group of binds.
    card->reset();
    (void)card->bind_int64(1, n);
    (void)card->bind_text(2, sara + std::to_string(n % 1000));
    property->reset();
    (void)property->bind_int64(1, n);
    (void)property->bind_text(2, "TEL;CELL:" + key);
    (void)property->bind_text(3, key);
    phone->reset();
    (void)phone->bind_int64(1, n);
    (void)phone->bind_text(2, key);
    if (!card->step() || !property->step() || !phone->step()) return false;
    // Both cards of a pair get a row under their common key. This has to select the same cards as
    // the number choice above, or the table would disagree with the phone entries.
    if (n % 10 == 0 || n % 10 == 9) {
      shared->reset();
      (void)shared->bind_text(1, key);
      (void)shared->bind_int64(2, n);
      if (!shared->step()) return false;
    }
  }
  return exec(c, "COMMIT");
}

struct Timing {
  double first_ms = 0, median_ms = 0, max_ms = 0;
  bool ok = true;
};

// Runs the read five times in a row without clearing anything in between, so the first run can be
// slower than the rest.
template <typename F>
Timing measure(F&& run) {
  std::vector<double> ms;
  Timing t;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    // The call stands on the left of && so that it still runs, and is still timed, after an
    // earlier run has failed. One failure marks the whole timing.
    t.ok = run() && t.ok;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Taken before the sort, which loses the run order. After it, index 2 of the five is the median.
  t.first_ms = ms.front();
  std::sort(ms.begin(), ms.end());
  t.median_ms = ms[2];
  t.max_ms = ms.back();
  return t;
}

// Returns the timing so that a first page can be printed and kept for its deep page's ratio. A
// median of 3 ms against 2 ms prints as 1.50x; a zero first median leaves the ratio out.
Timing report(const char* name, const Timing& t, const Timing* first_page = nullptr) {
  std::printf("%-38s first %7.2f ms, median %7.2f ms, slowest %7.2f ms", name, t.first_ms, t.median_ms, t.max_ms);
  if (first_page && first_page->median_ms > 0) std::printf(", %.2fx the first page", t.median_ms / first_page->median_ms);
  std::printf("%s\n", t.ok ? "" : "  (FAILED)");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // The deep positions subtract up to 1,000 from this unsigned count, so it has to be above 1,000,
  // and key_of limits it to seven digits.
  const std::uint32_t cards = argc > 1 ? bench::count_argument(argv[1], "bench-contact-preview [CARDS]") : 100'000;
  const auto folder = bench::make_bench_folder("contact-bench");
  if (!folder) return 1;
  const auto& base = *folder;
  const auto root = base / "staging";
  int status = 1;
  {
    auto db = bench::make_bench_scratch(root, 9);
    if (!db) return 1;
    // Belongs to the scratch database that is moved into the record further down, so it is used
    // only before that move.
    sqlite::Connection& c = *db->connection();
    const auto build_start = Clock::now();
    if (!fill(c, cards)) return 1;
    staging::ScratchHeaderInputs header;
    header.contact_file = true;
    header.file_name = "contacts.vcf";
    header.rules.running_rule_version = "v2-reviewed";
    header.rules.workspace_active_rule_version = "v2-reviewed";
    if (!staging::insert_scratch_header(*db, header)) return 1;
    staging::SealRecord seal;
    seal.attempt_id_text = hex_lower(db->attempt()->attempt_id);
    seal.core_digest = sha256(std::string_view("core"));
    seal.confirmation_token = sha256(std::string_view("token"));
    // The row repeats the token and digest held in the seal record, which later goes into the
    // pipeline, so that the stored and in-memory seals agree. Both are hashes of fixed words, not
    // of the cards.
    if (!exec(c, "INSERT INTO seal VALUES (1, '2024-03-05T10:00:00.123+02:00', X'" +
                     hex_lower(seal.confirmation_token) + "', X'" + hex_lower(seal.core_digest) + "', zeroblob(32))"))
      return 1;
    (void)c.exec("ANALYZE");
    // Covers the fill, the header, the seal row and ANALYZE, which runs after the inserts so that
    // the planner's statistics describe the full tables.
    const double build_s = std::chrono::duration<double>(Clock::now() - build_start).count();

    auto session = std::make_shared<staging::StagingSession>(platform::real_file_system(), root);
    auto record = std::make_shared<staging::ImportAttemptRecord>(session);
    record->scratch().emplace(std::move(*db));
    // Set by hand, since the rows were written directly and no sealing step has run.
    record->state() = staging::staging_state::kSealed;
    import_host::HostContext context;
    context.deps = std::make_shared<import_host::ImportHostDependencies>();
    context.shared = std::make_shared<import_host::AttemptShared>(std::string(48, 'a'), 1, std::nullopt, nullptr);
    context.preview_handle = std::string(48, 'a');
    context.staging.emplace();
    context.staging->pipeline.attempt = record;
    context.staging->pipeline.seal_record = seal;
    context.staging->pipeline.identity = source::SourceIdentity{};
    context.staging->pipeline.seal_inputs.source_kind = staging::SealSourceKind::ContactFile;

    // The committed side is a stand-in: the cards are all New, so the
    // workspace is opened but not read.
    auto workspace = sqlite::Connection::open(":memory:");
    if (!workspace) return 1;
    using namespace import_preview;
    ContactJob job{context, std::nullopt,
                   [&](const WorkspaceBody& body) -> PreviewResult<void> { return body(*workspace); }};
    // Registers a hand-built position and returns its handle, so a deep page can be read without
    // walking the pages before it. The deep reads call it inside the timed function, so their
    // times include the registration.
    const auto cursor = [&](CursorPayload payload) {
      return *contact_cursor_store(context).register_preview_cursor(std::move(payload));
    };
    std::printf("cards: %u, cores: %u, sealed preview written in %.1f s\n", cards, std::thread::hardware_concurrency(),
                build_s);
    const Timing cards_first =
        report("card page, first", measure([&] { return run_cards_job(job, std::nullopt, std::nullopt).has_value(); }));
    report("card page, 99,000 cards in", measure([&] {
             return run_cards_job(job, std::nullopt, cursor(CardListCursor{cards - 1000, std::nullopt})).has_value();
           }), &cards_first);
    // Every card's name starts with this text, so the search has the whole table as candidates.
    const std::string query = "\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9";
    const Timing search_first = report("search by name, first", measure([&] {
             return run_search_job(job, query, "display_name", std::nullopt).has_value();
           }));
    // With the default count the position is card 99,990, which really bears the name ending in
    // 990 (99,990 % 1000). In text order only the names 991 to 999 follow, about 900 cards.
    report("search by name, deep", measure([&] {
             return run_search_job(job, query, "display_name",
                                   cursor(CardSearchCursor{query, CardSearchSort::DisplayName,
                                                           query + " 990", cards - 10}))
                 .has_value();
           }), &search_first);
    // Card 50,000 by default, a multiple of ten, so its number is one shared with card 49,999.
    report("card detail", measure([&] { return run_card_job(job, cards / 2).has_value(); }));
    report("card phones", measure([&] { return run_card_phones_job(job, cards / 2, std::nullopt).has_value(); }));
    const Timing shared_first = report("shared keys in file, first", measure([&] {
             return run_shared_keys_job(job, "in_file", std::nullopt).has_value();
           }));
    SharedKeysCursor deep;
    // By default 0520099000, which no card carries. A keyset position needs only to sort between
    // keys: the next one stored is 0520099009, with 100 shared keys left.
    deep.key = key_of(cards - 1000);
    report("shared keys in file, deep", measure([&] {
             const std::optional<std::string> handle = cursor(deep);
             const bool answered = run_shared_keys_job(job, "in_file", handle).has_value();
             return answered;
           }), &shared_first);
    status = 0;
  }
  // Runs after the block above has destroyed the database objects, as some platforms refuse to
  // delete open files. The error code overload keeps a failed removal from throwing or changing
  // the exit status.
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return status;
}
