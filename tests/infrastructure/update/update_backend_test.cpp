// The updater against a scripted loopback server with a fresh signing key:
// up to date, available, a bad signature, a truncated download, a stalled
// server past the watchdog, a refused connection, the size cap, progress,
// aborting a download, and the second check before installation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "infrastructure/update/update_backend.h"
#include "minisign_signer.h"
#include "test_http_server.h"

namespace tovren::update {
namespace {

using std::chrono::milliseconds;

// Runs UpdaterBackend over real HTTP against a local server. check() fetches the manifest and, for
// a newer version, returns a handle; the handle downloads and verifies the package, and its
// install verifies the bytes again before passing them to the PackageInstaller. RecordingInstaller
// stands at that end: it keeps the last bytes and name, counts calls and returns a preset answer.
// The fixture shares it with the backend, together with a server, a fresh signer and a package.
// Routes must be set before the request that needs them, and setting a path again replaces its
// response.
class RecordingInstaller final : public PackageInstaller {
 public:
  bool install(std::span<const std::uint8_t> package, std::string_view file_name) override {
    installed.assign(package.begin(), package.end());
    name = std::string(file_name);
    ++calls;
    return answer;
  }
  std::vector<std::uint8_t> installed;
  std::string name;
  int calls = 0;
  bool answer = true;
};

class UpdaterBackendTest : public ::testing::Test {
 protected:
  UpdaterBackendTest() {
    package.resize(300 * 1024);
    // Gives a repeatable pattern of 7, 38, 69 and so on, wrapping at 256: index 8 gives 255 and
    // index 9 gives 30. It includes zero bytes, so the package must be handled by length and not
    // as a C string. At 300 KiB it is large enough to arrive in pieces.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  }

  // The working baseline; tests change single fields of the returned copy. The target must equal
  // the platform key that offer writes, and offered versions are judged against 1.0.0.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = server.url("/stable/latest.json");
    s.public_key = signer.public_key_setting();
    s.current_version = "1.0.0";
    s.target = "linux-x86_64";
    return s;
  }

  // The manifest offering `version` with the package at /pkg/tovren-1.2.0.tar.
  void offer(const std::string& version, const std::string& signature) {
    // The package address is absolute because it has to carry the port of this server. In the raw
    // string the \n of the notes stays a JSON escape and becomes a real line break only when
    // parsed.
    server.route("/stable/latest.json",
                 {200, R"({"version":")" + version + R"(","notes":"Line one\nLine two","pub_date":"2025-01-31T08:00:00Z",)"
                           R"("platforms":{"linux-x86_64":{"url":")" + server.url("/pkg/tovren-1.2.0.tar") +
                           R"(","signature":")" + signature + R"("}}})"});
  }

  // The backend is a temporary and is gone when this returns, so the handle in the outcome must
  // work without it.
  UpdateCheckOutcome check(UpdaterSettings s) { return UpdaterBackend(std::move(s), installer).check(); }

  // The abort flag is never raised here, so a download ends by itself. Without a list the progress
  // calls are simply dropped.
  DownloadResult download(const UpdateHandle& handle, std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>* calls = nullptr) {
    AbortFlag abort;
    return handle.download(
        [calls](std::uint64_t received, std::optional<std::uint64_t> total) {
          if (calls) calls->emplace_back(received, total);
        },
        abort);
  }

  testing::TestHttpServer server;
  testing::MinisignSigner signer;
  std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
  std::string package;
};

TEST_F(UpdaterBackendTest, UpToDateWhenTheReleaseIsNotNewer) {
  // An equal version, an older one and a pre-release of the current one, which ranks below it. No
  // package route is set, since nothing should be downloaded.
  for (const std::string version : {"1.0.0", "0.9.0", "1.0.0-rc.1"}) {
    offer(version, signer.sign(package));
    EXPECT_EQ(check(settings()).kind, UpdateCheckOutcome::Kind::UpToDate) << version;
  }
  EXPECT_EQ(server.last_headers("/stable/latest.json")["accept"], "application/json");
}

