// The byte-source chain of an open XML part, bottom up: the borrowed source;
// a PrefixedReader replaying the detection head (past any byte-order mark);
// for UTF-16 the transcoder; a PrefixedReader handing back the probe bytes;
// the tokenizer's 256-byte input; the tokenizer. Heap-held as one block so
// that the layers' pointers to each other stay valid when the reader moves.
// Internal to the XML part reader.
#pragma once

#include <optional>

#include "parser/xml/prefixed_reader.h"
#include "parser/xml/utf16_transcoder.h"
#include "parser/xml/xml_part_input.h"
#include "parser/xml/xml_part_reader.h"
#include "parser/xml/xml_tokenizer.h"

namespace tovren::xml {

struct XmlPartReader::Chain {
  std::optional<PrefixedReader> head;
  std::optional<Utf16Transcoder> utf16;
  std::optional<PrefixedReader> hand_back;
  std::optional<XmlPartInput> input;
  std::optional<XmlTokenizer> tokenizer;

  // The decoded UTF-8 input under the hand-back reader.
  ByteSource& part_source() { return utf16 ? static_cast<ByteSource&>(*utf16) : *head; }
};

}  // namespace tovren::xml
