-- Migration 12: the counts a contact-change batch and its matching recomputation store are
-- bounded by what a workspace can hold (2^53 - 1, the largest identifier a contact change
-- hands out) instead of 50,000 transactions and 500,000 phones. SQLite cannot change a CHECK
-- constraint in place, so both tables are rebuilt: their rows are copied aside, the tables
-- dropped and created again with the wider bounds, the rows copied back (which gives every
-- row that refers to a batch its parent again before the commit checks the deferred foreign
-- keys), and their index and triggers created again with their earlier texts, in their
-- earlier order.

CREATE TEMP TABLE m12_contact_change_batch AS SELECT * FROM main.contact_change_batch;

CREATE TEMP TABLE m12_contact_change_evaluation AS SELECT * FROM main.contact_change_evaluation;

DROP TABLE main.contact_change_evaluation;

DROP TABLE main.contact_change_batch;

CREATE TABLE contact_change_batch (
    batch_id INTEGER PRIMARY KEY CHECK(batch_id > 0),
    request_id BLOB NOT NULL UNIQUE CHECK(length(request_id)=32),
    request_digest BLOB NOT NULL CHECK(length(request_digest)=32),
    manifest_digest BLOB NOT NULL CHECK(length(manifest_digest)=32),
    kind TEXT COLLATE BINARY NOT NULL CHECK(kind IN ('Single','RemoveAll','VcfRestore')),
    import_id INTEGER UNIQUE REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    matching_fingerprint BLOB NOT NULL CHECK(length(matching_fingerprint)=32),
    from_revision INTEGER NOT NULL CHECK(from_revision>=0),
    to_revision INTEGER NOT NULL UNIQUE CHECK(to_revision=from_revision+1),
    occurred_at TEXT COLLATE BINARY NOT NULL CHECK(length(occurred_at)=29),
    member_count INTEGER NOT NULL CHECK(member_count BETWEEN 1 AND 50000),
    matching_relevant INTEGER NOT NULL CHECK(matching_relevant IN (0,1)),
    transactions_affected INTEGER NOT NULL CHECK(transactions_affected BETWEEN 0 AND 9007199254740991),
    becoming_unmatched INTEGER NOT NULL CHECK(becoming_unmatched BETWEEN 0 AND transactions_affected),
    becoming_needs_review INTEGER NOT NULL CHECK(becoming_needs_review BETWEEN 0 AND transactions_affected),
    approved_sales_becoming_effective INTEGER NOT NULL CHECK(approved_sales_becoming_effective BETWEEN 0 AND transactions_affected),
    decisions_becoming_needs_review INTEGER NOT NULL CHECK(decisions_becoming_needs_review BETWEEN 0 AND 9007199254740991),
    approved_sales_remaining_suppressed INTEGER NOT NULL CHECK(approved_sales_remaining_suppressed BETWEEN 0 AND 9007199254740991),
    result_contact_id INTEGER REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    source_transaction_id INTEGER REFERENCES business_transaction(transaction_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    result_status TEXT COLLATE BINARY,
    result_conflict_state TEXT COLLATE BINARY,
    result_attributed_contact TEXT COLLATE BINARY,
    CHECK((kind='VcfRestore')=(import_id IS NOT NULL)),
    CHECK((kind='Single' AND member_count=1 AND result_contact_id IS NOT NULL)
       OR (kind<>'Single' AND result_contact_id IS NULL AND source_transaction_id IS NULL)),
    CHECK((source_transaction_id IS NULL AND result_status IS NULL AND result_conflict_state IS NULL AND result_attributed_contact IS NULL)
       OR (source_transaction_id IS NOT NULL AND result_status IN ('Matched','Unmatched','Conflict','NotMatchable','NotApplicable')
           AND ((result_status='Conflict' AND result_conflict_state IN ('Unresolved','Resolved','NeedsReview'))
             OR (result_status<>'Conflict' AND result_conflict_state IS NULL))
           AND (result_attributed_contact IS NOT NULL)=(result_status='Matched' OR (result_status='Conflict' AND result_conflict_state='Resolved'))))
) STRICT;

CREATE TABLE contact_change_evaluation (
    batch_id INTEGER PRIMARY KEY REFERENCES contact_change_batch(batch_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    cause TEXT COLLATE BINARY NOT NULL CHECK(cause='ContactCorrection'),
    legacy_reevaluation_id INTEGER UNIQUE REFERENCES reevaluation(reevaluation_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    from_rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    to_rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    from_fingerprint BLOB NOT NULL CHECK(length(from_fingerprint)=32),
    to_fingerprint BLOB NOT NULL CHECK(length(to_fingerprint)=32),
    started_at TEXT COLLATE BINARY NOT NULL CHECK(length(started_at)=29),
    finished_at TEXT COLLATE BINARY NOT NULL CHECK(length(finished_at)=29),
    transactions_evaluated INTEGER NOT NULL CHECK(transactions_evaluated BETWEEN 0 AND 9007199254740991),
    phones_evaluated INTEGER NOT NULL CHECK(phones_evaluated BETWEEN 0 AND 9007199254740991)
) STRICT;

INSERT INTO main.contact_change_batch SELECT * FROM temp.m12_contact_change_batch;

INSERT INTO main.contact_change_evaluation SELECT * FROM temp.m12_contact_change_evaluation;

DROP TABLE temp.m12_contact_change_evaluation;

DROP TABLE temp.m12_contact_change_batch;

CREATE INDEX ix_contact_evaluation_history ON contact_change_evaluation(finished_at, batch_id);

CREATE TRIGGER immutable_contact_change_batch_update BEFORE UPDATE ON contact_change_batch BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_change_batch_delete BEFORE DELETE ON contact_change_batch BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER clock_contact_change_batch_insert BEFORE INSERT ON contact_change_batch WHEN NOT (length(NEW.occurred_at)=29 AND NEW.occurred_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER contact_batch_result_shape BEFORE INSERT ON contact_change_batch WHEN NEW.result_attributed_contact IS NOT NULL AND NEW.source_transaction_id IS NULL BEGIN SELECT RAISE(ABORT,'CONTACT_RESULT_SHAPE_INVALID'); END;

CREATE TRIGGER contact_scope_seal BEFORE INSERT ON contact_change_batch
BEGIN
    SELECT RAISE(ABORT,'CONTACT_SCOPE_COUNT_INVALID') WHERE EXISTS(SELECT 1 FROM contact_change_scope s WHERE s.batch_id=NEW.batch_id AND s.linked_contact_count>NEW.member_count);
    SELECT RAISE(ABORT,'CONTACT_SELECTION_INCOMPLETE') WHERE EXISTS(SELECT 1 FROM contact_change_scope s WHERE s.batch_id=NEW.batch_id AND s.selection_json IS NOT NULL
        AND (NEW.kind<>'RemoveAll' OR NEW.member_count<>json_array_length(s.selection_json)
            OR EXISTS(SELECT 1 FROM json_each(s.selection_json) j WHERE NOT EXISTS(SELECT 1 FROM contact_change_event e
                WHERE e.batch_id=NEW.batch_id AND e.contact_id=j.value AND e.kind='RemoveContact' AND e.removed=1))));
END;

CREATE TRIGGER contact_batch_seal_insert BEFORE INSERT ON contact_change_batch
BEGIN
    SELECT RAISE(ABORT,'CONTACT_BATCH_RULE_IDENTITY_INVALID') WHERE NOT EXISTS(SELECT 1 FROM workspace_state w JOIN rule_set r ON r.rule_version=w.active_rule_version
        WHERE w.singleton=1 AND w.active_rule_version=NEW.rule_version AND r.matching_fingerprint IS NOT NULL AND r.matching_fingerprint IS NEW.matching_fingerprint
        AND (NEW.matching_relevant=0 OR w.classified_fingerprint IS NEW.matching_fingerprint));
    SELECT RAISE(ABORT,'CONTACT_MATCHING_RELEVANCE_INVALID') WHERE NEW.matching_relevant
        <>EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id AND e.kind<>'Rename');
    SELECT RAISE(ABORT,'CONTACT_TRANSACTION_AUDIT_COUNT_INVALID') WHERE NEW.transactions_affected
        <>(SELECT count(*) FROM contact_evaluation_transaction_change x WHERE x.batch_id=NEW.batch_id);
    SELECT RAISE(ABORT,'CONTACT_BATCH_REVISION_INVALID') WHERE NEW.to_revision IS NOT (SELECT w.preview_revision FROM workspace_state w WHERE w.singleton=1);
    SELECT RAISE(ABORT,'CONTACT_BATCH_MANIFEST_INVALID') WHERE NEW.member_count<>(SELECT count(*) FROM contact_change_event e WHERE e.batch_id=NEW.batch_id)
        OR EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id
            AND NOT EXISTS(SELECT 1 FROM contact_change_head h WHERE h.contact_id=e.contact_id AND h.event_id=e.event_id));
    SELECT RAISE(ABORT,'CONTACT_PHONE_SNAPSHOT_INCOMPLETE') WHERE EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id
        AND (e.phone_count<>(SELECT count(*) FROM contact_event_phone p WHERE p.event_id=e.event_id)
          OR e.phone_count<>(SELECT coalesce(max(p.ordinal),0) FROM contact_event_phone p WHERE p.event_id=e.event_id)));
    SELECT RAISE(ABORT,'CONTACT_MANUAL_GENESIS_INVALID') WHERE EXISTS(SELECT 1 FROM contact c WHERE c.creation_batch_id=NEW.batch_id
            AND (c.origin<>'Manual' OR NOT EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id AND e.contact_id=c.contact_id
                AND e.kind='CreateManual' AND e.previous_event_id IS NULL AND e.display_name IS c.display_name AND e.search_name IS c.search_name)))
        OR EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id AND e.kind='CreateManual'
            AND NOT EXISTS(SELECT 1 FROM contact c WHERE c.contact_id=e.contact_id AND c.creation_batch_id=NEW.batch_id AND c.origin='Manual'));
    SELECT RAISE(ABORT,'APP_PHONE_PUBLICATION_INVALID') WHERE EXISTS(SELECT 1 FROM contact_app_phone a WHERE a.introduced_batch_id=NEW.batch_id
        AND (NOT EXISTS(SELECT 1 FROM contact_change_event e JOIN contact_event_phone p ON p.event_id=e.event_id
                WHERE e.batch_id=NEW.batch_id AND e.contact_id=a.contact_id AND p.app_phone_id=a.app_phone_id)
          OR NOT EXISTS(SELECT 1 FROM contact_app_phone_evaluation v WHERE v.app_phone_id=a.app_phone_id
                AND v.rule_version=NEW.rule_version AND v.matching_fingerprint IS NEW.matching_fingerprint)));
    SELECT RAISE(ABORT,'CONTACT_VALID_PHONE_REQUIRED') WHERE EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id AND e.kind='CreateManual'
        AND NOT EXISTS(SELECT 1 FROM contact_event_phone p JOIN contact_app_phone_evaluation v ON v.app_phone_id=p.app_phone_id
            WHERE p.event_id=e.event_id AND p.entry_kind='App' AND v.state='Valid' AND v.matching_fingerprint IS NEW.matching_fingerprint));
    SELECT RAISE(ABORT,'CONTACT_EVALUATION_LINK_INVALID') WHERE (NEW.matching_relevant=1 AND NOT EXISTS(SELECT 1 FROM contact_change_evaluation v
            WHERE v.batch_id=NEW.batch_id AND v.to_rule_version=NEW.rule_version AND v.to_fingerprint IS NEW.matching_fingerprint))
        OR (NEW.matching_relevant=0 AND EXISTS(SELECT 1 FROM contact_change_evaluation v WHERE v.batch_id=NEW.batch_id));
    SELECT RAISE(ABORT,'CONTACT_RESULT_INVALID') WHERE NEW.kind='Single'
        AND NOT EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id AND e.contact_id=NEW.result_contact_id);
    SELECT RAISE(ABORT,'CONTACT_REMOVE_ALL_INCOMPLETE') WHERE NEW.kind='RemoveAll'
        AND (EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id AND e.kind<>'RemoveContact')
          OR (EXISTS(SELECT 1 FROM contact_effective)
              AND NOT EXISTS(SELECT 1 FROM contact_change_scope s WHERE s.batch_id=NEW.batch_id AND s.selection_json IS NOT NULL)));
    SELECT RAISE(ABORT,'CONTACT_RESTORE_IMPORT_INVALID') WHERE NEW.kind='VcfRestore' AND (EXISTS(SELECT 1 FROM committed_import i WHERE i.import_id=NEW.import_id)
        OR EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id AND e.kind<>'RestoreContact'));
    SELECT RAISE(ABORT,'CONTACT_EVALUATION_CAUSE_INVALID') WHERE EXISTS(SELECT 1 FROM contact_change_evaluation v WHERE v.batch_id=NEW.batch_id
        AND v.legacy_reevaluation_id IS NOT NULL AND NOT (NEW.kind='VcfRestore' AND EXISTS(SELECT 1 FROM reevaluation r
            WHERE r.reevaluation_id=v.legacy_reevaluation_id AND r.trigger_kind='ContactImport' AND r.trigger_import_id=NEW.import_id)));
END;

CREATE TRIGGER immutable_contact_change_evaluation_update BEFORE UPDATE ON contact_change_evaluation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_change_evaluation_delete BEFORE DELETE ON contact_change_evaluation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER clock_contact_change_evaluation_insert BEFORE INSERT ON contact_change_evaluation WHEN NOT (length(NEW.started_at)=29 AND NEW.started_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') OR NOT (length(NEW.finished_at)=29 AND NEW.finished_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER sealed_contact_change_evaluation_insert BEFORE INSERT ON contact_change_evaluation WHEN EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=NEW.batch_id) BEGIN SELECT RAISE(ABORT,'CONTACT_BATCH_SEALED'); END;
