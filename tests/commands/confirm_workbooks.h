// Statement workbooks for the confirm tests, built apart from the workspace
// fixture (whose helpers share names with the archive writer's).
#pragma once

#include <cstdint>
#include <string>

namespace tovren::commands::test {

// A statement of `rows` clean records (numbers 3000001, ...) on the account
// "ACC-1"; with `repeat`, one exact repeat of the first record follows.
std::string statement_workbook(std::uint32_t rows, bool repeat);

}  // namespace tovren::commands::test
