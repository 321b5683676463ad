// SQLCipher's page cipher and page MAC with contexts kept per codec context.
//
// A codec context (one per database of a connection) is used by one thread
// at a time, so its contexts need no lock. SQLCipher hands the page keys
// unmasked to the provider for each call; a slot is reused only for the very
// same key bytes, algorithm and mode, anything else keys a slot afresh, so a
// call computes exactly what SQLCipher's own function computes. Every other
// provider function stays SQLCipher's and is handed SQLCipher's own context.
#include "base/sqlcipher_page_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "base/sqlcipher_provider.h"
#include "base/sqlite_heap.h"

namespace tovren::sqlite {
namespace {

// The largest key a slot keeps (SQLCipher's keys are 32 bytes).
constexpr int kMaxKeyBytes = 64;
// Slots per codec context: its read and its write key, which differ only
// while a database is re-keyed.
constexpr int kSlots = 2;

// SQLCipher's own functions, copied before any of them is replaced.
sqlcipher_provider g_inner{};
EVP_MAC* g_hmac = nullptr;
EVP_CIPHER* g_cipher = nullptr;
int g_cipher_key_bytes = 0;
std::atomic<bool> g_installed{false};

struct MacSlot {
  EVP_MAC_CTX* context = nullptr;
  int algorithm = -1;
  int key_size = 0;
  unsigned char key[kMaxKeyBytes] = {};
  std::uint64_t used = 0;
};

struct CipherSlot {
  EVP_CIPHER_CTX* context = nullptr;
  int mode = -1;
  unsigned char key[kMaxKeyBytes] = {};
  std::uint64_t used = 0;
};

struct PageCryptoContext {
  void* inner = nullptr;  // SQLCipher's own context
  MacSlot macs[kSlots];
  CipherSlot ciphers[kSlots];
  std::uint64_t clock = 0;
};

void clear(MacSlot& slot) noexcept {
  EVP_MAC_CTX_free(slot.context);  // wipes its key state
  slot.context = nullptr;
  slot.algorithm = -1;
  slot.key_size = 0;
  OPENSSL_cleanse(slot.key, sizeof slot.key);
  slot.used = 0;
}

void clear(CipherSlot& slot) noexcept {
  EVP_CIPHER_CTX_free(slot.context);  // wipes its key schedule
  slot.context = nullptr;
  slot.mode = -1;
  OPENSSL_cleanse(slot.key, sizeof slot.key);
  slot.used = 0;
}

PageCryptoContext* ours(void* ctx) noexcept { return static_cast<PageCryptoContext*>(ctx); }

// A context made before the installation is SQLCipher's own (the OpenSSL
// provider's is always null) and is passed on unchanged.
void* inner_of(void* ctx) noexcept { return ctx != nullptr ? ours(ctx)->inner : nullptr; }

const char* digest_name(int algorithm) noexcept {
  switch (algorithm) {
    case kSqlcipherHmacSha1: return "sha1";
    case kSqlcipherHmacSha256: return "sha256";
    case kSqlcipherHmacSha512: return "sha512";
    default: return nullptr;
  }
}

template <typename Slot>
Slot& least_recent(Slot (&slots)[kSlots]) noexcept {
  Slot* chosen = &slots[0];
  for (Slot& slot : slots) {
    if (slot.context == nullptr) return slot;
    if (slot.used < chosen->used) chosen = &slot;
  }
  return *chosen;
}

// A context whose call failed is dropped with its slot.
template <typename Slot, typename Context>
void forget(Slot (&slots)[kSlots], const Context* context) noexcept {
  for (Slot& slot : slots) {
    if (slot.context == context) clear(slot);
  }
}

bool same_key(const unsigned char* a, const unsigned char* b, int size) noexcept {
  return CRYPTO_memcmp(a, b, static_cast<std::size_t>(size)) == 0;
}

// A MAC context keyed with `key` for `algorithm`, ready for its input.
EVP_MAC_CTX* keyed_mac(PageCryptoContext& c, int algorithm, const unsigned char* key, int key_size) noexcept {
  for (MacSlot& slot : c.macs) {
    if (slot.context != nullptr && slot.algorithm == algorithm && slot.key_size == key_size &&
        same_key(slot.key, key, key_size)) {
      // A null key starts the next message under the key already set.
      if (EVP_MAC_init(slot.context, nullptr, 0, nullptr) != 1) {
        clear(slot);
        return nullptr;
      }
      slot.used = ++c.clock;
      return slot.context;
    }
  }
  const char* digest = digest_name(algorithm);
  if (digest == nullptr) return nullptr;
  MacSlot& slot = least_recent(c.macs);
  clear(slot);
  slot.context = EVP_MAC_CTX_new(g_hmac);
  if (slot.context == nullptr) return nullptr;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(digest), 0),
                         OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(slot.context, key, static_cast<std::size_t>(key_size), params) != 1) {
    clear(slot);
    return nullptr;
  }
  slot.algorithm = algorithm;
  slot.key_size = key_size;
  std::memcpy(slot.key, key, static_cast<std::size_t>(key_size));
  slot.used = ++c.clock;
  return slot.context;
}

