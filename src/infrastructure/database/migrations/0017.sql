-- Migration 17: an import committed or voided is marked once, not once per row. The mark of each account's kept
-- money (summary_pending_import, written by the triggers of committed_import and import_void) names the imports the
-- write being settled committed or voided, and the settle at the end of the write works out again the derived row of
-- every transaction with an occurrence in a marked import, in grouped passes, and sets each marked committed import's
-- counts of import_view_account from its occurrences. So the triggers that copied a committed or voided import's
-- transactions into view_pending_transaction one by one go, and so do those that marked each row a statement commit
-- inserts: a business transaction, an occurrence and a phone entry of a transaction belong to an import that no
-- committed_import row seals yet (the sealing triggers refuse any other), which the same write must seal (the
-- deferred references from them to committed_import are checked at COMMIT), and its seal marks the import; a
-- duplicate occurrence is counted in import_view_account with its import. An evaluation or a match result marks its
-- transaction only when the transaction's import is sealed (one of an import being committed is covered by the
-- import's mark), and a key's new generation or first current generation marks the key only when a match result
-- already carries it (a match result written later in the same write marks its own transaction, or is covered by
-- its import's mark).

DROP TRIGGER view_mark_import;
DROP TRIGGER view_mark_void;
DROP TRIGGER view_mark_transaction;
DROP TRIGGER view_mark_occurrence;
DROP TRIGGER view_mark_phone;
DROP TRIGGER import_account_view_occurrence;

DROP TRIGGER view_mark_evaluation_insert;
CREATE TRIGGER view_mark_evaluation_insert AFTER INSERT ON phone_evaluation WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) AND EXISTS(SELECT 1 FROM phone_entry se JOIN committed_import si ON si.import_id=se.introduced_import_id WHERE se.phone_id=NEW.phone_id) BEGIN INSERT INTO view_pending_transaction SELECT e.transaction_id FROM phone_entry e WHERE e.phone_id=NEW.phone_id AND e.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=e.transaction_id); END;

DROP TRIGGER view_mark_match_insert;
CREATE TRIGGER view_mark_match_insert AFTER INSERT ON match_result WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) AND EXISTS(SELECT 1 FROM business_transaction st JOIN committed_import si ON si.import_id=st.introduced_import_id WHERE st.transaction_id=NEW.transaction_id) BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

DROP TRIGGER view_mark_generation;
CREATE TRIGGER view_mark_generation AFTER INSERT ON phone_key_generation WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) AND EXISTS(SELECT 1 FROM match_result sm WHERE sm.normalized_key=NEW.normalized_key AND sm.normalized_key IS NOT NULL) BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

DROP TRIGGER view_mark_key_current_insert;
CREATE TRIGGER view_mark_key_current_insert AFTER INSERT ON phone_key_current WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) AND EXISTS(SELECT 1 FROM match_result sm WHERE sm.normalized_key=NEW.normalized_key AND sm.normalized_key IS NOT NULL) BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;
