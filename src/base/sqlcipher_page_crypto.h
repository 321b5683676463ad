// The page cipher and page MAC of SQLCipher, done with cipher and MAC
// contexts kept per database instead of made anew for every page.
//
// SQLCipher's OpenSSL provider builds, for each page it reads or writes, a
// fresh HMAC context (fetching the HMAC and SHA-512 implementations from
// OpenSSL's global store, under its lock) and a fresh AES-256-CBC context
// (an implicit fetch of the cipher and a new key schedule). The functions
// here take SQLCipher's provider, as SQLCipher lets an application adjust
// its registered provider, and replace only its per-page cipher and MAC with
// ones that keep, per codec context, a keyed HMAC and keyed cipher contexts
// and only reset them for the next page. Same algorithms, same library, same
// bytes on disk: a database written either way reads the other way.
//
// The contexts hold the page keys (as OpenSSL's key schedules and a copy to
// recognise them) until the database is closed, when they are wiped.
#pragma once

namespace tovren::sqlite {

// Installs the per-database contexts in SQLCipher's provider, once per
// process. Must run before the first database is opened; a database opened
// before it still works (its pages take the one-off path). Thread-safe. When
// OpenSSL cannot give the cipher or the MAC, SQLCipher's provider is left
// untouched.
void install_page_crypto() noexcept;

// True once the per-database contexts are in use.
bool page_crypto_installed() noexcept;

}  // namespace tovren::sqlite
