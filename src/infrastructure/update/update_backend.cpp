// The updater over HTTP(S): the check with its watchdog, and the release
// handle's download and install.
#include "infrastructure/update/update_backend.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <variant>

#include "infrastructure/update/minisign.h"
#include "infrastructure/update/release_manifest.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace tovren::update {
namespace {

// A small stack is enough because the watchdog only waits and sets two flags.
constexpr std::size_t kWatchdogStackBytes = 64 * 1024;

UpdaterError curl_link(std::string text) { return UpdaterError{"Curl", std::move(text), nullptr}; }

// The updater error of a failed fetch. Texts never carry the address, so that
// words in it cannot decide the classification.
UpdaterError fetch_error(const FetchFailure& failure, bool download, std::uint64_t max_bytes) {
  switch (failure.kind) {
    case FetchFailureKind::Connect:
      return UpdaterError::wrap("Network", "error trying to connect", curl_link(failure.text));
    case FetchFailureKind::Timeout:
      return UpdaterError::wrap("Network", "the request timed out", curl_link(failure.text));
    case FetchFailureKind::Status:
      return UpdaterError{"Http",
                          download ? "Download request failed with status: " + std::to_string(failure.status)
                                   : "the update server answered with status code " + std::to_string(failure.status),
                          nullptr};
    case FetchFailureKind::TooLarge:
      return UpdaterError{download ? "Package" : "Manifest",
                          download ? "the package is larger than the limit of " + std::to_string(max_bytes) + " bytes"
                                   : "the release manifest is larger than the limit of " + std::to_string(max_bytes) +
                                         " bytes",
                          nullptr};
    case FetchFailureKind::Transfer:
      return UpdaterError::wrap("Network", "the response could not be read", curl_link(failure.text));
    // Both callers handle Aborted before they come here, because a stopped fetch is not an error
    // with a code of its own.
    case FetchFailureKind::Setup:
    case FetchFailureKind::Aborted:
      break;
  }
  return UpdaterError::wrap("Request", "the request could not be made", curl_link(failure.text));
}

// Owns copies of the record and the key and shares the installer, so it stays usable after the
// backend that created it is gone.
class ReleaseHandle final : public UpdateHandle {
 public:
  ReleaseHandle(ReleaseRecord record, MinisignPublicKey key, std::uint64_t max_package_bytes,
                std::shared_ptr<PackageInstaller> installer)
      : record_(std::move(record)), key_(key), max_package_bytes_(max_package_bytes), installer_(std::move(installer)) {}

  // The signature is parsed and its key compared before the request, so a release signed with
  // another key fails without a transfer. The signature over the content can be checked only once
  // the whole body is there, and until then no bytes are returned, although the sink has already
  // reported progress.
  DownloadResult download(const ProgressSink& sink, const AbortFlag& abort) const override {
    auto signature = parse_minisign_signature(record_.signature);
    if (!signature) return std::unexpected(classify_update_error(signature.error(), true));
    if (auto matched = check_signature_key(key_, *signature); !matched) {
      return std::unexpected(classify_update_error(matched.error(), true));
    }
    FetchRequest request;
    request.url = record_.url;
    request.accept = "application/octet-stream";
    request.max_bytes = max_package_bytes_;
    // The request keeps a pointer to the caller's flag, which therefore has to live until http_get
    // returns.
    request.abort = &abort;
    request.on_chunk = sink;
    auto fetched = http_get(request);
    if (!fetched) {
      // An abort is reported as an empty error, so the caller can tell it from a failure that has
      // a code.
      if (fetched.error().kind == FetchFailureKind::Aborted) return std::unexpected(std::nullopt);
      return std::unexpected(classify_update_error(fetch_error(fetched.error(), true, max_package_bytes_), true));
    }
    if (auto verified = verify_minisign(key_, *signature, fetched->body); !verified) {
      return std::unexpected(classify_update_error(verified.error(), true));
    }
    return std::move(fetched->body);
  }

  bool install(std::vector<std::uint8_t> package) const override {
    // Taking the bytes into a local releases them on return, whichever way the method ends.
    const std::vector<std::uint8_t> bytes = std::move(package);
    auto signature = parse_minisign_signature(record_.signature);
    // The package was in the caller's hands since the download, so the signature is checked again
    // over exactly the bytes that go to the installer.
    if (!signature || !verify_minisign(key_, *signature, bytes)) return false;
    return installer_ && installer_->install(bytes, package_file_name(record_.url));
  }

