// The card loop: card boundaries, versions, classifications, names, phone
// entries, limits, the sink's failures and cancels, and the content hash.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <string>

#include "vcf_test_support.h"

namespace tovren::vcf {
namespace {

using testing::RecordingSink;
using testing::read_text;

// Feeds small vCard texts to read_text and checks both its outcome and what the RecordingSink was
// given. card wraps a body in the BEGIN, VERSION and END lines, so an empty card is three lines
// long, and the expected line numbers below count on that. The reader hands over cards one at a
// time and commits them in batches. A failure ends the read with a failure byte, and parse errors
// and exceeded limits also carry an error with a location.
std::string card(std::string_view body) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\n" + std::string(body) + "END:VCARD\r\n";
}

// For a parse failure the failure byte is the finding code itself, while the sink and cancel cases
// use kRead values. The ASSERTs come first because the error must not be touched when the read
// succeeded or carries none.
void expect_parse_failure(const ReadContactsOutcome& outcome, FindingCode code,
                          std::string_view reason, VcfLocation location) {
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().failure_byte, static_cast<std::uint8_t>(code));
  ASSERT_TRUE(outcome.error().error);
  EXPECT_EQ(outcome.error().error->reason, reason);
  EXPECT_EQ(outcome.error().error->location, location);
}

TEST(VcfCards, OneCardWithPhone) {
  RecordingSink sink;
  auto outcome = read_text(card("FN:Ann\r\nTEL;CELL:0521234567\r\n"), sink);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->cards_written, 1u);
  ASSERT_EQ(sink.cards.size(), 1u);
  const auto& c = sink.cards[0];
  EXPECT_EQ(c.ordinal, 1u);
  // The line of a card is that of its BEGIN line.
  EXPECT_EQ(c.line, 1u);
  EXPECT_EQ(c.classification, CardClassification::New);
  EXPECT_EQ(c.display_name, "Ann");
  EXPECT_EQ(c.search_name, "Ann");
  // VERSION counts as a property beside FN and TEL, which is why the TEL has id 3 and its phone
  // entry points to property 3.
  ASSERT_EQ(c.properties.size(), 3u);
  EXPECT_EQ(c.properties[2].id, 3);
  ASSERT_EQ(c.phones.size(), 1u);
  EXPECT_EQ(c.phones[0].source_order, 1u);
  EXPECT_EQ(c.phones[0].property_ordinal, 3u);
  // The raw parameters start after the semicolon that follows the property name.
  EXPECT_EQ(c.phones[0].parameters_raw, "CELL");
  EXPECT_EQ(c.phones[0].key, "0521234567");
  // A single card leaves a batch open, so the read ends with one closing commit.
  EXPECT_EQ(sink.final_commits, 1);
}

TEST(VcfCards, PhoneExportWithQuotedPrintableArabic) {
  // As phones export vCard 2.1: CHARSET and QUOTED-PRINTABLE with a soft
  // line break inside an Arabic name, and a group prefix on the TEL.
  const std::string text =
      "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=B9=D9=84=D9=8A;=D8=A3=D8=AD=D9=85=\r\n"
      "=D8=AF;;;\r\n"
      "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=A3=D8=AD=D9=85=D8=AF =D8=B9=\r\n"
      "=D9=84=D9=8A\r\n"
      "item1.TEL;CELL;PREF:+972521234567\r\n"
      "TEL;HOME:0521234567\r\n"
      "PHOTO;ENCODING=BASE64:\r\n"
      " AAAA\r\n"
      "\r\n"
      "END:VCARD\r\n"
      "BEGIN:VCARD\n"
      "VERSION:2.1\n"
      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=B3=D8=A7=D8=B1=D8=A9;;;;\n"
      "END:VCARD\n";
  // The first card ends its lines with CR LF and the second with LF alone, so both must work
  // within one file.
  RecordingSink sink;
  auto outcome = read_text(text, sink);
  ASSERT_TRUE(outcome.has_value()) << static_cast<int>(outcome.error().failure_byte);
  // The N and the FN of the first card each have one soft break. The indented line under PHOTO is
  // a fold, and the blank line after it is counted as neither.
  EXPECT_EQ(outcome->qp_soft_breaks, 2u);
  EXPECT_EQ(outcome->folded_lines, 1u);
  ASSERT_EQ(sink.cards.size(), 2u);
  const auto& a = sink.cards[0];
  EXPECT_EQ(a.classification, CardClassification::New);
  EXPECT_EQ(a.display_name, "أحمد علي");
  // VERSION, N, FN, two TEL and PHOTO: joined lines count once, under the property they continue.
  ASSERT_EQ(a.properties.size(), 6u);
  // The parts of N keep their order in the file, family name first, and the empty parts at the end
  // are kept, so there are five.
  EXPECT_EQ(a.properties[1].n_components,
            (std::vector<std::string>{"علي", "أحمد", "", "", ""}));
  ASSERT_EQ(a.phones.size(), 2u);
  EXPECT_EQ(a.phones[0].raw_value, "+972521234567");
  EXPECT_EQ(a.phones[0].state, 1);
  EXPECT_EQ(a.phones[1].source_order, 2u);
  EXPECT_EQ(a.phones[1].state, 0);
  const auto& b = sink.cards[1];
  EXPECT_EQ(b.line, 13u);
  EXPECT_EQ(b.display_name, "سارة");  // from N, no FN
  EXPECT_EQ(b.properties[0].id, 7);   // property ids run over the file
}

