// The summary of a sealed contact import preview: the source file, the card
// counts, the restoration selection, the commit eligibility and the
// acknowledgement state, read from the attempt's sealed scratch database on
// its import host thread. The job changes nothing.
//
// The staging record's lock is taken three times in turn (header,
// restoration selection, acknowledgements), each time with the state and
// seal checks of a sealed preview, never across the reads.
//
// Threads: the host call on a blocking-pool thread; the job on the attempt's
// import host thread.
#pragma once

#include <cstdint>
#include <string>

#include "application/import/preview/contact_frame.h"
#include "application/import/preview/import_reply_records.h"
#include "base/json.h"

namespace tovren::import_preview {

struct RestorationPreview {
  std::uint64_t candidate_count = 0;
  RestorationPolicy policy = RestorationPolicy::None;
  std::uint64_t restored_count = 0;  // candidate_count under RestoreAll, else 0
  bool operator==(const RestorationPreview&) const = default;
};

struct ContactsPreviewSource {
  std::string file_name;
  std::uint64_t byte_size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  bool duplicate_source = false;
  bool operator==(const ContactsPreviewSource&) const = default;
};

struct ContactsPreviewSummary {
  RestorationPreview restoration;
  std::string preview_handle;
  ContactsPreviewSource source;
  ContactsCounts counts;
  bool commit_eligible = false;
  AckState acks;
  bool operator==(const ContactsPreviewSummary&) const = default;
};

// {"restoration":{"candidate_count","policy","restored_count"},
//  "preview_handle", "source":{"file_name","byte_size","sha256","kind":
//  "contacts","raw_title":"","duplicate_source"}, "counts":{...},
//  "commit_eligible", "acks":{...}}.
json::Json contacts_preview_summary_json(const ContactsPreviewSummary& summary);

// The job's body: PREVIEW_UNAVAILABLE for a header or selection that cannot
// be read or holds values out of range (a source kind other than contacts, a
// negative number, a policy above 2); the codes of read_ack_state;
// RESPONSE_TOO_LARGE when the reply's JSON exceeds `max_bytes`.
PreviewResult<ContactsPreviewSummary> query_contacts_summary(HostContext& context,
                                                             std::size_t max_bytes = kMaxDetailResponseBytes);

PreviewResult<ContactsPreviewSummary> call_contacts_summary(const PreviewTarget& target);

}  // namespace tovren::import_preview
