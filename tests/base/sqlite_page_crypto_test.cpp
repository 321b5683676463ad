// The page cipher and MAC with kept contexts: the same bytes as SQLCipher's
// own OpenSSL functions for every key, mode and algorithm in any order, and
// databases that read the same whichever of the two wrote them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/sqlcipher_page_crypto.h"
#include "base/sqlcipher_provider.h"
#include "base/sqlite_connection.h"
#include "base/sqlite_query.h"
#include "temp_dir.h"

namespace tovren::sqlite {
namespace {

using Bytes = std::vector<unsigned char>;

// Equal size and seed give equal bytes, so a failure can be repeated. Each byte is the top eight
// bits of a linear congruential state modulo 2^32, whose low bits would repeat after short
// periods.
Bytes test_bytes(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (unsigned char& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}

// Returns a copy of the struct, so the caller's function pointers stay the same when
// SqlcipherOwnFunctions later overwrites the registered one. The installation has to come before
// the copy.
sqlcipher_provider installed_provider() {
  install_page_crypto();
  EXPECT_TRUE(page_crypto_installed());
  sqlcipher_provider* provider = sqlcipher_get_provider();
  EXPECT_NE(provider, nullptr);
  return *provider;
}

sqlcipher_provider sqlcipher_functions() {
  sqlcipher_provider original{};
  sqlcipher_openssl_setup(&original);
  return original;
}

// One ctx serves all steps of our functions, so a context wrongly reused from an earlier key, mode
// or algorithm shows as differing bytes. The function pointers must differ first, or the test
// would compare SQLCipher with itself.
TEST(PageCrypto, GivesSqlcipherBytesForEveryKeyModeAndAlgorithmInAnyOrder) {
  const sqlcipher_provider ours = installed_provider();
  const sqlcipher_provider theirs = sqlcipher_functions();
  ASSERT_NE(ours.cipher, theirs.cipher);
  ASSERT_NE(ours.hmac, theirs.hmac);
  void* ctx = nullptr;
  ASSERT_EQ(ours.ctx_init(&ctx), SQLITE_OK);
  ASSERT_NE(ctx, nullptr);

  const std::array<Bytes, 3> keys = {test_bytes(32, 1), test_bytes(32, 2), test_bytes(32, 3)};
  // Keys and modes alternate, repeat and outnumber the kept slots.
  struct Step {
    int key;
    int mode;
    int algorithm;
    std::size_t size;
    bool second_input;
  };
  // Row 2 repeats row 1, row 3 changes only the mode, and row 11 changes only the algorithm of row
  // 10. The sizes are multiples of 16 because the output has exactly the input's length, with no
  // room for padding.
  const Step steps[] = {
      {0, kSqlcipherDecrypt, kSqlcipherHmacSha512, 4016, true},
      {0, kSqlcipherDecrypt, kSqlcipherHmacSha512, 4016, true},
      {0, kSqlcipherEncrypt, kSqlcipherHmacSha512, 4016, true},
      {1, kSqlcipherDecrypt, kSqlcipherHmacSha512, 4016, true},
      {0, kSqlcipherDecrypt, kSqlcipherHmacSha512, 1008, false},
      {2, kSqlcipherEncrypt, kSqlcipherHmacSha256, 16, true},
      {1, kSqlcipherEncrypt, kSqlcipherHmacSha1, 4016, false},
      {0, kSqlcipherEncrypt, kSqlcipherHmacSha512, 4016, true},
      {2, kSqlcipherDecrypt, kSqlcipherHmacSha512, 4016, true},
      {0, kSqlcipherDecrypt, kSqlcipherHmacSha1, 4016, true},
      {0, kSqlcipherDecrypt, kSqlcipherHmacSha512, 4016, true},
  };
  // Incremented before each use: the first step takes seeds 101, 102 and 103, and no two steps
  // share one.
  unsigned seed = 100;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "key " << step.key << " mode " << step.mode << " algorithm "
                                    << step.algorithm << " size " << step.size);
    const Bytes& key = keys[static_cast<std::size_t>(step.key)];
    const Bytes iv = test_bytes(16, ++seed);
    const Bytes in = test_bytes(step.size, ++seed);
    const Bytes page_number = test_bytes(4, ++seed);

    Bytes mine(step.size), expected(step.size);
    ASSERT_EQ(ours.cipher(ctx, step.mode, key.data(), 32, iv.data(), in.data(), static_cast<int>(in.size()),
                          mine.data()),
              SQLITE_OK);
    ASSERT_EQ(theirs.cipher(nullptr, step.mode, key.data(), 32, iv.data(), in.data(),
                            static_cast<int>(in.size()), expected.data()),
              SQLITE_OK);
    EXPECT_EQ(mine, expected);
    // The other direction gives the input back.
    Bytes back(step.size);
    // 1 - mode swaps the directions only while the two mode constants are 0 and 1. The call goes
    // through ctx too, so each step uses its key in both modes.
    ASSERT_EQ(ours.cipher(ctx, 1 - step.mode, key.data(), 32, iv.data(), mine.data(),
                          static_cast<int>(mine.size()), back.data()),
              SQLITE_OK);
    EXPECT_EQ(back, in);

    const unsigned char* in2 = step.second_input ? page_number.data() : nullptr;
    const int in2_size = step.second_input ? 4 : 0;
    // 64 bytes hold the longest digest, SHA-512's; SHA-256 fills 32 and SHA-1 fills 20. Both
    // buffers start as zeros and are compared whole, so the bytes after a shorter digest must
    // agree too.
    Bytes mac(64, 0), expected_mac(64, 0);
    ASSERT_EQ(ours.hmac(ctx, step.algorithm, key.data(), 32, in.data(), static_cast<int>(in.size()), in2, in2_size,
                        mac.data()),
              SQLITE_OK);
    ASSERT_EQ(theirs.hmac(nullptr, step.algorithm, key.data(), 32, in.data(), static_cast<int>(in.size()), in2,
                          in2_size, expected_mac.data()),
              SQLITE_OK);
    EXPECT_EQ(mac, expected_mac);
  }
  // What SQLCipher's functions refuse, these refuse too.
  Bytes out(64);
  EXPECT_EQ(ours.hmac(ctx, 7, keys[0].data(), 32, out.data(), 16, nullptr, 0, out.data()), SQLITE_ERROR);
  EXPECT_EQ(ours.hmac(ctx, kSqlcipherHmacSha512, keys[0].data(), 32, nullptr, 16, nullptr, 0, out.data()),
            SQLITE_ERROR);
  // A context made before the installation takes SQLCipher's own path.
  const Bytes iv = test_bytes(16, 7);
  const Bytes in = test_bytes(64, 8);
  Bytes mine(64), expected(64);
  ASSERT_EQ(ours.cipher(nullptr, kSqlcipherEncrypt, keys[1].data(), 32, iv.data(), in.data(), 64, mine.data()),
            SQLITE_OK);
  ASSERT_EQ(theirs.cipher(nullptr, kSqlcipherEncrypt, keys[1].data(), 32, iv.data(), in.data(), 64, expected.data()),
            SQLITE_OK);
  EXPECT_EQ(mine, expected);
  EXPECT_EQ(ours.ctx_free(&ctx), SQLITE_OK);
  EXPECT_EQ(ctx, nullptr);
}

// Replaces the provider's functions with SQLCipher's own for one scope.
class SqlcipherOwnFunctions {
 public:
  // provider_ is declared before saved_ and so initialized first, which the copy made through it
  // needs.
  SqlcipherOwnFunctions() : provider_(sqlcipher_get_provider()), saved_(*provider_) {
    sqlcipher_provider original = sqlcipher_functions();
    // The freshly set up struct is not linked to anything; without this line the providers after
    // the registered one would drop off the list.
    original.next = provider_->next;
    *provider_ = original;
  }
  ~SqlcipherOwnFunctions() { *provider_ = saved_; }
  SqlcipherOwnFunctions(const SqlcipherOwnFunctions&) = delete;
  SqlcipherOwnFunctions& operator=(const SqlcipherOwnFunctions&) = delete;

