-- Migration 19: the rows an import introduced are found by the import. The seal of an import and its self-check
-- count and look up the transactions, phone entries and contacts whose introduced_import_id names it; with no index
-- on that column each of those statements read the whole table, several times per import, so that an import's own
-- checks grew with everything committed before it. Import identifiers only grow, so a commit adds its
-- entries at the end of each index.

CREATE INDEX ix_tx_introduced_import ON business_transaction(introduced_import_id);

CREATE INDEX ix_phone_introduced_import ON phone_entry(introduced_import_id);

CREATE INDEX ix_contact_introduced_import ON contact(introduced_import_id);