TEST(VcfCards, CardBoundaries) {
  RecordingSink sink;
  // A line of blanks right after another line is a fold of it; at the start
  // of the file it is a blank logical line.
  auto ok = read_text(" \t\r\nbegin:vcard\r\n\r\nversion:2.1\r\n\r\nEnd:VCard\r\n\r\n", sink);
  ASSERT_TRUE(ok.has_value());
  // BEGIN, VERSION and END are recognised in lower and mixed case, and the blank lines between
  // them add no card and no error.
  EXPECT_EQ(sink.cards.size(), 1u);

  // Stray text and a nested BEGIN are located by their own line, an unfinished card or a wrong
  // version by the card's number and its BEGIN line. After one empty card the next line is 4, and
  // with a blank line between them the second card starts at 5. A trailing blank is enough to
  // spoil BEGIN or the version, and a byte order mark is not skipped. A second VERSION line in a
  // card is checked like the first.
  struct Case {
    std::string text;
    FindingCode code;
    std::string_view reason;
    VcfLocation location;
  } cases[] = {
      {card("") + "BEGIN:VCARD \r\n", FindingCode::MalformedFile, "text_outside_card",
       VcfLocation::at_line(4)},
      {card("") + "junk\r\n" + card(""), FindingCode::MalformedFile, "text_outside_card",
       VcfLocation::at_line(4)},
      {"\xEF\xBB\xBF" + card(""), FindingCode::MalformedFile, "text_outside_card",
       VcfLocation::at_line(1)},
      {"BEGIN:VCARD\r\nVERSION:2.1\r\nBEGIN:VCARD\r\n", FindingCode::MalformedFile,
       "nested_card", VcfLocation::at_line(3)},
      {card("") + "\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:x\r\n", FindingCode::MalformedFile,
       "unterminated_card", VcfLocation::at_card(2, 5)},
      {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n", FindingCode::UnsupportedFile,
       "unsupported_version", VcfLocation::at_card(1, 1)},
      {"BEGIN:VCARD\nVERSION:4.0\nFN:Ann\nEND:VCARD\n", FindingCode::UnsupportedFile,
       "unsupported_version", VcfLocation::at_card(1, 1)},
      {card("VERSION:2.1 \r\n"), FindingCode::UnsupportedFile, "unsupported_version",
       VcfLocation::at_card(1, 1)},
      {"BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n", FindingCode::UnsupportedFile, "missing_version",
       VcfLocation::at_card(1, 1)},
  };
  for (const Case& k : cases) {
    // A fresh sink for each case, since a parse failure with a batch open leaves the sink marked
    // as failed.
    RecordingSink s;
    expect_parse_failure(read_text(k.text, s), k.code, k.reason, k.location);
  }
}

