// Source identity with retried reads and cancels, and content classification.
#include <gtest/gtest.h>

#include <fstream>

#include "base/hex.h"
#include "infrastructure/source/contact_file_read.h"
#include "infrastructure/source/source_content.h"
#include "infrastructure/source/source_identity.h"
#include "scripted_source.h"
#include "temp_dir.h"

namespace tovren::source {
namespace {

using testing::interrupted;
using testing::ScriptedSource;

// Checks how source bytes are hashed, recognised and read as contact cards while the reads
// underneath are interrupted or fail. ScriptedSource answers its queued errors before touching its
// data and counts its calls, so a test decides how many failures occur and sees whether the source
// was used. The tests move from hash_source to classify_source_content and then to
// read_contact_cards, which reports the classifier's reasons in its own error. Position matters
// along the way: hashing and a successful classification leave the source at offset 0 for the next
// reader.
TEST(SourceIdentity, EmptyAndRealFile) {
  ScriptedSource empty("");
  auto id = hash_source(empty, {});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->byte_size, 0u);
  // The SHA-256 of no bytes at all: an empty source is hashed, not refused.
  EXPECT_EQ(hex_lower(id->sha256), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  tovren::testing::TempDir dir;
  const std::string content(200'000, 'q');
  // The temporary stream closes at the end of this statement, so the content is on file before it
  // is opened below.
  std::ofstream(dir / "a.vcf", std::ios::binary) << content;
  auto file = open_source_file(dir / "a.vcf");
  ASSERT_TRUE(file.has_value());
  id = hash_source(**file, {});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->byte_size, content.size());
  EXPECT_EQ(id->sha256, sha256(content));
  // The next reader starts at offset 0.
  std::array<std::uint8_t, 1> first{};
  ASSERT_EQ((*file)->read(first).value(), 1u);
  EXPECT_EQ(first[0], 'q');
  EXPECT_FALSE(open_source_file(dir.path()).has_value());  // a folder is no source
}

TEST(SourceIdentity, BoundedRetries) {
  ScriptedSource five("abc");
  // Five interruptions in a row are absorbed, while six, as in the blocks below, are too many.
  // Each takes one queued error and moves nothing, so the size is still 3.
  for (int i = 0; i < 5; ++i) five.errors.push_back(interrupted());
  auto id = hash_source(five, {});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->byte_size, 3u);
  EXPECT_EQ(five.position(), 0u);

  ScriptedSource six("abc");
  RetryingFile view(six);
  for (int i = 0; i < 6; ++i) six.errors.push_back(interrupted());
  std::array<std::uint8_t, 8> buf{};
  EXPECT_FALSE(view.read_source(buf).has_value());
  EXPECT_TRUE(view.failed());
  EXPECT_TRUE(view.exhausted());
  const int calls = six.reads + six.seeks;
  // The first attempt and five retries. A seventh call would have found the queue empty and
  // succeeded.
  EXPECT_EQ(calls, 6);
  EXPECT_FALSE(view.rewind_source().has_value());
  EXPECT_FALSE(view.read_source(buf).has_value());
  EXPECT_EQ(six.reads + six.seeks, calls);  // later calls fail without touching the file

  ScriptedSource hash_six("abc");
  for (int i = 0; i < 6; ++i) hash_six.errors.push_back(interrupted());
  EXPECT_EQ(hash_source(hash_six, {}).error(), HashFailure::SourceUnreadable);