 private:
  sqlcipher_provider* provider_;
  sqlcipher_provider saved_;
};

// The key is applied before any statement runs, because SQLCipher needs it before the first page
// is read.
Connection open_or_create(const std::filesystem::path& path, const std::array<std::uint8_t, 32>& key) {
  auto connection = Connection::open(path, OpenOptions{.access = OpenAccess::ReadWriteCreate});
  EXPECT_TRUE(connection) << connection.error().message;
  EXPECT_TRUE(connection.value().apply_key(key));
  return std::move(connection).value();
}

// cipher_integrity_check returns a row for each problem it finds in the pages' MACs, so an empty
// result is the good one. The ASSERT leaves only this helper, not the calling test.
void expect_sound_rows(Connection& db, std::int64_t rows) {
  EXPECT_EQ(query_int64(db, "SELECT count(*) FROM t").value(), rows);
  EXPECT_EQ(query_text(db, "PRAGMA quick_check").value(), "ok");
  auto failed = query_rows(db, "PRAGMA cipher_integrity_check");
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_TRUE(failed->empty());
}

TEST(PageCrypto, DatabasesReadTheSameWhicheverFunctionsWroteThem) {
  (void)installed_provider();
  testing::TempDir dir;
  const auto path = dir / "both.db";
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(31 * i + 5);
  // Each run adds 300 rows without giving an id, so SQLite continues from the largest: 1 to 300
  // first, then 301 to 600.
  const char* insert =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 300)"
      " INSERT INTO t(v) SELECT randomblob(200) FROM n;";
  {
    Connection db = open_or_create(path, key);
    ASSERT_TRUE(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB); CREATE INDEX t_v ON t(v);"));
    ASSERT_TRUE(db.exec(insert));
  }
  {
    // Declared before db and so destroyed after it: the connection ends while the functions it was
    // opened with are still in place.
    SqlcipherOwnFunctions own;
    Connection db = open_or_create(path, key);
    expect_sound_rows(db, 300);
    ASSERT_TRUE(db.exec(insert));
    // Of the ids 1 to 600, 200 are multiples of 3, which leaves the 400 rows expected below.
    ASSERT_TRUE(db.exec("DELETE FROM t WHERE id % 3 = 0;"));
  }
  Connection db = open_or_create(path, key);
  expect_sound_rows(db, 400);
  // Re-keyed here, read with SQLCipher's functions there.
  std::array<std::uint8_t, 32> other = key;
  other[0] ^= 0x5a;
  // SQLCipher takes 64 hex digits inside x'' as the raw 32-byte key, without deriving it from a
  // passphrase. The high half of a byte comes first: the changed first byte, 0x05 ^ 0x5a = 0x5f,
  // becomes "5f".
  std::string rekey = "PRAGMA rekey = \"x'";
  for (std::uint8_t b : other) {
    static constexpr char kHex[] = "0123456789abcdef";
    rekey += kHex[b >> 4];
    rekey += kHex[b & 15];
  }
  rekey += "'\";";
  ASSERT_TRUE(db.exec_secret(std::span<const char>(rekey.data(), rekey.size())));
  expect_sound_rows(db, 400);
  // This db would otherwise live to the end of the test, so it is closed by hand before the
  // functions are swapped.
  db.close();
  SqlcipherOwnFunctions own;
  Connection again = open_or_create(path, other);
  expect_sound_rows(again, 400);
}

}  // namespace
}  // namespace tovren::sqlite
