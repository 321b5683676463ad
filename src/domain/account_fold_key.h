// The fold key of an account text (statement column D): two account texts
// that differ only in Latin letter case or in leading and trailing white space
// have the same key. Pure; any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace tovren::domain {

// The text without its leading and trailing White_Space characters (inner
// white space stays; an all-blank text gives the empty text), every remaining
// character replaced by its image in the embedded Latin simple case-folding
// table when it has one. Nothing else changes: no normalisation form, no
// folding outside the Latin script; bytes that are not well-formed UTF-8 are
// kept as they are.
std::string account_fold_key(std::string_view text);

}  // namespace tovren::domain
