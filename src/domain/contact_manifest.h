// The domain label of a contact-change batch's manifest digest: the SHA-256
// that binds a batch of contact changes (a user's change of contacts, or the
// restoration of removed contacts by a contact import) to everything it was
// planned from. Every writer and every checker of such a digest starts the
// stream with this label, framed by its length as a 4-byte big-endian
// integer, so the bytes must never change.
#pragma once

#include <string_view>

namespace tovren::domain {

inline constexpr std::string_view kContactManifestLabel = "tovren.contact.manifest.v1";
static_assert(kContactManifestLabel.size() == 26);

}  // namespace tovren::domain
