// tovren-e2e-update-server: the update server of the browser test. It makes
// a fresh minisign key, serves a release manifest offering version 1.2.0 and
// a paced package signed with that key, and prints one JSON line:
// {"endpoint":..., "public_key":..., "package_sha256":...}. Lines on
// standard input switch what it serves ("manifest good|broken", "package
// good|corrupt"; each answered "ok"); the end of standard input stops it.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/hex.h"
#include "base/sha256.h"
#include "minisign_signer.h"
#include "test_http_server.h"

int main() {
  using tovren::testing::TestResponse;
  tovren::testing::TestHttpServer server;
  tovren::testing::MinisignSigner signer;

  std::string package(600 * 1024, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 131 + 17) % 256);
  const std::string package_path = "/releases/tovren-1.2.0-linux-x86_64.tar";
  nlohmann::ordered_json manifest = {
      {"version", "1.2.0"},
      {"notes", "Faster statement imports.\nA clearer security page."},
      {"pub_date", "2025-01-31T08:00:00Z"},
      {"platforms", {{"linux-x86_64", {{"url", server.url(package_path)}, {"signature", signer.sign(package)}}}}},
  };

  TestResponse paced(200, package);
  paced.chunk_bytes = 16 * 1024;
  paced.chunk_pause = std::chrono::milliseconds(40);
  TestResponse corrupt = paced;
  corrupt.body[1000] = static_cast<char>(corrupt.body[1000] ^ 0x55);

  server.route("/stable/latest.json", TestResponse(200, manifest.dump()));
  server.route(package_path, paced);

  const auto digest = tovren::sha256(std::string_view(package));
  std::cout << nlohmann::ordered_json{{"endpoint", server.url("/stable/latest.json")},
                                      {"public_key", signer.public_key_setting()},
                                      {"package_sha256", tovren::hex_lower(digest)}}
                   .dump()
            << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "manifest good") server.route("/stable/latest.json", TestResponse(200, manifest.dump()));
    if (line == "manifest broken") server.route("/stable/latest.json", TestResponse(200, "<html>maintenance</html>"));
    if (line == "package good") server.route(package_path, paced);
    if (line == "package corrupt") server.route(package_path, corrupt);
    std::cout << "ok" << std::endl;
  }
  server.stop();
  return 0;
}
