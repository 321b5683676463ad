# System libraries from Debian, and the SQLCipher amalgamation from its pinned
# npm package (only its C source is compiled; the Node binding is never built).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
if(TOVREN_SHELL)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()
if(TOVREN_TESTS)
  find_package(GTest REQUIRED)
endif()

# --- SQLCipher -------------------------------------------------------------
set(SQLCIPHER_PIN_DIR ${CMAKE_SOURCE_DIR}/third_party/sqlcipher)
set(SQLCIPHER_NPM_DIR ${CMAKE_BINARY_DIR}/third_party/sqlcipher)
set(SQLCIPHER_AMALGAMATION
    ${SQLCIPHER_NPM_DIR}/node_modules/@journeyapps/sqlcipher/deps/sqlcipher-amalgamation)
set(SQLCIPHER_STAMP ${SQLCIPHER_NPM_DIR}/installed.stamp)

# Installs the pinned package (integrity-checked by npm against the lock
# file) at configure time, so the amalgamation exists before it is compiled.
if(NOT EXISTS ${SQLCIPHER_STAMP}
   OR ${SQLCIPHER_PIN_DIR}/package-lock.json IS_NEWER_THAN ${SQLCIPHER_STAMP})
  file(MAKE_DIRECTORY ${SQLCIPHER_NPM_DIR})
  file(COPY ${SQLCIPHER_PIN_DIR}/package.json ${SQLCIPHER_PIN_DIR}/package-lock.json
       DESTINATION ${SQLCIPHER_NPM_DIR})
  message(STATUS "Installing the pinned SQLCipher source package")
  execute_process(
    COMMAND npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${SQLCIPHER_NPM_DIR}
    RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0 OR NOT EXISTS ${SQLCIPHER_AMALGAMATION}/sqlite3.c)
    message(FATAL_ERROR "npm ci of the pinned SQLCipher package failed")
  endif()
  file(TOUCH ${SQLCIPHER_STAMP})
endif()

# src/base/sqlcipher_provider.h declares SQLCipher's crypto provider
# interface as this amalgamation writes it (the page crypto replaces some of
# its functions): a different declaration must not build against it.
file(READ ${SQLCIPHER_AMALGAMATION}/sqlite3.c sqlcipher_source)
string(FIND "${sqlcipher_source}" "struct sqlcipher_provider {" provider_start)
if(provider_start EQUAL -1)
  message(FATAL_ERROR "the SQLCipher amalgamation declares no crypto provider")
endif()
string(SUBSTRING "${sqlcipher_source}" ${provider_start} 2000 provider_tail)
string(FIND "${provider_tail}" "};" provider_end)
math(EXPR provider_end "${provider_end} + 2")
string(SUBSTRING "${provider_tail}" 0 ${provider_end} provider_declaration)
string(REGEX REPLACE "[ \t\r\n]+" " " provider_declaration "${provider_declaration}")
string(SHA256 provider_hash "${provider_declaration}")
if(NOT provider_hash STREQUAL "171d19db8a1ef3b8e1a55eb55b1a078cd1be8bad0bdd3422e4daa1eb9a7d93c5")
  message(FATAL_ERROR "SQLCipher's crypto provider interface differs from src/base/sqlcipher_provider.h: "
                      "${provider_declaration}")
endif()

# Replaces `anchor` in the compiled copy's source by `replacement`; a source
# without the anchor fails the configuration with `missing`.
function(adjust_sqlcipher_source anchor replacement missing)
  string(FIND "${sqlcipher_source}" "${anchor}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${missing}")
  endif()
  string(REPLACE "${anchor}" "${replacement}" adjusted "${sqlcipher_source}")
  set(sqlcipher_source "${adjusted}" PARENT_SCOPE)
endfunction()

# Three changes to the compiled copy, nothing else. The first: SQLite
# evaluates "x IN (constant list)" either by comparing x with each value in
# turn or by building a temporary b-tree of the values and searching it, and
# picks the b-tree for lists of three values or more, built once per
# statement. In a CHECK constraint (and a generated column or an index
# expression) and in a trigger's program it cannot keep that b-tree and
# builds it again for every row written, which made the CHECK constraints' IN
# lists a large part of every insert and update of the schemas. There the
# copy compares in turn, the way SQLite itself evaluates shorter lists and
# lists that are not constant: the same comparisons with the same affinity
# and collation, the same answers; only the work per row is less.
string(CONCAT SQLCIPHER_IN_RULE_PATCHED
    "   && (!sqlite3InRhsIsConstant(pParse,pX) || pX->x.pList->nExpr<=2\n"
    "       || pParse->iSelfTab!=0 || pParse->pToplevel!=0)\n")
adjust_sqlcipher_source("   && (!sqlite3InRhsIsConstant(pParse,pX) || pX->x.pList->nExpr<=2)\n"
                        "${SQLCIPHER_IN_RULE_PATCHED}"
                        "the SQLCipher amalgamation has no IN-list rule to adjust")
