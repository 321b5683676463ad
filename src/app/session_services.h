// The registry of the services of the current session: a map from service
// type to one shared service object, present while a session is installed and
// absent otherwise (at start-up and after clear). Commands look their
// services up by type; a fetched service stays alive after the registry is
// cleared, but every operation re-checks the session through its ticket.
// Also the building of one session's services and their installation for the
// controller's session (at most one build per epoch; a new epoch replaces
// every entry).
//
// A reader-writer lock guards the map; lookups share it, installation and
// clearing take it for one swap. A poisoned lock makes every lookup answer
// nothing. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "app/admission_gate.h"
#include "base/poison_mutex.h"
#include "app/session_controller.h"
#include "platform/environment.h"

namespace tovren::platform {
class FileSystem;
}
namespace tovren::r5 {
class ReceiptWriteServices;
}

namespace tovren::app {

class Application;

// The registry's record of the session it serves: the workspace database
// path, the epoch (the admission token of the session's work) and a flag set
// to true at build.
struct SessionWorkspaceInfo {
  std::filesystem::path workspace_path;
  std::uint64_t epoch = 0;
  bool built = true;
};

// The services built for one session, keyed by their type. Inserting a type
// that is present replaces (and releases) the earlier object.
class ServiceMap {
 public:
  template <typename T>
  void insert(std::shared_ptr<T> service) {
    entries_[std::type_index(typeid(T))] = std::move(service);
  }
  template <typename T>
  std::shared_ptr<T> find() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  template <typename T>
  bool contains() const {
    return entries_.contains(std::type_index(typeid(T)));
  }
  std::size_t size() const { return entries_.size(); }

 private:
  // The key is the stored object's own type: a lookup by type can only find
  // an object of that type.
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

class SessionServices {
 public:
  SessionServices() = default;
  SessionServices(const SessionServices&) = delete;
  SessionServices& operator=(const SessionServices&) = delete;

  // The entry of type T; nothing when the lock is poisoned, no map is
  // installed or the map holds no such entry.
  template <typename T>
  std::shared_ptr<T> service() const {
    if (lock_.poisoned()) return nullptr;
    std::shared_lock guard(lock_.raw());
    if (lock_.poisoned() || !map_) return nullptr;
    return map_->find<T>();
  }

  // True when the lock is not poisoned and a map is installed.
  bool installed() const;

  // Replaces the map (the old one is released after the lock is dropped).
  void install(ServiceMap map);

  // Takes the map out, leaving it absent (also when the lock is poisoned),
  // and releases every entry after the lock is dropped.
  void clear();

  // Marks the lock poisoned, as a writer failing while holding it would.
  void mark_poisoned() { lock_.mark_poisoned(); }

 private:
  mutable PoisonSharedMutex lock_;
  std::optional<ServiceMap> map_;
};

// The session a registry is built for: its workspace database path and epoch.
struct SessionWorkspaceDescriptor {
  std::filesystem::path workspace_path;
  std::uint64_t epoch = 0;
};

struct SessionServiceScope;

// Adds the services of a higher layer (the import host, ...) to the map being
// built, from what the scope gives.
using SessionServiceBuilder = std::function<void(ServiceMap&, const SessionServiceScope&)>;

// What building a registry reads outside itself, replaceable in tests.
struct SessionBuildEnvironment {
  // LOCALAPPDATA, XDG_DATA_HOME and HOME decide the export folder (the
  // product folder, platform::resolve_product_folder).
  platform::EnvironmentReader environment;
  // The file system of the export journal; null is the real one.
  platform::FileSystem* file_system = nullptr;
  // The write side of the session's export receipt recorder (the W10
  // write of a receipt); empty leaves the recorder without one.
  std::function<std::shared_ptr<r5::ReceiptWriteServices>(const SessionTicket&, const std::shared_ptr<AdmissionGate>&)>
      receipt_write_services;
  // The services of the layers above this one, built last; empty adds none.
  // The programs set it to the builder of the import host and the hosts the
  // session close needs (commands/program_services.h).
  SessionServiceBuilder further_services;
  // The automatic re-evaluation of a newly installed session (see
  // install_session_services); empty starts nothing. It must return at once.
  std::function<void(const std::shared_ptr<Application>&)> automatic_reevaluation;
};

// What a further builder is handed: the session it builds for.
struct SessionServiceScope {
  const SessionWorkspaceDescriptor& descriptor;
  const SessionTicket& ticket;
  const std::shared_ptr<AdmissionGate>& gate;
  const SessionBuildEnvironment& environment;
};

// The process environment.
SessionBuildEnvironment process_session_build_environment();

// Where the session's export scratch files and journal live (the user's
// product folder), whether that folder may be used, and the key that names
// the journal of this workspace; registered so that the export work of the
// session finds them.
struct ExportScratchLocation {
  std::filesystem::path folder;
  std::string workspace_key;  // workspace_path_key of the workspace path
  // The folder exists, is not a link, is owned by the user and is closed to
  // group and others. Exports refuse to run otherwise.
  bool usable = false;
};

// Builds the services of one session, in a fixed order: the session ticket,
// the workspace info, the admission gate, the workspace access gate, the
// export scratch location, the export receipt recorder
// (r5::ExportReceiptRecorder), the notice store, the workspace latch and the
// file dialogs (their shell slot empty); then the further services of the
// build environment (the import host and what the layers above add), which
// see the map built so far. Writes
// "Tovren: the export folder is not available; exports are refused.\n" to
// standard error when the product folder cannot be resolved, created or
// trusted (see ExportScratchLocation). Before the map is answered, and only
// from a usable folder, the export journal an earlier run left for this workspace
// is reconciled (reconcile_export_receipt, start-up flag set) under an
// admission of kind 2; a refused admission writes "Tovren: the export receipt
// recovery write was not admitted (<code>).\n" and the build goes on. Never
// fails; runs without any registry lock held.
ServiceMap build_session_services(const SessionWorkspaceDescriptor& descriptor, const SessionTicket& ticket,
                                  std::shared_ptr<AdmissionGate> gate,
                                  const SessionBuildEnvironment& build_environment = process_session_build_environment());

// Installs the services of the controller's current session into the
// application's registry, in this order: capture a ticket; note in the
// application's recovery report an unfinished import that the start-up
// clean-up of this session's opening discarded (its opening event carries
// STARTUP_UNFINISHED_IMPORT_DISCARDED); when the registry
// already serves that epoch answer success at once (nothing is rebuilt);
// take the gate (snapshot); check the session (check_workspace_lease); build;
// require the file dialogs and the ticket in the built map
// (SessionStorageFailed otherwise); fill the dialogs' shell slot with the
// application's shell; swap the map in. With `start_automatic_reevaluation`
// the build environment's automatic re-evaluation is then started for the
// installed session (not when the registry already served the epoch).
// Refusals of the capture, the snapshot and the check are answered
// unchanged. Called by unlock, recovery-key unlock and workspace creation
// with the flag set, by restore with it clear (the restore starts the
// automatic re-evaluation itself once it has finished).
std::expected<void, LeaseRefusal> install_session_services(
    const std::shared_ptr<Application>& app, SessionController& controller, bool start_automatic_reevaluation,
    const SessionBuildEnvironment& build_environment = process_session_build_environment());

}  // namespace tovren::app
