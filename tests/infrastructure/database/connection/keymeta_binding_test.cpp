// The binding of a key-metadata file to the anchor state of the session.
#include <gtest/gtest.h>

#include "infrastructure/durability/workspace_connection.h"

namespace tovren::durability {
namespace {

TEST(KeymetaBinding, GenerationsAndDigests) {
  KeyMeta current;
  current.keymeta_generation = 4;
  current.workspace_id.fill(1);
  KeyMeta next = current;
  next.keymeta_generation = 5;
  next.cipher_salt.fill(2);

  AnchorState state;
  state.keymeta_generation = 4;
  state.keymeta_digest = encode_keymeta(current);
  EXPECT_TRUE(check_keymeta_binding(current, state).has_value());

  KeyMeta behind = current;
  behind.keymeta_generation = 3;
  EXPECT_EQ(check_keymeta_binding(behind, state).error(), R5Error::WorkspaceRollbackDetected);
  EXPECT_EQ(check_keymeta_binding(next, state).error(), R5Error::AnchorStale);

  // The announced next image passes, but only with its own digest.
  state.next_keymeta_generation = 5;
  state.next_keymeta_digest = encode_keymeta(next);
  EXPECT_TRUE(check_keymeta_binding(next, state).has_value());
  KeyMeta forged_next = next;
  forged_next.dek_generation = 9;
  EXPECT_EQ(check_keymeta_binding(forged_next, state).error(), R5Error::KeymetaMismatch);

  // Same generation, other image.
  KeyMeta altered = current;
  altered.cipher_salt.fill(7);
  EXPECT_EQ(check_keymeta_binding(altered, state).error(), R5Error::KeymetaMismatch);
}

}  // namespace
}  // namespace tovren::durability
