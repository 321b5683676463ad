// The import road of the test workspaces and their templates.
#include "imported_workspace.h"

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/clock_port.h"
#include "app/leased_read.h"
#include "app/security_backend.h"
#include "application/import/host/attempt_operations.h"
#include "application/import/host/import_host.h"
#include "application/import/host/import_worker.h"
#include "application/workspace/lifecycle/unlock.h"
#include "base/poison_mutex.h"
#include "base/sqlite_query.h"
#include "commands/import.h"
#include "commands/import_frame.h"
#include "domain/finding_codes.h"
#include "workbook_builder.h"

namespace tovren::testing {
namespace {

namespace fs = std::filesystem;
namespace as = import_host::attempt_state;
using namespace std::chrono_literals;

// Indexed by a cell's position in its row, so the order must follow the sheet: 14 gives O, 25
// gives Z, 26 gives AA and 33 gives AH.
constexpr std::array<const char*, 37> kColumnLetters = {
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J",  "K",  "L",  "M",  "N",  "O",  "P",  "Q",  "R", "S",
    "T", "U", "V", "W", "X", "Y", "Z", "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};

std::string error_text(const domain::ImportError& error) {
  return error.code + (error.cause ? " " + *error.cause : std::string());
}

// The text that tells two lists of files apart.
std::string recipe_key(const std::vector<ImportFile>& files) {
  // Each text is written with its length in front, so neighbouring texts can't run together: "ab",
  // "c" becomes 2:ab1:c, while "a", "bc" becomes 1:a2:bc. An empty cell still counts, as 0:.
  std::string key;
  const auto put = [&](std::string_view text) {
    key += std::to_string(text.size());
    key += ':';
    key += text;
  };
  for (const ImportFile& file : files) {
    if (const auto* statement = std::get_if<StatementFile>(&file)) {
      put("S");
      put(statement->file_name);
      for (const StatementRaw& row : statement->rows) {
        for (const std::string& cell : row) put(cell);
      }
    } else {
      const auto& contacts = std::get<ContactFile>(file);
      put("C");
      put(contacts.file_name);
      for (const ContactCard& card : contacts.cards) {
        put(card.display_name);
        for (const std::string& phone : card.phones) put(phone);
        // Marks the end of a card. Cards differ in their number of phones, so without it a card A
        // with phone B would give the same key as two cards A and B without phones.
        put("|");
      }
    }
  }
  return key;
}

}  // namespace

// Starts from the plain row and overwrites only the cells that differ, so a credit keeps that
// row's own balance and direction texts.
StatementRaw merchant_row(std::string number, std::string raw_o, std::string account, bool credit) {
  StatementRaw raw = plain_statement_raw(std::move(number), std::move(account));
  raw[2] = "Pay to merchant";
  if (!credit) {
    raw[8] = "80.00";
    raw[33] = kDebitText;
  }
  // The copy into column O must come before the move into P, which leaves raw_o without a usable
  // value.
  raw[14] = raw_o;
  raw[15] = std::move(raw_o);
  // Q, R, Z, AA and AG get their own column letters as filler, so a value that lands in the wrong
  // column shows where it came from.
  raw[16] = "q";
  raw[17] = "r";
  raw[25] = "z";
  raw[26] = "aa";
  raw[27] = "\xD8\xAA\xD8\xA7\xD8\xAC\xD8\xB1";  // تاجر
  raw[32] = "ag";
  return raw;
}

std::string statement_workbook_bytes(const std::vector<StatementRaw>& rows) {
  std::string data = xlsx::testing::title_and_header();
  // The title and header come first in the sheet, so data starts at row 3 and runs on without
  // gaps.
  std::uint32_t sheet_row = 3;
  for (const StatementRaw& raw : rows) {
    const std::string r = std::to_string(sheet_row);
    data += "<row r=\"" + r + "\">";
    for (std::size_t c = 0; c < raw.size(); ++c) {
      // An empty text writes no cell at all. In the standard history, 4000004 is the fourth row of
      // its file and has no phone, so its sheet row 6 has neither O6 nor P6.
      if (!raw[c].empty()) data += xlsx::testing::is_cell(std::string(kColumnLetters[c]) + r, raw[c]);
    }
    data += "</row>";
    ++sheet_row;
  }
  const auto bytes = xlsx::testing::WorkbookParts::standard(xlsx::testing::worksheet_xml(data)).zip();
  return std::string(bytes.begin(), bytes.end());
}

// Names and phones go in unescaped, so a ';' in a name would split the N field and a line break
// would end the line early. A card without phones simply has no TEL line.
std::string contact_file_text(const std::vector<ContactCard>& cards) {
  std::string text;
  for (const ContactCard& card : cards) {
    text += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + card.display_name + ";;;;\r\nFN:" + card.display_name + "\r\n";
    for (const std::string& phone : card.phones) text += "TEL;CELL:" + phone + "\r\n";
    text += "END:VCARD\r\n";
  }
  return text;
}

// What one road keeps between its imports: they share the host, the admission gate and the access
// gate, while each import makes its own attempt, found again by its handle.
struct ImportRoad::State {
  app::SessionTicket ticket;
  fs::path appdata;
  std::shared_ptr<app::AdmissionGate> gate;
  std::shared_ptr<const import_host::ImportHostDependencies> deps;
  std::shared_ptr<import_host::ImportHost> host;
  std::shared_ptr<app::WorkspaceAccessGate> access = std::make_shared<app::WorkspaceAccessGate>();
  // Numbers the source files, so two imports with the same file name don't write over each other.
  int files = 0;
  std::chrono::seconds preview_wait{60};
  // Stays zero until an import reaches its confirm; one that stops earlier leaves the previous
  // value in place.
  std::chrono::steady_clock::duration last_confirm{};