TEST(VcfCards, ClassificationsAndNames) {
  // VERSION lines alone leave a card Empty. A line without a colon, a raw non-ASCII value without
  // CHARSET or a sixth part in N makes it Malformed, and both names are then empty even if a good
  // FN stands beside the bad line. An unknown property such as X-CUSTOM is enough for New.
  struct Case {
    std::string body;
    CardClassification classification;
    // A blank FN gives way to N, put together as prefix, given name, family name and suffix: "Dr.
    // John Doe Jr.". The first FN and the first N decide, so a filled one after an empty one is
    // not used. The display name keeps its spaces, while the search name is trimmed and its runs
    // of spaces become one. "No name" is for display, and the search name stays empty.
    std::string display, search;
  } cases[] = {
      {"", CardClassification::Empty, "", ""},
      {"VERSION:2.1\r\n", CardClassification::Empty, "", ""},
      {"FN:Ann\r\nno colon\r\n", CardClassification::Malformed, "", ""},
      {"FN:Zoë\r\n", CardClassification::Malformed, "", ""},
      {"N:a;b;c;d;e;f\r\n", CardClassification::Malformed, "", ""},
      {"X-CUSTOM:hello\r\n", CardClassification::New, "No name", ""},
      {"FN:   \r\nN:Doe;John;;Dr.;Jr.\r\n", CardClassification::New, "Dr. John Doe Jr.",
       "Dr. John Doe Jr."},
      {"FN:  Ann   Lee  \r\n", CardClassification::New, "  Ann   Lee  ", "Ann Lee"},
      {"FN:\r\nFN:Ann\r\n", CardClassification::New, "No name", ""},
      {"N:;; ;;\r\nN:Doe\r\n", CardClassification::New, "No name", ""},
      {"ORG:Acme\r\nTEL:123\r\n", CardClassification::New, "No name", ""},
  };
  for (const Case& k : cases) {
    RecordingSink sink;
    auto outcome = read_text(card(k.body), sink);
    ASSERT_TRUE(outcome.has_value()) << k.body;
    ASSERT_EQ(sink.cards.size(), 1u);
    EXPECT_EQ(sink.cards[0].classification, k.classification) << k.body;
    EXPECT_EQ(sink.cards[0].display_name, k.display) << k.body;
    EXPECT_EQ(sink.cards[0].search_name, k.search) << k.body;
  }
  // Phone entries are kept for malformed cards too, and a TEL without a
  // decoded value has none.
  RecordingSink sink;
  // The second TEL holds a raw Arabic digit without a CHARSET, so it has no decoded value. The
  // last line has no colon, which alone would make the card malformed.
  ASSERT_TRUE(read_text(card("TEL:0521234567\r\nTEL:05٢\r\nbad\r\n"), sink).has_value());
  EXPECT_EQ(sink.cards[0].classification, CardClassification::Malformed);
  EXPECT_EQ(sink.cards[0].phones.size(), 1u);
}

TEST(VcfCards, PropertiesPerCard) {
  std::string body;
  // These 4095 lines and the VERSION line from card make 4096 properties, exactly the limit.
  for (int i = 0; i < 4095; ++i) body += "X:1\n";
  body += "bad line\n";  // lines without ':' do not count
  RecordingSink sink;
  ASSERT_TRUE(read_text(card(body), sink).has_value());
  EXPECT_EQ(sink.cards[0].properties.size(), 4096u);

  // The 4097th property. It fails the whole read instead of marking this one card as malformed.
  body += "X:1\n";
  RecordingSink over;
  auto outcome = read_text(card(body), over);
  ASSERT_FALSE(outcome.has_value());
  ASSERT_TRUE(outcome.error().error);
  EXPECT_EQ(outcome.error().error->limit_kind, VcfLimitKind::PropertiesPerCard);
  EXPECT_EQ(outcome.error().error->limit, 4096u);
  EXPECT_EQ(outcome.error().error->location, VcfLocation::at_card(1, 1));
}

TEST(VcfCards, CardLimitAndMemoryBudget) {
  ReadContactsLimits limits;
  limits.cards = 2;
  RecordingSink sink;
  auto outcome = read_text(card("") + card("") + card(""), sink, {}, limits);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().error->limit_kind, VcfLimitKind::Cards);
  EXPECT_EQ(outcome.error().error->location, VcfLocation::at_line(7));

  // A budget that cannot hold the line buffers refuses the read at once.
  ReadContactsLimits tight;
  tight.memory_budget = 100'000;
  RecordingSink none;
  outcome = read_text(card(""), none, {}, tight);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().error->limit_kind, VcfLimitKind::MemoryBudget);
  EXPECT_EQ(outcome.error().error->limit, 100'000u);
}

TEST(VcfCards, SinkFailuresAndCancel) {
  const std::string three = card("FN:a\r\n") + card("FN:b\r\n") + card("FN:c\r\n");
  {
    RecordingSink sink;
    sink.fail_at = 2;
    auto outcome = read_text(three, sink);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().failure_byte, kReadWriterFailed);
    // A writer failure carries no error about the file, just the failure byte.
    EXPECT_FALSE(outcome.error().error);
  }
  {
    RecordingSink sink;
    sink.stop_at = 2;
    auto outcome = read_text(three, sink);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().failure_byte, kReadSinkStopped);
    EXPECT_TRUE(sink.failed());  // it stopped with a batch open
  }
  {
    RecordingSink sink;
    // Three cards do not fill a batch, so the closing commit is needed and its failure has to fail
    // the read, although all the cards were written.
    sink.fail_final_commit = true;
    auto outcome = read_text(three, sink);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().failure_byte, kReadFinalCommitFailed);
  }
  {
    RecordingSink sink;
    // The cancel is set while the first card is being written.
    std::atomic<bool> cancel{false};
    std::size_t seen = 0;
    ReadContactsHooks hooks;
    // The reader polls this hook. The first poll that finds one card in the sink sets the flag,
    // and it stays set, so the read has to stop before a second card is written. The hook captures
    // by reference, so sink, cancel and seen must outlive the read.
    hooks.is_cancelled = [&] {
      if (sink.cards.size() == 1 && ++seen == 1) cancel = true;
      return cancel.load();
    };
    auto outcome = read_text(three, sink, hooks);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().failure_byte, kReadCancelled);
    EXPECT_EQ(sink.cards.size(), 1u);
    EXPECT_TRUE(sink.failed());  // the open batch is left uncommitted
    // Stopping early must not run the closing commit, which would make half an import permanent.
    EXPECT_EQ(sink.final_commits, 0);
  }
  {
    // A parse failure with a batch open also marks the sink failed.
    RecordingSink sink;
    auto outcome = read_text(card("") + "junk\r\n", sink);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(sink.failed());
  }
}

