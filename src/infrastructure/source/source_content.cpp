// The content sniff over a 4 KiB buffer limited to 1 MiB, and the kind rule.
#include "infrastructure/source/source_content.h"

#include <array>
#include <functional>

namespace tovren::source {
namespace {

// Classifies a source by rewinding it, sniffing its leading bytes and matching the class found
// against the file extension and the requested kind. classify_with holds that sequence once; the
// two public overloads differ only in the rewind and read functions they pass in, which is where
// the retry rules live. SniffReader turns the read function into single bytes, and sniff_content
// consumes them strictly forward, so each decision is made without going back. An input error at
// any step ends as the unreadable refusal.
constexpr std::uint64_t kSniffLimit = 1'048'576;
constexpr std::size_t kSniffBuffer = 4'096;

// Folds only a to z, so the result does not depend on the locale and bytes outside ASCII must
// match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

using ReadFn = std::function<std::expected<std::size_t, SourceIoError>(std::span<std::uint8_t>)>;

// Bytes of the source through a 4 KiB buffer, at most 1 MiB in total.
class SniffReader {
 public:
  explicit SniffReader(ReadFn read) : read_(std::move(read)) {}

  // A byte, nullopt at the end, or the input error.
  std::expected<std::optional<std::uint8_t>, SourceIoError> next_sniff_byte() {
    // Both indexes start at 0, so the very first call refills the buffer too.
    if (pos_ == fill_) {
      if (ended_) return std::optional<std::uint8_t>{};
      // Tested before reading on, so a source of exactly 1,048,576 bytes also counts as having
      // reached the limit.
      if (total_ >= kSniffLimit) {
        limit_reached_ = true;
        ended_ = true;
        return std::optional<std::uint8_t>{};
      }
      // Shrinks the last request so that total_ cannot pass the limit: with 1,048,000 bytes
      // already read, want is 576.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kSniffLimit - total_, kSniffBuffer));
      auto got = read_(std::span<std::uint8_t>(buffer_.data(), want));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) {
        ended_ = true;
        return std::optional<std::uint8_t>{};
      }
      pos_ = 0;
      // The clamp keeps pos_ inside the requested part of the buffer even if the read function
      // reports a larger count.
      fill_ = std::min(*got, want);
      total_ += fill_;
    }
    return std::optional<std::uint8_t>{buffer_[pos_++]};
  }

  bool limit_reached() const { return limit_reached_; }

