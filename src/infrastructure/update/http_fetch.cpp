// The updater's HTTP GET over libcurl's multi interface, polled so that the
// abort flag is seen within 50 ms.
#include "infrastructure/update/http_fetch.h"

#include <charconv>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <string_view>

namespace tovren::update {
namespace {

// Performs one blocking GET by driving a libcurl easy handle through a multi handle, which lets
// the loop look at the abort flag between steps. http_get owns a Transfer on its stack and hands
// it to both callbacks: on_header records the status and announced length of the current response,
// and on_body relies on them to skip, refuse or store each chunk. A callback that refuses a chunk
// leaves its reason in Transfer::stopped, which http_get reports in preference to libcurl's own
// error code.
constexpr int kPollMs = 50;
constexpr long kMaxRedirects = 10;

// Global set-up is not thread-safe in every libcurl build, so call_once makes concurrent first
// fetches wait for a single call.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const FetchRequest* request = nullptr;
  long header_status = 0;
  std::optional<std::uint64_t> content_length;
  // Grows in step with body.size(), but is the figure handed to on_chunk; the size limit is
  // computed from the body itself.
  std::uint64_t received = 0;
  std::vector<std::uint8_t> body;
  std::optional<FetchFailure> stopped;  // why a callback ended the transfer
};

// Only `line` is lowered, so `name` must be given in lower case. "Content-Length: 5" matches
// "content-length:", and a line shorter than the name never matches.
bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Each response (a redirect's included) starts with its status line; the
// headers of the last one are those of the body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A length announced by a redirect must not be applied to the response that follows it.
    transfer.content_length.reset();
    const auto space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      // Parsing stops at the first non-digit, so "HTTP/1.1 200 OK" gives 200. A status line
      // without a readable number leaves 0, which on_body refuses as outside 200 to 299.
      std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    }
    transfer.header_status = status;
  } else if (iequals_prefix(line, "content-length:")) {
    // 15 is the length of "content-length:"; the blanks after the colon are left for
    // parse_content_length. An unreadable value becomes nullopt, and then only the received bytes
    // are held against the limit.
    transfer.content_length = parse_content_length(line.substr(15));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const FetchRequest& request = *transfer.request;
  // The body of a redirect being followed is not the resource.
  if (transfer.header_status >= 300 && transfer.header_status <= 399) return length;
  if (transfer.header_status < 200 || transfer.header_status > 299) {
    transfer.stopped = FetchFailure{FetchFailureKind::Status, transfer.header_status, {}};
    return CURL_WRITEFUNC_ERROR;
  }
  // An announced length over the limit is refused at the first chunk, before any of the body is
  // stored.
  if (transfer.content_length && *transfer.content_length > request.max_bytes) {
    transfer.stopped = FetchFailure{FetchFailureKind::TooLarge, transfer.header_status, {}};
    return CURL_WRITEFUNC_ERROR;
  }
  // body.size() never exceeds max_bytes, because this test precedes each insert, so the
  // subtraction cannot wrap. With a limit of 1000 and 900 bytes held, a chunk of 100 fits and one
  // of 101 ends the transfer.
  if (length > request.max_bytes - transfer.body.size()) {
    transfer.stopped = FetchFailure{FetchFailureKind::TooLarge, transfer.header_status, {}};
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.body.insert(transfer.body.end(), data, data + length);
  const std::uint64_t step = length;
  transfer.received = transfer.received > UINT64_MAX - step ? UINT64_MAX : transfer.received + step;
  if (request.on_chunk) request.on_chunk(transfer.received, transfer.content_length);
  return length;
}

FetchFailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return FetchFailureKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return FetchFailureKind::Timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
      return FetchFailureKind::Setup;
    // Everything else lands here, including a redirect chain longer than kMaxRedirects.
    default:
      return FetchFailureKind::Transfer;
  }
}

struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiFree {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // One plus sign is dropped by hand because from_chars does not accept it: "+12" gives 12, while
  // "++12" fails the digit check below.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t parsed = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // The digits are already checked, so what can still fail is the range: 18446744073709551615 is
  // accepted and 18446744073709551616 gives nullopt.
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return parsed;
}

std::expected<FetchResponse, FetchFailure> http_get(const FetchRequest& request) {
  global_init();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(FetchFailure{FetchFailureKind::Setup, 0, "libcurl could not start"});

  Transfer transfer;
  transfer.request = &request;
  char error_text[CURL_ERROR_SIZE] = {};
  const bool secure = request.url.starts_with("https://");
  std::unique_ptr<curl_slist, SlistFree> headers;
  if (!request.accept.empty()) {
    const std::string accept = "Accept: " + request.accept;
    headers.reset(curl_slist_append(nullptr, accept.c_str()));
  }

  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would affect the whole process when
  // fetches run on several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request that starts on https may be redirected only to https; a request that starts on http
  // may move to either.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Tovren-updater/1.0");
  // libcurl writes into this buffer during the transfer. It starts zeroed, so an empty first byte
  // later means that no detailed text was given.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  // libcurl does not copy the list, so `headers` has to stay alive until the transfer is over.
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
    return std::unexpected(FetchFailure{FetchFailureKind::Setup, 0, "libcurl could not start"});
  }
  int running = 1;
  bool aborted = false;
  while (running > 0) {
    // Tested before the first perform as well, so a flag set beforehand ends the fetch without a
    // connection being attempted.
    if (request.abort != nullptr && request.abort->requested()) {
      aborted = true;
      break;
    }
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    // The poll returns early on socket activity and otherwise after kPollMs, which bounds the wait
    // between two looks at the flag. It is skipped once nothing is running, so a finished transfer
    // is not delayed.
    if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) break;
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  int queued = 0;
  // The result is copied out here because a message does not survive the removal of its handle
  // below. A loop that ended early leaves `finished` false.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE) {
      result = message->data.result;
      finished = true;
    }
  }
  curl_multi_remove_handle(multi.get(), handle);

  // The order decides which reason is reported. A chunk refused by on_body also makes libcurl
  // report a write error, so `stopped` has to be looked at before `result`.
  if (aborted) return std::unexpected(FetchFailure{FetchFailureKind::Aborted, 0, {}});
  if (transfer.stopped) return std::unexpected(*transfer.stopped);
  if (!finished) return std::unexpected(FetchFailure{FetchFailureKind::Transfer, 0, "the transfer did not finish"});
  if (result != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result));
    return std::unexpected(FetchFailure{kind_of(result), 0, std::move(text)});
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Catches what on_body could not refuse: a 404 without a body, or a 3xx that was not followed.
  if (status < 200 || status > 299) return std::unexpected(FetchFailure{FetchFailureKind::Status, status, {}});
  FetchResponse response;
  response.status = status;
  response.content_length = transfer.content_length;
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace tovren::update
