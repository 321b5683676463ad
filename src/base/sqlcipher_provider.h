// SQLCipher's crypto provider interface, as the pinned amalgamation declares
// it (it is not part of sqlite3.h). The configuration step compares the
// declaration in the amalgamation with the one this file was written from
// and refuses to build when they differ. Only the page-crypto code and its
// tests include this.
#pragma once

extern "C" {

struct sqlcipher_provider {
  int (*init)(void);
  void (*shutdown)(void);
  const char* (*get_provider_name)(void* ctx);
  int (*add_random)(void* ctx, const void* buffer, int length);
  int (*random)(void* ctx, void* buffer, int length);
  int (*hmac)(void* ctx, int algorithm, const unsigned char* hmac_key, int key_sz, const unsigned char* in,
              int in_sz, const unsigned char* in2, int in2_sz, unsigned char* out);
  int (*kdf)(void* ctx, int algorithm, const unsigned char* pass, int pass_sz, const unsigned char* salt,
             int salt_sz, int workfactor, int key_sz, unsigned char* key);
  int (*cipher)(void* ctx, int mode, const unsigned char* key, int key_sz, const unsigned char* iv,
                const unsigned char* in, int in_sz, unsigned char* out);
  const char* (*get_cipher)(void* ctx);
  int (*get_key_sz)(void* ctx);
  int (*get_iv_sz)(void* ctx);
  int (*get_block_sz)(void* ctx);
  int (*get_hmac_sz)(void* ctx, int algorithm);
  int (*ctx_init)(void** ctx);
  int (*ctx_free)(void** ctx);
  int (*fips_status)(void* ctx);
  const char* (*get_provider_version)(void* ctx);
  sqlcipher_provider* next;
};

// The provider every new codec context takes.
sqlcipher_provider* sqlcipher_get_provider(void);
// Fills `p` with SQLCipher's OpenSSL functions.
int sqlcipher_openssl_setup(sqlcipher_provider* p);

}  // extern "C"

namespace tovren::sqlite {

// SQLCipher's algorithm numbers and cipher modes.
inline constexpr int kSqlcipherHmacSha1 = 0;
inline constexpr int kSqlcipherHmacSha256 = 1;
inline constexpr int kSqlcipherHmacSha512 = 2;
inline constexpr int kSqlcipherDecrypt = 0;
inline constexpr int kSqlcipherEncrypt = 1;

}  // namespace tovren::sqlite