TEST_F(UpdaterBackendTest, AvailableDownloadsVerifiesAndInstalls) {
  offer("1.2.0", signer.sign(package));
  server.route("/pkg/tovren-1.2.0.tar", {200, package});
  const auto outcome = check(settings());
  ASSERT_EQ(outcome.kind, UpdateCheckOutcome::Kind::Available);
  EXPECT_EQ(outcome.info.version, "1.2.0");
  EXPECT_EQ(outcome.info.notes, "Line one\nLine two");
  EXPECT_EQ(outcome.info.pub_date, "2025-01-31 8:00:00.0 +00:00:00");

  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  auto downloaded = download(*outcome.handle, &calls);
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(std::string(downloaded->begin(), downloaded->end()), package);
  EXPECT_EQ(server.last_headers("/pkg/tovren-1.2.0.tar")["accept"], "application/octet-stream");
  ASSERT_FALSE(calls.empty());
  // The final progress call must report the full size as both received and total.
  EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t{package.size()}, std::optional<std::uint64_t>(package.size())));
  // Received counts must grow strictly, so no call may repeat a value. The loop starts at 1
  // because each call is compared with the one before it.
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);

  EXPECT_TRUE(outcome.handle->install(*downloaded));
  EXPECT_EQ(installer->calls, 1);
  EXPECT_EQ(installer->name, "tovren-1.2.0.tar");
  EXPECT_EQ(std::string(installer->installed.begin(), installer->installed.end()), package);

  // The second check before installation refuses changed bytes.
  auto changed = *downloaded;
  ASSERT_GT(changed.size(), 10u);
  // Flips one bit and keeps the length, so only the signature check can notice.
  changed[10] ^= 1;
  EXPECT_FALSE(outcome.handle->install(changed));
  // Still one call: the changed bytes were refused before they reached the installer.
  EXPECT_EQ(installer->calls, 1);
  // With good bytes the signature check passes, and the refusal of the installer itself must come
  // back as false.
  installer->answer = false;
  EXPECT_FALSE(outcome.handle->install(*downloaded));
}