 private:
  ReadFn read_;
  std::array<std::uint8_t, kSniffBuffer> buffer_{};
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  std::uint64_t total_ = 0;
  bool ended_ = false;
  bool limit_reached_ = false;
};

std::expected<ContentClass, SourceIoError> sniff_content(SniffReader& reader) {
  auto next = [&] { return reader.next_sniff_byte(); };
  auto first = next();
  if (!first) return std::unexpected(first.error());
  if (!*first) return ContentClass::Unrecognized;
  // A mismatch and an early end both give false, while an input error stays an error. The bytes
  // consumed are gone, which is fine because the callers return straight after.
  auto expect_bytes = [&](std::initializer_list<std::uint8_t> bytes)
      -> std::expected<bool, SourceIoError> {
    for (std::uint8_t b : bytes) {
      auto got = next();
      if (!got) return std::unexpected(got.error());
      if (!*got || **got != b) return false;
    }
    return true;
  };
  if (**first == 0x50) {
    auto ok = expect_bytes({0x4B, 0x03, 0x04});
    if (!ok) return std::unexpected(ok.error());
    return *ok ? ContentClass::ZipPackage : ContentClass::Unrecognized;
  }
  if (**first == 0xD0) {
    auto ok = expect_bytes({0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    if (!ok) return std::unexpected(ok.error());
    return *ok ? ContentClass::CompoundFile : ContentClass::Unrecognized;
  }

  // True while the current line has held only tabs or spaces. Such a line is skipped once it ends,
  // but an indented BEGIN is refused: a line of two spaces before BEGIN:VCARD passes, two spaces
  // on the same line do not.
  bool blank_seen = false;
  std::optional<std::uint8_t> current = *first;
  for (;;) {
    if (!current) return ContentClass::Unrecognized;  // the end during blank lines
    const std::uint8_t b = *current;
    if (b == 0x09 || b == 0x20) {
      blank_seen = true;
    } else if (b == 0x0A) {
      blank_seen = false;
    } else if (b == 0x0D) {
      // A carriage return counts only as the first half of CR LF; on its own it ends the sniff as
      // unrecognized.
      auto lf = next();
      if (!lf) return std::unexpected(lf.error());
      if (!*lf || **lf != 0x0A) return ContentClass::Unrecognized;
      blank_seen = false;
    } else if (b == 'B' || b == 'b') {
      if (blank_seen) return ContentClass::Unrecognized;
      // The B is already consumed, so ten characters remain. Input is folded to upper case to
      // match this literal.
      for (char want : std::string_view("EGIN:VCARD")) {
        auto got = next();
        if (!got) return std::unexpected(got.error());
        if (!*got) return ContentClass::Unrecognized;
        std::uint8_t c = **got;
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
        if (c != static_cast<std::uint8_t>(want)) return ContentClass::Unrecognized;
      }
      auto after = next();
      if (!after) return std::unexpected(after.error());
      // At the real end of the source the missing byte stands for a line end. At the sniff limit
      // the next byte is unknown, so the label cannot be confirmed.
      if (!*after) return reader.limit_reached() ? ContentClass::Unrecognized : ContentClass::VcardText;
      if (**after == 0x0A) return ContentClass::VcardText;
      if (**after == 0x0D) {
        auto lf = next();
        if (!lf) return std::unexpected(lf.error());
        return *lf && **lf == 0x0A ? ContentClass::VcardText : ContentClass::Unrecognized;
      }
      // More text on the line, such as a trailing space or BEGIN:VCARDS, is not a card start.
      return ContentClass::Unrecognized;
    } else {
      return ContentClass::Unrecognized;
    }
    auto step = next();
    if (!step) return std::unexpected(step.error());
    current = *step;
  }
}

const SourceRefusal kUnreadable{SourceRefusal::Class::Unreadable, "unreadable"};

ClassifyResult classify_with(const std::function<bool()>& rewind, ReadFn read,
                             std::string_view file_name, SourceKind requested) {
  if (!rewind()) return std::unexpected(kUnreadable);
  SniffReader reader(std::move(read));
  auto content = sniff_content(reader);
  if (!content) return std::unexpected(kUnreadable);
  auto kind = decide_source_kind(*content, file_name, requested);
  // A refusal returns before the second rewind and leaves the position wherever the sniff stopped.
  if (!kind) return kind;
  if (!rewind()) return std::unexpected(kUnreadable);
  return kind;
}

}  // namespace

// "a.b.xlsx" gives "xlsx" and ".vcf" gives "vcf"; "report" and "report." give nothing. The result
// is a view into file_name and must not outlive its text.
std::optional<std::string_view> file_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return std::nullopt;
  return file_name.substr(dot + 1);
}

ClassifyResult decide_source_kind(ContentClass content, std::string_view file_name,
                                  SourceKind requested) {
  const std::optional<std::string_view> extension = file_extension(file_name);
  auto is = [&](std::string_view want) { return extension && equals_ascii_nocase(*extension, want); };
  if (content == ContentClass::ZipPackage && is("xlsx") && requested == SourceKind::Workbook)
    return SourceKind::Workbook;
  if (content == ContentClass::VcardText && is("vcf") && requested == SourceKind::ContactFile)
    return SourceKind::ContactFile;
  // A recognized format gets here when its name or the requested kind does not fit: a ZIP package
  // named data.zip and requested as a workbook is a kind_mismatch.
  std::string_view reason = "unrecognized_content";
  switch (content) {
    case ContentClass::ZipPackage:
    case ContentClass::VcardText: reason = "kind_mismatch"; break;
    case ContentClass::CompoundFile: reason = "unsupported_content"; break;
    case ContentClass::Unrecognized: reason = "unrecognized_content"; break;
  }
  return std::unexpected(SourceRefusal{SourceRefusal::Class::Refused, reason});
}

ClassifyResult classify_source_content(SourceFile& file, std::string_view file_name,
                                       SourceKind requested) {
  auto rewind = [&] {
    for (;;) {
      auto r = file.seek_to_start();
      if (r) return true;
      // A broken pipe while seeking is a failure, unlike in the read below, where it means the
      // end.
      if (r.error().kind != SourceIoError::Kind::Interrupted) return false;
    }
  };
  auto read = [&](std::span<std::uint8_t> out) -> std::expected<std::size_t, SourceIoError> {
    for (;;) {
      auto r = file.read(out);
      if (r) return r;
      if (r.error().kind == SourceIoError::Kind::Interrupted) continue;
      if (r.error().kind == SourceIoError::Kind::BrokenPipe) return 0;
      return r;
    }
  };
  return classify_with(rewind, read, file_name, requested);
}

// The view does the retrying, and its counter and flags outlast this call. A view that is already
// exhausted fails the first rewind and is reported as unreadable.
ClassifyResult classify_source_content(RetryingFile& file, std::string_view file_name,
                                       SourceKind requested) {
  auto rewind = [&] { return file.rewind_source().has_value(); };
  auto read = [&](std::span<std::uint8_t> out) { return file.read_source(out); };
  return classify_with(rewind, read, file_name, requested);
}

}  // namespace tovren::source