int page_hmac(void* ctx, int algorithm, const unsigned char* hmac_key, int key_sz, const unsigned char* in,
              int in_sz, const unsigned char* in2, int in2_sz, unsigned char* out) {
  if (ctx == nullptr || hmac_key == nullptr || key_sz <= 0 || key_sz > kMaxKeyBytes) {
    return g_inner.hmac(inner_of(ctx), algorithm, hmac_key, key_sz, in, in_sz, in2, in2_sz, out);
  }
  if (in == nullptr || in_sz < 0 || (in2 != nullptr && in2_sz < 0)) return SQLITE_ERROR;
  PageCryptoContext& c = *ours(ctx);
  EVP_MAC_CTX* mac = keyed_mac(c, algorithm, hmac_key, key_sz);
  if (mac == nullptr) return SQLITE_ERROR;
  std::size_t written = 0;
  const std::size_t size = EVP_MAC_CTX_get_mac_size(mac);
  if (EVP_MAC_update(mac, in, static_cast<std::size_t>(in_sz)) != 1 ||
      (in2 != nullptr && EVP_MAC_update(mac, in2, static_cast<std::size_t>(in2_sz)) != 1) ||
      EVP_MAC_final(mac, out, &written, size) != 1 || written != size) {
    forget(c.macs, mac);
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

// A cipher context keyed with `key` for `mode` with `iv` set, ready for a page.
EVP_CIPHER_CTX* keyed_cipher(PageCryptoContext& c, int mode, const unsigned char* key,
                             const unsigned char* iv) noexcept {
  for (CipherSlot& slot : c.ciphers) {
    if (slot.context != nullptr && slot.mode == mode && same_key(slot.key, key, g_cipher_key_bytes)) {
      // No cipher and no key: the key schedule stays, only the IV is new.
      if (EVP_CipherInit_ex2(slot.context, nullptr, nullptr, iv, -1, nullptr) != 1) {
        clear(slot);
        return nullptr;
      }
      slot.used = ++c.clock;
      return slot.context;
    }
  }
  CipherSlot& slot = least_recent(c.ciphers);
  clear(slot);
  slot.context = EVP_CIPHER_CTX_new();
  if (slot.context == nullptr) return nullptr;
  if (EVP_CipherInit_ex2(slot.context, g_cipher, key, iv, mode, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(slot.context, 0) != 1) {
    clear(slot);
    return nullptr;
  }
  slot.mode = mode;
  std::memcpy(slot.key, key, static_cast<std::size_t>(g_cipher_key_bytes));
  slot.used = ++c.clock;
  return slot.context;
}

int page_cipher(void* ctx, int mode, const unsigned char* key, int key_sz, const unsigned char* iv,
                const unsigned char* in, int in_sz, unsigned char* out) {
  // SQLCipher's function reads the cipher's own key length from `key`.
  if (ctx == nullptr || key == nullptr || key_sz != g_cipher_key_bytes ||
      (mode != kSqlcipherEncrypt && mode != kSqlcipherDecrypt)) {
    return g_inner.cipher(inner_of(ctx), mode, key, key_sz, iv, in, in_sz, out);
  }
  if (in_sz < 0) return SQLITE_ERROR;
  PageCryptoContext& c = *ours(ctx);
  EVP_CIPHER_CTX* cipher = keyed_cipher(c, mode, key, iv);
  if (cipher == nullptr) return SQLITE_ERROR;
  int written = 0;
  int tail = 0;
  if (EVP_CipherUpdate(cipher, out, &written, in, in_sz) != 1 ||
      EVP_CipherFinal_ex(cipher, out + written, &tail) != 1 || written + tail != in_sz) {
    forget(c.ciphers, cipher);
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int page_ctx_init(void** ctx) {
  void* inner = nullptr;
  if (int rc = g_inner.ctx_init(&inner); rc != SQLITE_OK) return rc;
  auto* c = new (std::nothrow) PageCryptoContext;
  if (c == nullptr) {
    (void)g_inner.ctx_free(&inner);
    return SQLITE_NOMEM;
  }
  c->inner = inner;
  *ctx = c;
  return SQLITE_OK;
}

int page_ctx_free(void** ctx) {
  if (*ctx == nullptr) return g_inner.ctx_free(ctx);
  PageCryptoContext* c = ours(*ctx);
  for (MacSlot& slot : c->macs) clear(slot);
  for (CipherSlot& slot : c->ciphers) clear(slot);
  void* inner = c->inner;
  delete c;
  *ctx = nullptr;
  return g_inner.ctx_free(&inner);
}

// The rest hands SQLCipher's functions their own context.
const char* forward_provider_name(void* ctx) { return g_inner.get_provider_name(inner_of(ctx)); }
int forward_add_random(void* ctx, const void* buffer, int length) {
  return g_inner.add_random(inner_of(ctx), buffer, length);
}
int forward_random(void* ctx, void* buffer, int length) { return g_inner.random(inner_of(ctx), buffer, length); }
int forward_kdf(void* ctx, int algorithm, const unsigned char* pass, int pass_sz, const unsigned char* salt,
                int salt_sz, int workfactor, int key_sz, unsigned char* key) {
  return g_inner.kdf(inner_of(ctx), algorithm, pass, pass_sz, salt, salt_sz, workfactor, key_sz, key);
}
const char* forward_cipher_name(void* ctx) { return g_inner.get_cipher(inner_of(ctx)); }
int forward_key_size(void* ctx) { return g_inner.get_key_sz(inner_of(ctx)); }
int forward_iv_size(void* ctx) { return g_inner.get_iv_sz(inner_of(ctx)); }
int forward_block_size(void* ctx) { return g_inner.get_block_sz(inner_of(ctx)); }
int forward_hmac_size(void* ctx, int algorithm) { return g_inner.get_hmac_sz(inner_of(ctx), algorithm); }
int forward_fips_status(void* ctx) { return g_inner.fips_status(inner_of(ctx)); }
const char* forward_provider_version(void* ctx) { return g_inner.get_provider_version(inner_of(ctx)); }

void install_once() noexcept {
  // SQLite's heap is chosen before the library initialises.
  install_checked_heap();
  // SQLCipher registers its OpenSSL provider when the library initialises.
  if (sqlite3_initialize() != SQLITE_OK) return;
  sqlcipher_provider* provider = sqlcipher_get_provider();
  if (provider == nullptr || provider->get_provider_name == nullptr ||
      std::string_view(provider->get_provider_name(nullptr)) != "openssl" || provider->hmac == nullptr ||
      provider->cipher == nullptr || provider->ctx_init == nullptr || provider->ctx_free == nullptr) {
    return;
  }
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  // SQLCipher's OpenSSL provider ciphers pages with AES-256-CBC.
  if (hmac == nullptr || cipher == nullptr || provider->get_cipher(nullptr) == nullptr ||
      std::string_view(provider->get_cipher(nullptr)) != "AES-256-CBC" ||
      EVP_CIPHER_get_key_length(cipher) != provider->get_key_sz(nullptr) ||
      EVP_CIPHER_get_key_length(cipher) > kMaxKeyBytes) {
    EVP_MAC_free(hmac);
    EVP_CIPHER_free(cipher);
    return;
  }
  g_hmac = hmac;
  g_cipher = cipher;
  g_cipher_key_bytes = EVP_CIPHER_get_key_length(cipher);
  g_inner = *provider;
  provider->hmac = page_hmac;
  provider->cipher = page_cipher;
  provider->ctx_init = page_ctx_init;
  provider->ctx_free = page_ctx_free;
  provider->get_provider_name = forward_provider_name;
  provider->add_random = forward_add_random;
  provider->random = forward_random;
  provider->kdf = forward_kdf;
  provider->get_cipher = forward_cipher_name;
  provider->get_key_sz = forward_key_size;
  provider->get_iv_sz = forward_iv_size;
  provider->get_block_sz = forward_block_size;
  provider->get_hmac_sz = forward_hmac_size;
  provider->fips_status = forward_fips_status;
  provider->get_provider_version = forward_provider_version;
  g_installed.store(true, std::memory_order_release);
}

}  // namespace

void install_page_crypto() noexcept {
  static std::once_flag once;
  std::call_once(once, install_once);
}

bool page_crypto_installed() noexcept { return g_installed.load(std::memory_order_acquire); }

}  // namespace tovren::sqlite
