// The contact tables of the scratch schema.
#include "infrastructure/staging/scratch_schema.h"

namespace tovren::staging {

// The checks tie columns together. A card has a positive linked_contact_id exactly when its
// classification is 1. An 'N' property needs all five name parts, which may be empty text but not
// NULL, and other properties have none. A phone entry has a key exactly in state 0, and each state
// admits its own reasons: state 2 with reason 7 passes, state 1 with reason 7 fails. A key is ten
// digits, first 0, second not 0: '0212345678' passes, '0012345678' fails. The UNIQUE pair on
// card_properties is what the composite foreign key of card_phone_entries refers to, so it must
// stay.
const std::string_view kScratchContactTablesSql = R"sql(
CREATE TABLE contact_cards (
  card_ordinal INTEGER PRIMARY KEY CHECK (card_ordinal > 0),
  physical_line_start INTEGER NOT NULL CHECK (physical_line_start > 0),
  classification INTEGER NOT NULL CHECK (classification BETWEEN 0 AND 3),
  linked_contact_id INTEGER,
  display_name TEXT NOT NULL,
  search_name TEXT NOT NULL,
  dup21_hash BLOB NOT NULL CHECK (length(dup21_hash) = 32),
  CHECK ((classification = 1 AND linked_contact_id IS NOT NULL AND linked_contact_id > 0)
      OR (classification <> 1 AND linked_contact_id IS NULL))
) STRICT;
CREATE TABLE card_properties (
  property_id INTEGER PRIMARY KEY CHECK (property_id > 0),
  card_ordinal INTEGER NOT NULL REFERENCES contact_cards(card_ordinal) ON DELETE CASCADE,
  property_ordinal INTEGER NOT NULL CHECK (property_ordinal > 0),
  logical_line_raw TEXT NOT NULL,
  name_raw TEXT NOT NULL,
  parameters_raw TEXT NOT NULL,
  decoded_value TEXT,
  recognized_name TEXT NOT NULL CHECK (length(CAST(recognized_name AS BLOB)) > 0),
  n_family TEXT,
  n_given TEXT,
  n_middle TEXT,
  n_prefix TEXT,
  n_suffix TEXT,
  UNIQUE (card_ordinal, property_ordinal),
  CHECK ((recognized_name = 'N' AND n_family IS NOT NULL AND n_given IS NOT NULL
          AND n_middle IS NOT NULL AND n_prefix IS NOT NULL AND n_suffix IS NOT NULL)
      OR (recognized_name <> 'N' AND n_family IS NULL AND n_given IS NULL
          AND n_middle IS NULL AND n_prefix IS NULL AND n_suffix IS NULL))
) STRICT;
CREATE TABLE card_phone_entries (
  card_ordinal INTEGER NOT NULL REFERENCES contact_cards(card_ordinal) ON DELETE CASCADE,
  property_ordinal INTEGER NOT NULL CHECK (property_ordinal > 0),
  source_order INTEGER NOT NULL CHECK (source_order > 0),
  raw_value TEXT NOT NULL,
  parameters_raw TEXT NOT NULL,
  state INTEGER NOT NULL CHECK (state BETWEEN 0 AND 3),
  reason INTEGER NOT NULL CHECK (reason BETWEEN 0 AND 12),
  normalized_key TEXT CHECK (normalized_key IS NULL OR (length(normalized_key) = 10
      AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key, 1, 1) = '0'
      AND substr(normalized_key, 2, 1) <> '0')),
  PRIMARY KEY (card_ordinal, property_ordinal),
  FOREIGN KEY (card_ordinal, property_ordinal)
      REFERENCES card_properties(card_ordinal, property_ordinal) ON DELETE CASCADE,
  CHECK ((state = 0) = (normalized_key IS NOT NULL)),
  CHECK ((state = 0 AND reason = 0) OR (state = 1 AND reason BETWEEN 1 AND 5)
      OR (state = 2 AND reason BETWEEN 6 AND 10) OR (state = 3 AND reason IN (11, 12)))
) STRICT;
)sql";

}  // namespace tovren::staging
