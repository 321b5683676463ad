// Statement workbooks and contact files for the confirm tests, built apart
// from the workspace fixture (whose helpers share names with the archive
// writer's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tovren::commands::test {

// A statement of `rows` clean records (numbers 3000001, ...) on the account
// "ACC-1"; with `repeat`, one exact repeat of the first record follows.
std::string statement_workbook(std::uint32_t rows, bool repeat);

// A vCard 2.1 file of `cards` cards "Person 1000000", ... each with the
// mobile number "0591000000", ... of its own.
std::string contact_cards_file(std::uint32_t cards);

// Writes `bytes` to a new file at `path` and answers the path.
std::filesystem::path write_input_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tovren::commands::test
