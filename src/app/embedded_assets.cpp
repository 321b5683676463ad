// The embedded asset table. Until the web application is built into the
// program, it holds one small page that says the program is starting.
#include <array>
#include <cstdint>
#include <string_view>

#include "app/app_context.h"

namespace tovren::app {
namespace {

constexpr std::string_view kIndexHtml =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><title>Tovren</title></head>\n"
    "<body style=\"font-family: sans-serif; display: flex; align-items: center; justify-content: center; "
    "height: 100vh; margin: 0;\">\n"
    "<div id=\"root\"><p>Tovren is starting\xe2\x80\xa6</p></div>\n"
    "</body>\n"
    "</html>\n";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::span<const platform::shell::EmbeddedAsset> embedded_assets() {
  static const std::array<platform::shell::EmbeddedAsset, 1> table = {{
      {"/index.html", "text/html; charset=utf-8", bytes_of(kIndexHtml)},
  }};
  return table;
}

}  // namespace tovren::app