TEST_F(UpdaterBackendTest, DownloadFailuresAndTheirCodes) {
  testing::MinisignSigner other;
  // A case without its own cap uses the normal limit. In the responses, the third value says
  // whether the length is announced, and the fourth cuts the body short, here to half of what was
  // announced.
  struct Case {
    std::string name;
    std::string signature;
    testing::TestResponse response;
    UpdateErrorCode expected;
    std::uint64_t cap = kMaxPackageBytes;
  };
  // The cap must hold in both forms: with an announced length, and without one, where only
  // counting the received bytes can reveal the excess.
  const std::vector<Case> cases = {
      {"bad signature", signer.sign("other bytes"), {200, package}, UpdateErrorCode::Signature},
      {"truncated", signer.sign(package), {200, package, true, package.size() / 2}, UpdateErrorCode::Download},
      {"status 404", signer.sign(package), {404, "gone"}, UpdateErrorCode::Server},
      {"over the cap, announced", signer.sign(package), {200, package}, UpdateErrorCode::Download, 1000},
      {"over the cap, not announced", signer.sign(package), {200, package, false}, UpdateErrorCode::Download, 1000},
      {"signature of another key", other.sign(package), {200, package}, UpdateErrorCode::Signature},
      {"signature not base64", "@@@@", {200, package}, UpdateErrorCode::Signature},
  };
  for (const auto& c : cases) {
    offer("1.2.0", c.signature);
    server.route("/pkg/tovren-1.2.0.tar", c.response);
    auto s = settings();
    s.max_package_bytes = c.cap;
    const auto outcome = check(s);
    // The check succeeds even for an unreadable signature. Signatures are judged in the download,
    // so the error belongs to that step.
    ASSERT_EQ(outcome.kind, UpdateCheckOutcome::Kind::Available) << c.name;
    const auto result = download(*outcome.handle);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
  // A signature that cannot verify under the configured key is refused before
  // any byte of the package is fetched.
  EXPECT_EQ(server.hits("/pkg/tovren-1.2.0.tar"), 5u);
}

TEST_F(UpdaterBackendTest, PackageWithoutLengthReportsNoTotal) {
  offer("1.2.0", signer.sign(package));
  server.route("/pkg/tovren-1.2.0.tar", {200, package, false});
  const auto outcome = check(settings());
  ASSERT_EQ(outcome.kind, UpdateCheckOutcome::Kind::Available);
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  ASSERT_TRUE(download(*outcome.handle, &calls));
  ASSERT_FALSE(calls.empty());
  // With no announced length the total must stay empty in every call, including the last one, and
  // must not be filled with a guess or zero.
  for (const auto& call : calls) EXPECT_EQ(call.second, std::nullopt);
  EXPECT_EQ(calls.back().first, package.size());
}

TEST_F(UpdaterBackendTest, AbortEndsADownloadWithoutResult) {
  offer("1.2.0", signer.sign(package));
  testing::TestResponse slow{200, package};
  // At 1024 bytes every 50 ms the 300 KiB would take about 15 seconds, so the abort at 4096 bytes,
  // some four chunks in, comes long before the end.
  slow.chunk_bytes = 1024;
  slow.chunk_pause = milliseconds(50);
  server.route("/pkg/tovren-1.2.0.tar", slow);
  const auto outcome = check(settings());
  ASSERT_EQ(outcome.kind, UpdateCheckOutcome::Kind::Available);
  AbortFlag abort;
  const auto result = outcome.handle->download(
      [&](std::uint64_t received, std::optional<std::uint64_t>) {
        // The flag is raised from inside the progress call, so the download has to look at it
        // again while it is running.
        if (received >= 4096) abort.request();
      },
      abort);
  ASSERT_FALSE(result);
  // The error is present but holds no code, which is how a caller tells an aborted download from a
  // failed one.
  EXPECT_EQ(result.error(), std::nullopt);
}

TEST_F(UpdaterBackendTest, CheckFailures) {
  struct Case {
    std::string name;
    // Each setup may change the settings, the server routes or both, and runs just before the
    // check.
    std::function<void(UpdaterSettings&)> setup;
    UpdateErrorCode expected;
  };
  const std::vector<Case> cases = {
      {"refused connection",
       [](UpdaterSettings& s) { s.endpoint = "http://127.0.0.1:" + std::to_string(testing::refusing_port()) + "/m.json"; },
       UpdateErrorCode::Offline},
      {"status 500", [this](UpdaterSettings&) { server.route("/stable/latest.json", {500, "oops"}); }, UpdateErrorCode::Server},
      {"not json", [this](UpdaterSettings&) { server.route("/stable/latest.json", {200, "<html></html>"}); },
       UpdateErrorCode::Server},
      {"manifest over its cap",
       [this](UpdaterSettings& s) {
         offer("1.2.0", "s");
         // Sixteen bytes are less than the offered manifest needs, so the cap ends the check
         // before the placeholder signature matters.
         s.max_manifest_bytes = 16;
       },
       UpdateErrorCode::Server},
      {"no endpoint", [](UpdaterSettings& s) { s.endpoint.clear(); }, UpdateErrorCode::Server},
      {"unreadable public key", [](UpdaterSettings& s) { s.public_key = "AAAA"; }, UpdateErrorCode::Signature},
      {"an address that is not http", [](UpdaterSettings& s) { s.endpoint = "file:///etc/hostname"; }, UpdateErrorCode::Server},
  };
  for (const auto& c : cases) {
    // Settings are built anew for each case, so a cleared endpoint or a small cap does not carry
    // over. Server routes do persist between cases.
    auto s = settings();
    c.setup(s);
    const auto outcome = check(s);
    EXPECT_EQ(outcome.kind, UpdateCheckOutcome::Kind::Failed) << c.name;
    EXPECT_EQ(outcome.code, c.expected) << c.name;
  }
}

TEST_F(UpdaterBackendTest, AStalledServerFailsOfflineAtTheDeadline) {
  testing::TestResponse stalled{200, "{}"};
  // The stall of 60 seconds is far longer than the deadline of 300 ms set below, so an answer
  // cannot arrive first.
  stalled.stall = milliseconds(60'000);
  server.route("/stable/latest.json", stalled);
  auto s = settings();
  s.check_deadline = milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = check(s);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome.kind, UpdateCheckOutcome::Kind::Failed);
  EXPECT_EQ(outcome.code, UpdateErrorCode::Offline);
  // The watchdog ends the check at its deadline, not when the server answers.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  // The lower bound rules out an early failure, such as a refused connection, which would give the
  // same Offline code. The upper bound above is half the stall and leaves room for a slow machine.
  EXPECT_GE(elapsed, milliseconds(300));
}

}  // namespace
}  // namespace tovren::update