  ScriptedSource seek_six("abc");
  // Seeks have their own queue, so this shows that the bound also holds for rewinding.
  for (int i = 0; i < 6; ++i) seek_six.seek_errors.push_back(interrupted());
  EXPECT_EQ(hash_source(seek_six, {}).error(), HashFailure::SourceUnreadable);
  ScriptedSource broken("abc");
  // One such error is final. Had the seek been repeated, it would have found the queue empty and
  // the hash would have succeeded.
  broken.seek_errors = {SourceIoError{}};
  EXPECT_EQ(hash_source(broken, {}).error(), HashFailure::SourceUnreadable);  // the failed rewind
  ScriptedSource pipe("abc");
  pipe.errors = {interrupted(), SourceIoError{SourceIoError::Kind::BrokenPipe, 32}};
  // The interruption is retried, then the broken pipe ends the data. The size is 0 although "abc"
  // was there, because no read had delivered a byte yet.
  auto piped = hash_source(pipe, {});
  ASSERT_TRUE(piped.has_value());  // a broken pipe is the end of the data
  EXPECT_EQ(piped->byte_size, 0u);
}

TEST(SourceIdentity, CancelBeforeAnyRead) {
  ScriptedSource src("abc");
  // Cancelling is asked about before the first read, not only between reads.
  EXPECT_EQ(hash_source(src, [] { return true; }).error(), HashFailure::Cancelled);
  EXPECT_EQ(src.reads, 0);
}

TEST(SourceContent, Classification) {
  using K = SourceKind;
  const std::string zip("PK\x03\x04rest", 8);
  const std::string cfb("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // Without a kind the case expects a refusal with the given reason; with one, reason is not
  // looked at. Acceptance needs the requested kind, the name's ending in either case, and the
  // leading bytes to agree. Blank lines, even with spaces or tabs, may come before BEGIN:VCARD,
  // but an indent on its own line may not, and a lone CR does not end that line.
  struct Case {
    std::string bytes;
    std::string_view name;
    K requested;
    std::optional<K> kind;
    std::string_view reason;
  } cases[] = {
      {zip, "s.xlsx", K::Workbook, K::Workbook, ""},
      {zip, "S.XLSX", K::Workbook, K::Workbook, ""},
      {zip, "s.xlsx", K::ContactFile, std::nullopt, "kind_mismatch"},
      {zip, "s.zip", K::Workbook, std::nullopt, "kind_mismatch"},
      {"PK\x05\x06", "s.xlsx", K::Workbook, std::nullopt, "unrecognized_content"},
      {"PK", "s.xlsx", K::Workbook, std::nullopt, "unrecognized_content"},
      {cfb, "s.xlsx", K::Workbook, std::nullopt, "unsupported_content"},
      {cfb, "s.vcf", K::ContactFile, std::nullopt, "unsupported_content"},
      {"BEGIN:VCARD\r\nVERSION:2.1\r\n", "c.vcf", K::ContactFile, K::ContactFile, ""},
      {"\n \t\r\n\nbegin:vcard\r\n", "c.VCF", K::ContactFile, K::ContactFile, ""},
      {"BEGIN:VCARD", "c.vcf", K::ContactFile, K::ContactFile, ""},
      {"BEGIN:VCARDX\n", "c.vcf", K::ContactFile, std::nullopt, "unrecognized_content"},
      {"BEGIN:VCARD\rX", "c.vcf", K::ContactFile, std::nullopt, "unrecognized_content"},
      {" BEGIN:VCARD\n", "c.vcf", K::ContactFile, std::nullopt, "unrecognized_content"},
      {"\tBEGIN:VCARD\n", "c.vcf", K::ContactFile, std::nullopt, "unrecognized_content"},
      {"\xEF\xBB\xBF" "BEGIN:VCARD\n", "c.vcf", K::ContactFile, std::nullopt, "unrecognized_content"},
      {"BEGIN:VCARD\n", "c.vcf", K::Workbook, std::nullopt, "kind_mismatch"},
      {"BEGIN:VCARD\n", "contacts", K::ContactFile, std::nullopt, "kind_mismatch"},
      {"BEGIN:VCARD\n", "contacts.", K::ContactFile, std::nullopt, "kind_mismatch"},
      {"", "c.vcf", K::ContactFile, std::nullopt, "unrecognized_content"},
      {"\n\n", "c.vcf", K::ContactFile, std::nullopt, "unrecognized_content"},
      // 1 MiB of blank lines: the sniff stops at its limit.
      {std::string(1'048'576, '\n').append("BEGIN:VCARD\n"), "c.vcf", K::ContactFile, std::nullopt,
       "unrecognized_content"},
      {std::string(1'048'565, '\n').append("BEGIN:VCARD"), "c.vcf", K::ContactFile, std::nullopt,
       "unrecognized_content"},
      {std::string(1'048'564, '\n').append("BEGIN:VCARD"), "c.vcf", K::ContactFile, K::ContactFile, ""},
  };
  // The last three cases fix the limit. BEGIN:VCARD has 11 characters, so after 1,048,565 newlines
  // it ends at byte 1,048,576 and is refused; with one newline less it ends at 1,048,575 and is
  // accepted.
  for (const Case& k : cases) {
    ScriptedSource src(k.bytes);
    auto r = classify_source_content(src, k.name, k.requested);
    if (k.kind) {
      // Only 16 bytes are printed because some cases are about 1 MiB long.
      ASSERT_TRUE(r.has_value()) << k.name << " " << k.bytes.substr(0, 16);
      EXPECT_EQ(*r, *k.kind);
      EXPECT_EQ(src.position(), 0u);
    } else {
      ASSERT_FALSE(r.has_value()) << k.name << " " << k.bytes.substr(0, 16);
      EXPECT_EQ(r.error(), (SourceRefusal{SourceRefusal::Class::Refused, k.reason}))
          << k.name << " " << k.bytes.substr(0, 16);
    }
  }
}

TEST(SourceContent, InputFailures) {
  ScriptedSource plain("BEGIN:VCARD\n");
  // Twenty interruptions do not stop the classifier on a bare source, so the bound belongs to
  // RetryingFile, which wraps the same script in the next block.
  for (int i = 0; i < 20; ++i) plain.errors.push_back(interrupted());
  EXPECT_TRUE(classify_source_content(plain, "c.vcf", SourceKind::ContactFile).has_value());

  ScriptedSource bounded("BEGIN:VCARD\n");
  for (int i = 0; i < 20; ++i) bounded.errors.push_back(interrupted());
  RetryingFile view(bounded);
  EXPECT_EQ(classify_source_content(view, "c.vcf", SourceKind::ContactFile).error(),
            (SourceRefusal{SourceRefusal::Class::Unreadable, "unreadable"}));

  ScriptedSource failing("BEGIN:VCARD\n");
  // No read fails here. The seek error alone makes the source unreadable, though its content would
  // match.
  failing.seek_errors = {SourceIoError{}};
  EXPECT_EQ(classify_source_content(failing, "c.vcf", SourceKind::ContactFile).error().reason,
            "unreadable");
}

// Gives one fixed answer for any number, so the card tests do not depend on phone rules.
class NoPhones final : public vcf::PhoneEvaluator {
 public:
  vcf::PhoneEvaluation evaluate(std::string_view) const override { return {1, 3, std::nullopt}; }
};

// Accepts each card and keeps only the count; it never reports a failure or an open transaction,
// so nothing in the sink can end a read early.
class CountingSink final : public vcf::CardSink {
 public:
  // The count rises before the comparison, so the first card already gives 1 > 0.
  bool write_card(const vcf::StagedCard&) override { return ++cards > 0; }
  bool failed() const override { return false; }
  bool transaction_open() const override { return false; }
  bool commit_open_batch() override { return true; }
  void mark_failed() override {}
  int cards = 0;
};

TEST(ContactFileRead, ContentCheckThenCards) {
  NoPhones phones;
  {
    ScriptedSource src(std::string("PK\x03\x04", 4));
    CountingSink sink;
    auto r = read_contact_cards(src, "c.vcf", sink, phones, {});
    ASSERT_FALSE(r.has_value());
    // A refused kind and an unreadable source carry different codes, UnsupportedFile here and
    // MalformedFile in the next block, and the classifier's reason goes with each.
    EXPECT_EQ(r.error().failure_byte, static_cast<std::uint8_t>(FindingCode::UnsupportedFile));
    EXPECT_EQ(r.error().error->reason, "kind_mismatch");
    // The refusal concerns the whole file, so it points to no place inside it.
    EXPECT_EQ(r.error().error->location, vcf::VcfLocation::none());
  }
  {
    ScriptedSource src("BEGIN:VCARD\n");
    src.errors = {SourceIoError{}};
    CountingSink sink;
    auto r = read_contact_cards(src, "c.vcf", sink, phones, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().failure_byte, static_cast<std::uint8_t>(FindingCode::MalformedFile));
    EXPECT_EQ(r.error().error->reason, "unreadable");
  }
  {
    ScriptedSource src("BEGIN:VCARD\nVERSION:2.1\nEND:VCARD\nBEGIN:VCARD\nVERSION:2.1\nEND:VCARD\n");
    CountingSink sink;
    auto r = read_contact_cards(src, "c.vcf", sink, phones, {});
    ASSERT_TRUE(r.has_value());
    // Cards are counted on both sides, so a card reported but never handed to the sink would show.
    EXPECT_EQ(r->cards_written, 2u);
    EXPECT_EQ(sink.cards, 2);
  }
}

}  // namespace
}  // namespace tovren::source
