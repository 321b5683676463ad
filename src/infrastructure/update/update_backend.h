// The network side of the update service. An UpdateBackend answers one check
// (up to date, available with the release and a handle on it, or failed with
// a code); an UpdateHandle downloads the release's package with progress and
// installs a downloaded package. UpdaterBackend is the implementation over
// HTTP(S): it fetches the release manifest from the configured endpoint,
// offers a release newer than the running version, and enforces the check's
// deadline with a watchdog thread "updater-deadline" that aborts the fetch.
// Its handle checks the signature's key before fetching the package, verifies
// the minisign signature over the whole package after it, and again before
// handing the bytes to the installer port.
//
// The endpoint and the public key are settings; nothing here holds an
// address or a key of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/update/http_fetch.h"
#include "infrastructure/update/package_installer.h"
#include "infrastructure/update/update_error.h"

namespace tovren::update {

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

using ProgressSink = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// A download's result: the verified package; or a code; or, as
// unexpected(nullopt), no result at all (the abort flag ended it).
using DownloadResult = std::expected<std::vector<std::uint8_t>, std::optional<UpdateErrorCode>>;

// A found release; shared read-only between the service, a running download
// and the installation at exit.
class UpdateHandle {
 public:
  UpdateHandle() = default;
  virtual ~UpdateHandle() = default;
  UpdateHandle(const UpdateHandle&) = delete;
  UpdateHandle& operator=(const UpdateHandle&) = delete;

  // Blocks until the package is complete, fails, or `abort` is set; calls
  // `sink` for every chunk on the calling thread.
  virtual DownloadResult download(const ProgressSink& sink, const AbortFlag& abort) const = 0;
  // Verifies the package again and hands it to the installer; false is the
  // code INSTALL. The bytes are released in every case.
  virtual bool install(std::vector<std::uint8_t> package) const = 0;
};

struct UpdateCheckOutcome {
  enum class Kind { UpToDate, Available, Failed };
  Kind kind = Kind::Failed;
  UpdateInfo info;                              // Available
  std::shared_ptr<const UpdateHandle> handle;  // Available
  UpdateErrorCode code = UpdateErrorCode::Unknown;  // Failed

  static UpdateCheckOutcome up_to_date() { return {Kind::UpToDate, {}, nullptr, UpdateErrorCode::Unknown}; }
  static UpdateCheckOutcome failed(UpdateErrorCode code) { return {Kind::Failed, {}, nullptr, code}; }
};

class UpdateBackend {
 public:
  UpdateBackend() = default;
  virtual ~UpdateBackend() = default;
  UpdateBackend(const UpdateBackend&) = delete;
  UpdateBackend& operator=(const UpdateBackend&) = delete;

  // Blocks until the check reaches an outcome; never fails otherwise.
  virtual UpdateCheckOutcome check() = 0;
};

inline constexpr std::chrono::milliseconds kCheckDeadline{20'000};
inline constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;

struct UpdaterSettings {
  std::string endpoint;         // address of the release manifest
  std::string public_key;       // base64 of the minisign public-key file
  std::string current_version;  // the running program's version
  std::string target;           // platform key of the manifest (release_target())
  std::uint64_t max_manifest_bytes = kMaxManifestBytes;
  // A package announced or received larger than this fails with DOWNLOAD.
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  std::chrono::milliseconds check_deadline = kCheckDeadline;
};

class UpdaterBackend final : public UpdateBackend {
 public:
  UpdaterBackend(UpdaterSettings settings, std::shared_ptr<PackageInstaller> installer);
  UpdateCheckOutcome check() override;

 private:
  UpdaterSettings settings_;
  std::shared_ptr<PackageInstaller> installer_;
};

// The package's file name taken from the last path segment of its address
// when that is a plain safe name (letters, digits, ".", "-", "_"; not
// starting with "."; at most 128 characters), else "tovren-update".
std::string package_file_name(std::string_view url);

}  // namespace tovren::update