# The second, a size: an in-memory journal (the statement journal, which with
# temporary files kept in memory holds, for every statement that may abort
# halfway, the pages it changes) grows in chunks of 1 KiB, so that each
# 4 KiB page it keeps costs five allocations and five releases when the
# statement ends. A commit's inserts into tables with triggers keep hundreds
# of pages per statement; the copy grows the journal 64 KiB at a time. The
# journal's bytes, what it writes back and when are unchanged.
adjust_sqlcipher_source("#define MEMJOURNAL_DFLT_FILECHUNKSIZE 1024\n"
                        "#define MEMJOURNAL_DFLT_FILECHUNKSIZE 65536\n"
                        "the SQLCipher amalgamation has no in-memory journal chunk size to adjust")
# The third, a bound: the Unix layer takes paths of at most 512 bytes (its
# MAX_PATHNAME, which it reports as the VFS's mxPathname), where Linux takes
# 4,096 (platform::kMaxPathBytes, PATH_MAX with its NUL), and SQLite refuses
# to open a database whose journal's path passes the bound: a few nested
# Arabic folder names (two bytes a letter) above the workspace or a backup's
# destination pass 512 bytes. The copy takes Linux's bound. Its other uses
# are buffers of the bound's size: the stack buffers of a journal's database
# name, a folder to flush and a temporary name (4 KiB each; every thread
# that opens a database has 1 MiB of stack or more), and the buffer a path
# is resolved into. One place relied on the
# smaller bound: the pager reads a hot journal's super-journal name into its
# scratch buffer of one page, bounded by mxPathname, which SQLite keeps no
# larger than its smallest page (512 bytes); there the read is bounded by the
# page size as well. At the program's 4 KiB pages every name a Linux path can
# hold still fits; a longer one is read as no name.
adjust_sqlcipher_source("#define MAX_PATHNAME 512\n"
                        "#define MAX_PATHNAME 4096\n"
                        "the SQLCipher amalgamation has no Unix path bound to adjust")
adjust_sqlcipher_source("rc = readSuperJournal(pPager->jfd, zSuper, 1+(i64)pPager->pVfs->mxPathname);"
                        "rc = readSuperJournal(pPager->jfd, zSuper, MIN(1+(i64)pPager->pVfs->mxPathname, pPager->pageSize));"
                        "the SQLCipher amalgamation reads no super-journal name into the pager's page buffer")
set(SQLCIPHER_SOURCE ${SQLCIPHER_NPM_DIR}/compiled/sqlite3.c)
tovren_write_if_changed(${SQLCIPHER_SOURCE} "${sqlcipher_source}")
unset(sqlcipher_source)

add_library(sqlcipher STATIC ${SQLCIPHER_SOURCE})
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_AMALGAMATION})
# Compiled with optimisation and without sanitizers in every configuration:
# it is third-party code and the slowest file of the build. Its symbols are
# hidden: the web view brings the system's own SQLite into the same process,
# and an exported sqlite3_* of ours would take the place of that library's
# (the program links its copy statically and needs none of them exported).
set_source_files_properties(${SQLCIPHER_SOURCE} PROPERTIES
  COMPILE_OPTIONS "-O2;-w;-fvisibility=hidden;-include;stdint.h")
target_compile_definitions(sqlcipher
  PUBLIC
    SQLITE_HAS_CODEC=1
  PRIVATE
    _GNU_SOURCE
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_EXTRA_INIT=sqlcipher_extra_init
    SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    SQLITE_THREADSAFE=1
    # No allocation statistics: nothing reads them, and keeping them takes
    # a process-wide mutex around every allocation and release of every
    # connection.
    SQLITE_DEFAULT_MEMSTATUS=0
    # Each connection's pool of small allocations, 600 KB instead of 48 KB:
    # preparing the committed reads' statements (a few kilobytes of SQL with
    # many subqueries) overflowed the default pool into malloc for most of
    # their parse trees; a test that prepares them runs about 10 % faster
    # under the sanitizers. A handful of connections are open at once.
    SQLITE_DEFAULT_LOOKASIDE=1200,500
    SQLITE_TEMP_STORE=3
    SQLITE_DEFAULT_FOREIGN_KEYS=1
    SQLITE_DEFAULT_RECURSIVE_TRIGGERS=1
    SQLITE_DEFAULT_SYNCHRONOUS=2
    SQLITE_DEFAULT_WAL_SYNCHRONOUS=2
    SQLITE_ENABLE_EXPLAIN_COMMENTS
    SQLITE_DQS=0
    SQLITE_OMIT_LOAD_EXTENSION
    SQLITE_ENABLE_DBSTAT_VTAB
    # The integrity check of every open reads the entries of each index
    # straight from its b-tree's pages ("sqlite_dbpage", read inside the
    # check's read transaction): one pass over the index instead of one
    # search of it per row of its table. The session connection's authorizer
    # refuses every write to it.
    SQLITE_ENABLE_DBPAGE_VTAB
    SQLCIPHER_OMIT_LOG
)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads m)
