// The exact bytes of the two embedded Unicode 16.0.0 tables. Their
// definitions are generated (tools/unicode) and committed; the texts are
// static and live for the whole process.
#pragma once

#include <string_view>

namespace tovren::domain {

// The general-category projection: 14,336 bytes, CR LF line endings, six
// comment lines and 771 data lines "SSSSSS..EEEEEE;Class".
std::string_view unicode_category_table_text();

// The Latin simple case-folding projection: 7,961 bytes, CR LF line endings,
// six comment lines and 503 data lines "SSSSSS;TTTTTT".
std::string_view latin_fold_table_text();

}  // namespace tovren::domain
