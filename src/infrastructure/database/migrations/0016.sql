-- Migration 16: one mark for a write that marks every transaction, and the counts beside the derived rows kept by
-- the settle. A new rule set or a change of the classified fingerprint makes every transaction's row to be worked
-- out again; its trigger writes the single row of view_pending_every_transaction instead of a mark per
-- transaction, and while that row is there the other marks of transactions and phone keys are not written (each
-- trigger's WHEN looks the row up): the settle at the end of the write works out every transaction's row, then
-- empties it with the other marks, so that between writes it is empty like them, which the integrity check
-- proves. The settle is the only writer of transaction_view_state: the triggers that followed each of its rows
-- into account_view_count and import_view_account go, and the settle adds up what the rows it writes change in
-- each bucket and each import's account and writes that once per bucket and pair. The integrity check proves both
-- tables equal to their recomputation as before.

DROP TRIGGER view_count_insert;
DROP TRIGGER view_count_delete;
DROP TRIGGER view_count_update;
DROP TRIGGER import_account_view_insert;
DROP TRIGGER import_account_view_delete;
DROP TRIGGER import_account_view_update;

CREATE TABLE view_pending_every_transaction (singleton INTEGER PRIMARY KEY CHECK(singleton = 1)) STRICT;

DROP TRIGGER view_mark_rule_set;
CREATE TRIGGER view_mark_rule_set AFTER INSERT ON rule_set BEGIN INSERT INTO view_pending_every_transaction SELECT 1 WHERE NOT EXISTS(SELECT 1 FROM view_pending_every_transaction); END;

DROP TRIGGER view_mark_classification;
CREATE TRIGGER view_mark_classification AFTER UPDATE OF classified_fingerprint ON workspace_state WHEN NEW.classified_fingerprint IS NOT OLD.classified_fingerprint
BEGIN
    INSERT INTO view_pending_every_transaction SELECT 1 WHERE NOT EXISTS(SELECT 1 FROM view_pending_every_transaction);
END;

DROP TRIGGER view_mark_transaction;
CREATE TRIGGER view_mark_transaction AFTER INSERT ON business_transaction WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

DROP TRIGGER view_mark_occurrence;
CREATE TRIGGER view_mark_occurrence AFTER INSERT ON transaction_occurrence WHEN (NEW.transaction_id IS NOT NULL) AND NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

DROP TRIGGER view_mark_import;
CREATE TRIGGER view_mark_import AFTER INSERT ON committed_import WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT DISTINCT o.transaction_id FROM transaction_occurrence o WHERE o.import_id=NEW.import_id AND o.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=o.transaction_id); END;

DROP TRIGGER view_mark_void;
CREATE TRIGGER view_mark_void AFTER INSERT ON import_void WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT DISTINCT o.transaction_id FROM transaction_occurrence o WHERE o.import_id=NEW.import_id AND o.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=o.transaction_id); END;

DROP TRIGGER view_mark_match_insert;
CREATE TRIGGER view_mark_match_insert AFTER INSERT ON match_result WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

DROP TRIGGER view_mark_match_update;
CREATE TRIGGER view_mark_match_update AFTER UPDATE ON match_result WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT OLD.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=OLD.transaction_id); INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

DROP TRIGGER view_mark_match_delete;
CREATE TRIGGER view_mark_match_delete AFTER DELETE ON match_result WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT OLD.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=OLD.transaction_id); END;

DROP TRIGGER view_mark_phone;
CREATE TRIGGER view_mark_phone AFTER INSERT ON phone_entry WHEN (NEW.transaction_id IS NOT NULL) AND NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

DROP TRIGGER view_mark_evaluation_insert;
CREATE TRIGGER view_mark_evaluation_insert AFTER INSERT ON phone_evaluation WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT e.transaction_id FROM phone_entry e WHERE e.phone_id=NEW.phone_id AND e.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=e.transaction_id); END;

DROP TRIGGER view_mark_evaluation_update;
CREATE TRIGGER view_mark_evaluation_update AFTER UPDATE ON phone_evaluation WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT DISTINCT e.transaction_id FROM phone_entry e WHERE e.phone_id IN (OLD.phone_id,NEW.phone_id) AND e.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=e.transaction_id); END;

DROP TRIGGER view_mark_evaluation_delete;
CREATE TRIGGER view_mark_evaluation_delete AFTER DELETE ON phone_evaluation WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT e.transaction_id FROM phone_entry e WHERE e.phone_id=OLD.phone_id AND e.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=e.transaction_id); END;

DROP TRIGGER view_mark_review;
CREATE TRIGGER view_mark_review AFTER INSERT ON instant_sale_review_event WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

DROP TRIGGER view_mark_key_current_insert;
CREATE TRIGGER view_mark_key_current_insert AFTER INSERT ON phone_key_current WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

DROP TRIGGER view_mark_key_current_update;
CREATE TRIGGER view_mark_key_current_update AFTER UPDATE ON phone_key_current WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_key SELECT OLD.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=OLD.normalized_key); INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

DROP TRIGGER view_mark_generation;
CREATE TRIGGER view_mark_generation AFTER INSERT ON phone_key_generation WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

DROP TRIGGER view_mark_holder_insert;
CREATE TRIGGER view_mark_holder_insert AFTER INSERT ON phone_key_holder WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

DROP TRIGGER view_mark_holder_update;
CREATE TRIGGER view_mark_holder_update AFTER UPDATE ON phone_key_holder WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_key SELECT OLD.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=OLD.normalized_key); INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

DROP TRIGGER view_mark_holder_delete;
CREATE TRIGGER view_mark_holder_delete AFTER DELETE ON phone_key_holder WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_key SELECT OLD.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=OLD.normalized_key); END;

DROP TRIGGER view_mark_resolution_insert;
CREATE TRIGGER view_mark_resolution_insert AFTER INSERT ON resolution_current WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

DROP TRIGGER view_mark_resolution_update;
CREATE TRIGGER view_mark_resolution_update AFTER UPDATE ON resolution_current WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_key SELECT OLD.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=OLD.normalized_key); INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

DROP TRIGGER view_mark_decision;
CREATE TRIGGER view_mark_decision AFTER INSERT ON resolution_decision WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

DROP TRIGGER view_mark_resolution_event;
CREATE TRIGGER view_mark_resolution_event AFTER INSERT ON resolution_event WHEN NOT EXISTS(SELECT 1 FROM view_pending_every_transaction) BEGIN INSERT INTO view_pending_key SELECT d.normalized_key FROM resolution_decision d WHERE d.decision_id=NEW.decision_id AND NOT EXISTS(SELECT 1 FROM view_pending_key k WHERE k.normalized_key=d.normalized_key); END;