  // Null once the host no longer finds the attempt; the callers below each turn that into an
  // answer of their own.
  std::shared_ptr<import_host::AttemptEntry> entry(const std::string& handle) {
    auto found = import_host::find_import_attempt(*host, handle);
    return found ? *found : nullptr;
  }
  // A missing attempt counts as closed, which ends the wait in settled_state and makes import()
  // report a failure.
  std::uint8_t state_of(const std::string& handle) {
    auto e = entry(handle);
    return e ? e->shared->state.load() : as::kClosed;
  }
  std::string outcome_of(const std::string& handle) {
    auto e = entry(handle);
    if (!e) return "the attempt is gone";
    PoisonGuard lock(e->shared->outcome_mutex);
    return e->shared->outcome ? error_text(*e->shared->outcome) : "state " + std::to_string(e->shared->state.load());
  }
  std::string preview_of(const std::string& handle) {
    auto e = entry(handle);
    if (!e) return {};
    PoisonGuard lock(e->shared->preview_mutex);
    return e->shared->preview_handle;
  }
  // The attempt's state once it has left the processing state (at most
  // preview_wait).
  std::uint8_t settled_state(const std::string& handle) {
    // Polls every 2 ms. When the time runs out, the processing state itself is returned, and
    // import() treats it like every other state that is not the preview.
    const auto until = std::chrono::steady_clock::now() + preview_wait;
    std::uint8_t state = state_of(handle);
    while (state == as::kProcessing && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(2ms);
      state = state_of(handle);
    }
    return state;
  }
  // The head activation of the workspace (0 without one).
  std::int64_t head_activation() {
    // An empty table gives 0 through coalesce. A head read inside a lease that then reports
    // failure is dropped, so 0 also stands for a failed read.
    std::int64_t head = 0;
    auto done = app::run_leased_read(ticket, "PERSISTENCE_UNAVAILABLE", [&](database::ReadSnapshot& snapshot)
                                                                             -> std::expected<void, std::string> {
      auto read = sqlite::query_int64(snapshot.connection(), "SELECT coalesce(max(activation_id),0) FROM account_activation");
      if (!read || !*read) return std::unexpected(std::string("no head"));
      head = **read;
      return {};
    });
    return done ? head : 0;
  }
};

// The session must be open and its ticket must carry a path, since both are used without a check.
// The dependencies are filled in completely before the host is made from them.
ImportRoad::ImportRoad(app::SessionController& controller, const app::SessionTicket& ticket,
                       std::chrono::seconds preview_wait)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.preview_wait = preview_wait;
  s.ticket = ticket;
  s.gate = controller.snapshot().value();
  auto deps = std::make_shared<import_host::ImportHostDependencies>();
  deps->workspace_path = *ticket.session_path;
  // Three steps up from the database: appdata/Tovren/workspace/workspace.db gives appdata.
  s.appdata = deps->workspace_path.parent_path().parent_path().parent_path();
  deps->ticket = ticket;
  deps->gate = s.gate;
  deps->admission_token = s.gate->token();
  // Answers LOCALAPPDATA with the test's own folder and reports every other variable as unset, so
  // a lookup made through it doesn't reach the machine's real settings. The root is captured by
  // value and doesn't depend on the State.
  deps->environment = [root = s.appdata](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return root.string();
    return std::nullopt;
  };
  deps->clock = [] { return app::SystemClock::reading(); };
  deps->cleanup_timing = staging::CleanupLockTiming{1ms, 200ms};
  s.deps = deps;
  s.host = std::make_shared<import_host::ImportHost>(s.deps);
}

// The thread tracker is copied out first, then the road's hold on the host is released, and only
// then does it wait. The rest of the State is still alive during the wait, because members are
// destroyed after this body.
ImportRoad::~ImportRoad() {
  auto threads = state_->deps->threads;
  state_->host.reset();
  EXPECT_TRUE(threads->wait_idle(20s)) << "an import attempt's thread did not end";
}

std::expected<std::int64_t, std::string> ImportRoad::import(const ImportFile& file) {
  State& s = *state_;
  const bool statement = std::holds_alternative<StatementFile>(file);
  const std::string name = statement ? std::get<StatementFile>(file).file_name : std::get<ContactFile>(file).file_name;
  // The first import of the standard history is written as source-1-contacts.vcf.
  const fs::path source = s.appdata / ("source-" + std::to_string(++s.files) + "-" + name);
  {
    // Binary mode keeps the zip bytes and the CRLF line ends unchanged. The block closes the
    // stream before the worker is given the path.
    std::ofstream out(source, std::ios::binary);
    out << (statement ? statement_workbook_bytes(std::get<StatementFile>(file).rows)
                      : contact_file_text(std::get<ContactFile>(file).cards));
    if (!out) return std::unexpected("the source file could not be written");
  }

  {
    // The slot is marked under its mutex, and the block releases it before the admission and the
    // spawn, so neither runs with this lock held.
    PoisonGuard lock(s.host->slot_mutex());
    s.host->slot().kind = import_host::HostSlot::Kind::Reserved;
  }
  auto permit = s.gate->admit(s.gate->token(), commands::kImportOperationAdmission);
  if (!permit) return std::unexpected("the session admitted no import");
  auto spawned = import_host::spawn_import_worker(import_host::ImportStartRecord{
      *s.host, statement ? source::SourceKind::Workbook : source::SourceKind::ContactFile, std::move(*permit), source});
  // Two layers to check: the spawn can fail with an error, or succeed without giving an attempt.
  if (!spawned || !*spawned) return std::unexpected(spawned ? "no attempt" : error_text(spawned.error()));
  const std::string handle = **spawned;
  // From here on every return goes through this, so the attempt is closed on success and refusal
  // alike. Arguments are evaluated before the call, so outcome_of still reads the attempt before
  // it is closed.
  const auto closed = [&](std::expected<std::int64_t, std::string> result) {
    (void)import_host::close_import_attempt(*s.host, handle);
    return result;
  };
  if (const std::uint8_t settled = s.settled_state(handle); settled != as::kPreview) {
    return closed(std::unexpected("the attempt stopped before its preview: " + s.outcome_of(handle)));
  }
  const std::string preview = s.preview_of(handle);
  auto acks = commands::attempt_ack_state(*s.host, handle, preview);
  if (!acks) return closed(std::unexpected(error_text(acks.error())));
  // Only the warnings the attempt requires are acknowledged, each against this same preview. A
  // name without a known code stops the import before the confirm.
  for (const std::string& required : acks->required) {
    const auto code = domain::finding_code_from_name(required);
    if (!code) return closed(std::unexpected("an unknown warning " + required));
    if (auto acked = commands::acknowledge_attempt(*s.host, handle, preview, *code); !acked) {
      return closed(std::unexpected(error_text(acked.error())));
    }
  }
  // With an account replacement, the measured time covers the refused first confirm, the read of
  // the head activation and the second confirm.
  const auto confirmed_at = std::chrono::steady_clock::now();
  // The first confirm carries no agreement, so whether a replacement is needed is decided by the
  // answer and not guessed here.
  auto committed = commands::send_confirm_job(*s.host, s.access, handle, preview, {});
  if (!committed && committed.error().code == "ACCOUNT_TRANSITION_REQUIRED" && statement) {
    // The user agrees to the replacement of the current account.
    const auto& rows = std::get<StatementFile>(file).rows;
    // The head is read after the refusal, just before it is used. The account is the column D text
    // of the first row, or empty for a file without rows. A second refusal is not retried.
    import_commit::TransitionAckArgument agreed{import_commit::TransitionAckArgument::Kind::Given, s.head_activation(),
                                                rows.empty() ? std::string() : rows.front()[3]};
    committed = commands::send_confirm_job(*s.host, s.access, handle, preview, agreed);
  }
  s.last_confirm = std::chrono::steady_clock::now() - confirmed_at;
  if (!committed) return closed(std::unexpected(error_text(committed.error())));
  return closed(committed->engine.import_id);
}

std::chrono::steady_clock::duration ImportRoad::last_confirm() const { return state_->last_confirm; }

const std::vector<ImportFile>& standard_imports() {
  // Built on the first call and kept for the whole program, so the returned reference stays valid.
  static const std::vector<ImportFile> files = [] {
    std::vector<ImportFile> out;
    out.push_back(ContactFile{"contacts.vcf",
                              {{"Amal", {"0521111111"}},
                               {"Basel", {"0522222222"}},
                               {"Dana", {"0522222222", "0533333333"}},
                               {"Fadi", {"12ab"}}}});
    out.push_back(StatementFile{"statement-acc1.xlsx",
                                {merchant_row("4000001", "0521111111"), merchant_row("4000002", "0522222222"),
                                 merchant_row("4000003", "0544444444"), merchant_row("4000004", ""),
                                 plain_statement_raw("4000005"),
                                 merchant_row("4000006", "0533333333", "ACC-1", false)}});
    // Must stay after the ACC-1 file: only then is there a current account to replace, which takes
    // import() through its agreed second confirm.
    out.push_back(StatementFile{"statement-acc2.xlsx",
                                {merchant_row("5000001", "0521111111", "ACC-2"),
                                 plain_statement_raw("5000002", "ACC-2")}});
    return out;
  }();
  return files;
}

std::filesystem::path ImportedWorkspaceFixture::imported_template(const std::vector<ImportFile>& files) {
  static std::mutex mutex;
  // The templates are removed when the program ends.
  static std::map<std::string, std::unique_ptr<TempDir>> built;
  // Held during the whole build, so two callers with the same list can't both build it; callers
  // with other lists wait as well.
  std::lock_guard lock(mutex);
  // The order of the files is part of the key, so the same files in another order get a template
  // of their own.
  const std::string key = recipe_key(files);
  if (auto found = built.find(key); found != built.end()) return found->second->path() / "appdata";

  auto dir = std::make_unique<TempDir>();
  const fs::path root = dir->path() / "appdata";
  // Works on a copy, so the shared base template stays without imports for the next list.
  fs::copy(workspace_template().path() / "appdata", root, fs::copy_options::recursive);
  auto controller = app::SessionController::create();
  app::SecurityBackend backend(root / "Tovren" / "workspace" / "workspace.db", controller, false);
  auto unlocked = keys::unlock_with_password(backend, password_bytes(kPassword), lifecycle_environment(root));
  EXPECT_TRUE(unlocked.has_value()) << "the template workspace did not unlock";
  if (unlocked) {
    const app::SessionTicket ticket = controller->capture().value();
    // Lives only inside this block, so its destructor has waited for the import threads before the
    // session is closed below.
    ImportRoad road(*controller, ticket);
    for (const ImportFile& file : files) {
      auto imported = road.import(file);
      // The streamed error() is evaluated only when the check fails, which is the only case in
      // which there is an error to read.
      EXPECT_TRUE(imported.has_value()) << "an import of the template did not commit: " << imported.error();
      // Later files build on the earlier ones, so the first failure ends the history.
      if (!imported) break;
    }
  }
  // Closes the session before the folder is handed out, so tests copy a workspace that no session
  // here still has open.
  if (auto guard = controller->begin_close()) (void)guard->commit();
  const fs::path path = root;
  // The map takes over the TempDir; otherwise the folder would be removed on return and the path
  // would lead nowhere.
  built.emplace(key, std::move(dir));
  return path;
}

}  // namespace tovren::testing
