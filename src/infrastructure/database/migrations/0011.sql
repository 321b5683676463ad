-- Migration 11: voided statement imports and the active views that leave them out.

CREATE TABLE import_void (
    import_id INTEGER PRIMARY KEY CHECK(import_id > 0) REFERENCES committed_import(import_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    voided_at TEXT COLLATE BINARY NOT NULL CHECK(length(voided_at)=29),
    transactions_hidden INTEGER NOT NULL CHECK(transactions_hidden>=0),
    transactions_kept_shared INTEGER NOT NULL CHECK(transactions_kept_shared>=0),
    notes_hidden INTEGER NOT NULL CHECK(notes_hidden>=0),
    resolutions_hidden INTEGER NOT NULL CHECK(resolutions_hidden>=0)
) STRICT;

CREATE TRIGGER import_void_statement_only BEFORE INSERT ON import_void WHEN NOT EXISTS(SELECT 1 FROM committed_import i WHERE i.import_id=NEW.import_id AND i.source_kind='TransactionsXlsx') BEGIN SELECT RAISE(ABORT,'IMPORT_NOT_VOIDABLE'); END;

CREATE TRIGGER immutable_import_void_update BEFORE UPDATE ON import_void BEGIN SELECT RAISE(ABORT,'IMMUTABLE_IMPORT_VOID'); END;

CREATE TRIGGER immutable_import_void_delete BEFORE DELETE ON import_void BEGIN SELECT RAISE(ABORT,'IMMUTABLE_IMPORT_VOID'); END;

CREATE INDEX occurrence_active_membership ON transaction_occurrence(transaction_id, import_id, occurrence_id);

CREATE VIEW active_import AS SELECT i.* FROM committed_import i
WHERE NOT EXISTS(SELECT 1 FROM import_void v WHERE v.import_id=i.import_id);

CREATE VIEW active_transaction_occurrence AS SELECT o.* FROM transaction_occurrence o
WHERE o.import_id IN (SELECT a.import_id FROM active_import a);

CREATE VIEW active_business_transaction AS SELECT t.* FROM business_transaction t
WHERE EXISTS(SELECT 1 FROM active_transaction_occurrence o WHERE o.transaction_id=t.transaction_id);

CREATE VIEW active_match_result AS SELECT m.* FROM match_result m
JOIN active_business_transaction USING (transaction_id);

CREATE VIEW active_match_freshness_base AS SELECT f.* FROM match_freshness_base f
WHERE f.transaction_id IN (SELECT a.transaction_id FROM active_business_transaction a);

CREATE VIEW active_resolution_decision AS SELECT d.* FROM resolution_decision d
WHERE NOT EXISTS(SELECT 1 FROM match_result m WHERE m.normalized_key=d.normalized_key)
    OR EXISTS(SELECT 1 FROM active_match_result m WHERE m.normalized_key=d.normalized_key);

CREATE VIEW active_resolution_event AS SELECT e.* FROM resolution_event e
JOIN active_resolution_decision USING (decision_id);

CREATE VIEW active_resolution_current AS SELECT c.* FROM resolution_current c
WHERE c.decision_id IN (SELECT a.decision_id FROM active_resolution_decision a);