TEST(VcfCards, BatchesAndProgress) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += card("");
  RecordingSink sink;
  std::vector<std::uint64_t> reports;
  ReadContactsHooks hooks;
  hooks.report_progress = [&](std::uint64_t n) { reports.push_back(n); };
  auto outcome = read_text(text, sink, hooks);
  ASSERT_TRUE(outcome.has_value());
  // Progress is reported after every 500 cards and once more at the end, hence 1000 twice.
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{500, 1000, 1000}));
  // The batch holds 1000 cards, so the one commit comes when the last card fills it.
  EXPECT_EQ(sink.commits, 1);
  EXPECT_EQ(sink.final_commits, 0);  // exactly one full batch needs no closing commit
}

// The content hash of the single card built from the body. If no card arrived the result is all
// zeros, which avoids indexing an empty list.
std::array<std::uint8_t, 32> hash_of(std::string_view body) {
  RecordingSink sink;
  auto outcome = read_text(card(body), sink);
  EXPECT_TRUE(outcome.has_value()) << body;
  return sink.cards.empty() ? std::array<std::uint8_t, 32>{} : sink.cards[0].hash;
}

TEST(VcfCards, ContentHash) {
  // A card without FN, N, ORG and TEL hashes the label and four zero counts.
  std::string stream("\0\0\0\x17tovren.dup21.content.v1", 27);
  // Four counts of 8 bytes each. Before them stand a 4-byte length, 0x17 or 23, and the 23
  // characters of the label. The 27 is passed explicitly because the text starts with zero bytes,
  // where a plain C string would end.
  stream.append(32, '\0');
  std::array<std::uint8_t, 32> expected{};
  // The expected value comes straight from OpenSSL's SHA-256 over the hand-built bytes, so a
  // changed layout in the reader shows up here.
  EVP_Digest(stream.data(), stream.size(), expected.data(), nullptr, EVP_sha256(), nullptr);
  EXPECT_EQ(hash_of("NOTE:x\r\n"), expected);

  const auto base = hash_of("FN:Ann\r\nTEL;CELL:1\r\nTEL;HOME:2\r\n");
  // The order of the TEL lines, the place of FN and extra NOTE or VERSION lines do not count.
  EXPECT_EQ(hash_of("TEL;HOME:2\r\nNOTE:x\r\nVERSION:2.1\r\nFN:Ann\r\nTEL;CELL:1\r\n"), base);
  // Group prefixes and the CHARSET of FN stay out of the hash, so the same content exported in
  // another style still matches.
  EXPECT_EQ(hash_of("a.FN;CHARSET=UTF-8:Ann\r\nb.TEL;CELL:1\r\nTEL;HOME:2\r\n"), base);
  // The parameters of a TEL do count: CELL changed to HOME with the same number gives another
  // hash.
  EXPECT_NE(hash_of("FN:Ann\r\nTEL;HOME:1\r\nTEL;HOME:2\r\n"), base);
  EXPECT_NE(hash_of("FN:Ann\r\nTEL;CELL:1\r\n"), base);
  // Repeated FN lines are hashed in file order, unlike TEL lines.
  EXPECT_NE(hash_of("FN:Ann\r\nFN:Bo\r\n"), hash_of("FN:Bo\r\nFN:Ann\r\n"));
  // The same value under another property must not collide.
  EXPECT_NE(hash_of("ORG:Ann\r\n"), hash_of("FN:Ann\r\n"));
  EXPECT_NE(hash_of("TEL:Zoë\r\n"), hash_of("TEL:\r\n"));  // absent value vs empty value
}

}  // namespace
}  // namespace tovren::vcf