 private:
  ReleaseRecord record_;
  MinisignPublicKey key_;
  std::uint64_t max_package_bytes_;
  std::shared_ptr<PackageInstaller> installer_;
};

// The watchdog's side of the one-message channel: closed by the check when
// it ends, or never, in which case the deadline passes.
struct Channel {
  // Guards closed; the condition variable signals its change.
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
};

struct NoUpdate {};
// Kept apart from the error codes because fetch_release cannot tell why it was stopped; check
// decides that from timed_out.
struct Aborted {};
using CheckResult = std::variant<NoUpdate, ReleaseRecord, UpdateErrorCode, Aborted>;

CheckResult fetch_release(const UpdaterSettings& settings, const AbortFlag& abort) {
  FetchRequest request;
  request.url = settings.endpoint;
  request.accept = "application/json";
  request.max_bytes = settings.max_manifest_bytes;
  request.abort = &abort;
  auto fetched = http_get(request);
  if (!fetched) {
    if (fetched.error().kind == FetchFailureKind::Aborted) return Aborted{};
    return classify_update_error(fetch_error(fetched.error(), false, settings.max_manifest_bytes), false);
  }
  const std::string_view text(reinterpret_cast<const char*>(fetched->body.data()), fetched->body.size());
  auto record = parse_release_manifest(text, settings.target, settings.max_manifest_bytes);
  if (!record) return classify_update_error(record.error(), false);
  const auto order = compare_versions(record->version, settings.current_version);
  // parse_release_manifest has already accepted the release's version, so a missing order can only
  // come from the running version.
  if (!order) {
    return classify_update_error(UpdaterError{"Manifest", "the running version is not a semantic version", nullptr},
                                 false);
  }
  // An equal or older release is not offered. Build parts do not count, so a program at "1.2.0"
  // gets no update from "1.2.0+5".
  if (*order <= 0) return NoUpdate{};
  return std::move(*record);
}

}  // namespace

std::string package_file_name(std::string_view url) {
  // The query and fragment go first because they may contain slashes: "pkg/app.deb?from=a/b" gives
  // "app.deb", not "b".
  const auto end = url.find_first_of("?#");
  url = url.substr(0, end);
  const auto slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // The test for a leading dot also refuses "." and "..", and an address ending in a slash leaves
  // an empty name; these cases use the fixed name. With slashes excluded as well, the installer
  // can append the result to its folder.
  bool safe = !name.empty() && name.size() <= 128 && name.front() != '.';
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    safe = safe && ok;
  }
  return safe ? std::string(name) : std::string("tovren-update");
}

UpdaterBackend::UpdaterBackend(UpdaterSettings settings, std::shared_ptr<PackageInstaller> installer)
    : settings_(std::move(settings)), installer_(std::move(installer)) {}

UpdateCheckOutcome UpdaterBackend::check() {
  // Building the updater: an endpoint and a readable public key.
  if (settings_.endpoint.empty()) {
    return UpdateCheckOutcome::failed(classify_update_error(
        UpdaterError{"Config", "no update endpoint is configured", nullptr}, false));
  }
  // The key is parsed before the watchdog starts, so this early return leaves no thread to join.
  auto key = parse_minisign_public_key(settings_.public_key);
  if (!key) return UpdateCheckOutcome::failed(classify_update_error(key.error(), false));

  auto abort = std::make_shared<AbortFlag>();
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  auto channel = std::make_shared<Channel>();
  const auto deadline = platform::monotonic_now() + settings_.check_deadline;
  // The thread captures the shared pointers by value and so holds its own references to the flags
  // and the channel.
  auto watchdog = platform::Thread::start("updater-deadline", kWatchdogStackBytes, [abort, timed_out, channel, deadline] {
    std::unique_lock lock(channel->mutex);
    // The predicate is tested before waiting and again at the deadline, so a check that ends
    // before this thread gets going is still noticed, and the watchdog leaves without aborting.
    if (channel->changed.wait_until(lock, deadline, [&] { return channel->closed; })) return;
    // Set before the abort is requested, so a fetch stopped by the watchdog finds the reason
    // already recorded.
    timed_out->store(true);
    abort->request();
  });
  // Without a watchdog nothing would enforce the deadline, so the fetch is not started.
  if (!watchdog) return UpdateCheckOutcome::failed(UpdateErrorCode::Unknown);

  std::optional<CheckResult> result;
  // Exceptions are held here so that the channel is still closed and the thread joined below.
  try {
    result = fetch_release(settings_, *abort);
  } catch (...) {
    result.reset();  // the check's panic: no result
  }
  {
    // Closing under the mutex prevents a lost wake-up: the watchdog cannot be between testing the
    // predicate and going to sleep while the value changes.
    std::lock_guard lock(channel->mutex);
    channel->closed = true;
  }
  channel->changed.notify_all();
  // Returns soon after the notification instead of waiting out the deadline; afterwards timed_out
  // no longer changes.
  watchdog->join();

  // The timeout matters only when there is no usable result. A fetch that finishes just as the
  // deadline passes still counts, while an exception without a timeout gives Unknown.
  if (!result || std::holds_alternative<Aborted>(*result)) {
    return UpdateCheckOutcome::failed(timed_out->load() ? UpdateErrorCode::Offline : UpdateErrorCode::Unknown);
  }
  if (const auto* code = std::get_if<UpdateErrorCode>(&*result)) return UpdateCheckOutcome::failed(*code);
  if (std::holds_alternative<NoUpdate>(*result)) return UpdateCheckOutcome::up_to_date();
  ReleaseRecord record = std::get<ReleaseRecord>(std::move(*result));
  UpdateCheckOutcome outcome;
  outcome.kind = UpdateCheckOutcome::Kind::Available;
  // The info copies its fields from the record, so it has to be filled before the record is moved
  // into the handle.
  outcome.info = UpdateInfo{record.version, record.notes, record.pub_date};
  outcome.handle = std::make_shared<ReleaseHandle>(std::move(record), *key, settings_.max_package_bytes, installer_);
  return outcome;
}

}  // namespace tovren::update
