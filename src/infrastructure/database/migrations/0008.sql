-- Migration 8: contact changes stored beside the imported contacts: batches, events,
-- typed phones, phone snapshots and the matching recomputation they cause.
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
    transactions_affected INTEGER NOT NULL CHECK(transactions_affected BETWEEN 0 AND 50000),
    becoming_unmatched INTEGER NOT NULL CHECK(becoming_unmatched BETWEEN 0 AND transactions_affected),
    becoming_needs_review INTEGER NOT NULL CHECK(becoming_needs_review BETWEEN 0 AND transactions_affected),
    approved_sales_becoming_effective INTEGER NOT NULL CHECK(approved_sales_becoming_effective BETWEEN 0 AND transactions_affected),
    decisions_becoming_needs_review INTEGER NOT NULL CHECK(decisions_becoming_needs_review BETWEEN 0 AND 50000),
    approved_sales_remaining_suppressed INTEGER NOT NULL CHECK(approved_sales_remaining_suppressed BETWEEN 0 AND 50000),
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

CREATE TABLE contact_change_event (
    event_id INTEGER PRIMARY KEY CHECK(event_id > 0),
    contact_id INTEGER NOT NULL REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    batch_id INTEGER NOT NULL REFERENCES contact_change_batch(batch_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    previous_event_id INTEGER CHECK(previous_event_id IS NULL OR previous_event_id < event_id),
    kind TEXT COLLATE BINARY NOT NULL CHECK(kind IN ('CreateManual','Rename','AddPhone','RemovePhone','ReplacePhone','RemoveContact','RestoreContact')),
    display_name TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(display_name AS BLOB)) BETWEEN 1 AND 131068),
    search_name TEXT COLLATE BINARY NOT NULL,
    removed INTEGER NOT NULL CHECK(removed IN (0,1)),
    phone_count INTEGER NOT NULL CHECK(phone_count BETWEEN 0 AND 5000),
    CHECK((removed=1)=(kind='RemoveContact')),
    UNIQUE(event_id, contact_id),
    UNIQUE(batch_id, contact_id),
    FOREIGN KEY(previous_event_id, contact_id) REFERENCES contact_change_event(event_id, contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE contact_change_head (
    contact_id INTEGER PRIMARY KEY REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    event_id INTEGER NOT NULL UNIQUE,
    FOREIGN KEY(event_id, contact_id) REFERENCES contact_change_event(event_id, contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE contact_app_phone (
    app_phone_id INTEGER PRIMARY KEY CHECK(app_phone_id > 0),
    contact_id INTEGER NOT NULL REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    introduced_batch_id INTEGER NOT NULL REFERENCES contact_change_batch(batch_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    raw_value TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(raw_value AS BLOB)) BETWEEN 1 AND 512),
    source_transaction_id INTEGER,
    source_phone_id INTEGER,
    CHECK((source_transaction_id IS NULL)=(source_phone_id IS NULL)),
    UNIQUE(app_phone_id, contact_id),
    FOREIGN KEY(source_phone_id, source_transaction_id) REFERENCES phone_entry(phone_id, transaction_id) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE contact_app_phone_evaluation (
    app_phone_id INTEGER PRIMARY KEY REFERENCES contact_app_phone(app_phone_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    revision INTEGER NOT NULL CHECK(revision > 0),
    state TEXT COLLATE BINARY NOT NULL CHECK(state IN ('Valid','Invalid','UnsupportedFormat','Ambiguous')),
    reason TEXT COLLATE BINARY NOT NULL,
    normalized_key TEXT COLLATE BINARY CHECK(normalized_key IS NULL OR (length(normalized_key)=10 AND instr(normalized_key,char(0))=0 AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key,1,1)='0' AND substr(normalized_key,2,1)<>'0')),
    rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    matching_fingerprint BLOB NOT NULL CHECK(length(matching_fingerprint)=32),
    evaluated_at TEXT COLLATE BINARY NOT NULL CHECK(length(evaluated_at)=29),
    CHECK((state='Valid')=(normalized_key IS NOT NULL)),
    CHECK((state='Valid' AND reason='Eligible') OR (state='Invalid' AND reason IN ('Empty','ControlCharacter','NoDigits','ContainsLetters','MalformedPlus')) OR (state='UnsupportedFormat' AND reason IN ('ServiceOrDialCode','UnsupportedCharacters','TooFewDigits','ForeignNumber','UnrecognizedForm')) OR (state='Ambiguous' AND reason IN ('MissingInternationalPrefix','TrunkPrefixAfterCountryCode')))
) STRICT;

CREATE TABLE contact_event_phone (
    event_id INTEGER NOT NULL REFERENCES contact_change_event(event_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    ordinal INTEGER NOT NULL CHECK(ordinal BETWEEN 1 AND 5000),
    entry_kind TEXT COLLATE BINARY NOT NULL CHECK(entry_kind IN ('Imported','App')),
    imported_phone_id INTEGER REFERENCES phone_entry(phone_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    app_phone_id INTEGER REFERENCES contact_app_phone(app_phone_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    CHECK((entry_kind='Imported' AND imported_phone_id IS NOT NULL AND app_phone_id IS NULL)
       OR (entry_kind='App' AND imported_phone_id IS NULL AND app_phone_id IS NOT NULL)),
    PRIMARY KEY(event_id, ordinal)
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
    transactions_evaluated INTEGER NOT NULL CHECK(transactions_evaluated BETWEEN 0 AND 50000),
    phones_evaluated INTEGER NOT NULL CHECK(phones_evaluated BETWEEN 0 AND 500000)
) STRICT;

CREATE TABLE contact_evaluation_count (
    batch_id INTEGER NOT NULL REFERENCES contact_change_batch(batch_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    account_id INTEGER NOT NULL REFERENCES account(account_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    side TEXT COLLATE BINARY NOT NULL CHECK(side IN ('Before','After')),
    status TEXT COLLATE BINARY NOT NULL CHECK(status IN ('Matched','Unmatched','Conflict','NotMatchable','NotApplicable')),
    conflict_state TEXT COLLATE BINARY NOT NULL CHECK(conflict_state IN ('None','Unresolved','Resolved','NeedsReview')),
    record_count INTEGER NOT NULL CHECK(record_count > 0),
    CHECK((status='Conflict')=(conflict_state<>'None')),
    PRIMARY KEY(batch_id, account_id, side, status, conflict_state)
) STRICT;

CREATE TABLE contact_evaluation_phone_count (
    batch_id INTEGER NOT NULL REFERENCES contact_change_batch(batch_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    side TEXT COLLATE BINARY NOT NULL CHECK(side IN ('Before','After')),
    state TEXT COLLATE BINARY NOT NULL CHECK(state IN ('Valid','Invalid','UnsupportedFormat','Ambiguous','Unclassified')),
    entry_count INTEGER NOT NULL CHECK(entry_count>=0),
    CHECK(state<>'Unclassified' OR side='Before'),
    PRIMARY KEY(batch_id, side, state)
) STRICT;

CREATE TABLE contact_evaluation_key_change (
    batch_id INTEGER NOT NULL REFERENCES contact_change_batch(batch_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    normalized_key TEXT COLLATE BINARY NOT NULL CHECK(length(normalized_key)=10 AND instr(normalized_key,char(0))=0 AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key,1,1)='0' AND substr(normalized_key,2,1)<>'0'),
    from_generation_id INTEGER,
    to_generation_id INTEGER NOT NULL,
    PRIMARY KEY(batch_id, normalized_key),
    FOREIGN KEY(from_generation_id, normalized_key) REFERENCES phone_key_generation(generation_id, normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT,
    FOREIGN KEY(to_generation_id, normalized_key) REFERENCES phone_key_generation(generation_id, normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE contact_evaluation_transaction_change (
    batch_id INTEGER NOT NULL REFERENCES contact_change_batch(batch_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    transaction_id INTEGER NOT NULL REFERENCES business_transaction(transaction_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    before_status TEXT COLLATE BINARY NOT NULL CHECK(before_status IN ('Matched','Unmatched','Conflict','NotMatchable','NotApplicable')),
    before_conflict TEXT COLLATE BINARY NOT NULL CHECK(before_conflict IN ('None','Unresolved','Resolved','NeedsReview')),
    after_status TEXT COLLATE BINARY NOT NULL CHECK(after_status IN ('Matched','Unmatched','Conflict','NotMatchable','NotApplicable')),
    after_conflict TEXT COLLATE BINARY NOT NULL CHECK(after_conflict IN ('None','Unresolved','Resolved','NeedsReview')),
    before_input_fingerprint BLOB NOT NULL CHECK(length(before_input_fingerprint)=32),
    after_input_fingerprint BLOB NOT NULL CHECK(length(after_input_fingerprint)=32),
    CHECK((before_status='Conflict')=(before_conflict<>'None')),
    CHECK((after_status='Conflict')=(after_conflict<>'None')),
    PRIMARY KEY(batch_id, transaction_id)
) STRICT;

CREATE TABLE contact_reimport_choice (
    import_id INTEGER PRIMARY KEY REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    policy TEXT COLLATE BINARY NOT NULL CHECK(policy IN ('RestoreAll','KeepRemoved')),
    candidate_count INTEGER NOT NULL CHECK(candidate_count BETWEEN 1 AND 1048576),
    candidate_digest BLOB NOT NULL CHECK(length(candidate_digest)=32),
    batch_id INTEGER UNIQUE REFERENCES contact_change_batch(batch_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    CHECK(policy<>'RestoreAll' OR candidate_count<=50000),
    CHECK((policy='RestoreAll')=(batch_id IS NOT NULL))
) STRICT;

-- Columns added to older tables.

ALTER TABLE contact ADD COLUMN creation_batch_id INTEGER REFERENCES contact_change_batch(batch_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED;

ALTER TABLE phone_key_generation ADD COLUMN holder_encoding TEXT COLLATE BINARY NOT NULL DEFAULT 'tovren.holders.v1' CHECK(holder_encoding IN ('tovren.holders.v1','tovren.holders.v2'));

-- The current state of every contact: its head event's snapshot, else its own row.

CREATE VIEW contact_effective_state AS
SELECT c.contact_id, c.origin, c.introduced_import_id, c.introducing_card_id, c.content_warning_hash, c.display_rule_version, c.creation_batch_id,
    CASE WHEN h.event_id IS NULL THEN c.display_name ELSE e.display_name END AS display_name,
    CASE WHEN h.event_id IS NULL THEN c.search_name ELSE e.search_name END AS search_name,
    CASE WHEN h.event_id IS NULL THEN 0 ELSE e.removed END AS removed,
    h.event_id AS head_event_id
FROM contact c
LEFT JOIN contact_change_head h ON h.contact_id=c.contact_id
LEFT JOIN contact_change_event e ON e.event_id=h.event_id;

CREATE VIEW contact_effective AS
SELECT contact_id, origin, introduced_import_id, introducing_card_id, content_warning_hash, display_rule_version, creation_batch_id,
    display_name, search_name, removed, head_event_id
FROM contact_effective_state WHERE removed=0;

CREATE VIEW contact_retained_phone AS
SELECT p.contact_id AS contact_id, 'Imported' AS entry_kind, p.phone_id AS entry_id, p.source_order AS ordinal, p.raw_value AS raw_value,
    p.parameters_raw AS parameters_raw, v.state AS state, v.reason AS reason, v.normalized_key AS normalized_key, v.revision AS revision,
    v.rule_version AS rule_version, v.matching_fingerprint AS matching_fingerprint
FROM phone_entry p LEFT JOIN phone_evaluation v ON v.phone_id=p.phone_id
WHERE p.contact_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM contact_change_head h WHERE h.contact_id=p.contact_id)
UNION ALL
SELECT h.contact_id, 'Imported', p.phone_id, ep.ordinal, p.raw_value, p.parameters_raw, v.state, v.reason, v.normalized_key, v.revision,
    v.rule_version, v.matching_fingerprint
FROM contact_change_head h
JOIN contact_event_phone ep ON ep.event_id=h.event_id AND ep.entry_kind='Imported'
JOIN phone_entry p ON p.phone_id=ep.imported_phone_id
LEFT JOIN phone_evaluation v ON v.phone_id=p.phone_id
UNION ALL
SELECT h.contact_id, 'App', a.app_phone_id, ep.ordinal, a.raw_value, '', v.state, v.reason, v.normalized_key, v.revision,
    v.rule_version, v.matching_fingerprint
FROM contact_change_head h
JOIN contact_event_phone ep ON ep.event_id=h.event_id AND ep.entry_kind='App'
JOIN contact_app_phone a ON a.app_phone_id=ep.app_phone_id
LEFT JOIN contact_app_phone_evaluation v ON v.app_phone_id=a.app_phone_id;

CREATE VIEW contact_effective_phone AS
SELECT r.contact_id, r.entry_kind, r.entry_id, r.ordinal, r.raw_value, r.parameters_raw, r.state, r.reason, r.normalized_key, r.revision,
    r.rule_version, r.matching_fingerprint
FROM contact_retained_phone r WHERE r.contact_id IN (SELECT e.contact_id FROM contact_effective e);

CREATE INDEX ix_contact_display_name ON contact(display_name COLLATE BINARY, contact_id);

CREATE INDEX ix_contact_event_display_name ON contact_change_event(display_name COLLATE BINARY, contact_id, event_id);

CREATE UNIQUE INDEX uq_contact_event_root ON contact_change_event(contact_id) WHERE previous_event_id IS NULL;

CREATE UNIQUE INDEX uq_contact_event_previous ON contact_change_event(previous_event_id) WHERE previous_event_id IS NOT NULL;

CREATE INDEX ix_contact_event_history ON contact_change_event(contact_id, event_id);

CREATE INDEX ix_app_phone_contact ON contact_app_phone(contact_id, app_phone_id);

CREATE INDEX ix_app_phone_eval_key ON contact_app_phone_evaluation(normalized_key, app_phone_id) WHERE state='Valid';

CREATE UNIQUE INDEX uq_event_imported_phone ON contact_event_phone(event_id, imported_phone_id) WHERE imported_phone_id IS NOT NULL;

CREATE UNIQUE INDEX uq_event_app_phone ON contact_event_phone(event_id, app_phone_id) WHERE app_phone_id IS NOT NULL;

CREATE INDEX ix_contact_evaluation_history ON contact_change_evaluation(finished_at, batch_id);

-- Guards of the contact-change records and the batch seal.

CREATE TRIGGER immutable_contact_change_batch_update BEFORE UPDATE ON contact_change_batch BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_change_batch_delete BEFORE DELETE ON contact_change_batch BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_change_event_update BEFORE UPDATE ON contact_change_event BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_change_event_delete BEFORE DELETE ON contact_change_event BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_app_phone_update BEFORE UPDATE ON contact_app_phone BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_app_phone_delete BEFORE DELETE ON contact_app_phone BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_event_phone_update BEFORE UPDATE ON contact_event_phone BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_event_phone_delete BEFORE DELETE ON contact_event_phone BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_change_evaluation_update BEFORE UPDATE ON contact_change_evaluation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_change_evaluation_delete BEFORE DELETE ON contact_change_evaluation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_evaluation_count_update BEFORE UPDATE ON contact_evaluation_count BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_evaluation_count_delete BEFORE DELETE ON contact_evaluation_count BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_evaluation_phone_count_update BEFORE UPDATE ON contact_evaluation_phone_count BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_evaluation_phone_count_delete BEFORE DELETE ON contact_evaluation_phone_count BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_evaluation_key_change_update BEFORE UPDATE ON contact_evaluation_key_change BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_evaluation_key_change_delete BEFORE DELETE ON contact_evaluation_key_change BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_evaluation_transaction_change_update BEFORE UPDATE ON contact_evaluation_transaction_change BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_evaluation_transaction_change_delete BEFORE DELETE ON contact_evaluation_transaction_change BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_reimport_choice_update BEFORE UPDATE ON contact_reimport_choice BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_reimport_choice_delete BEFORE DELETE ON contact_reimport_choice BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER contact_head_delete BEFORE DELETE ON contact_change_head BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER contact_reimport_choice_insert BEFORE INSERT ON contact_reimport_choice WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER clock_contact_change_batch_insert BEFORE INSERT ON contact_change_batch WHEN NOT (length(NEW.occurred_at)=29 AND NEW.occurred_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER clock_contact_change_evaluation_insert BEFORE INSERT ON contact_change_evaluation WHEN NOT (length(NEW.started_at)=29 AND NEW.started_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') OR NOT (length(NEW.finished_at)=29 AND NEW.finished_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER clock_contact_app_phone_evaluation_insert BEFORE INSERT ON contact_app_phone_evaluation WHEN NOT (length(NEW.evaluated_at)=29 AND NEW.evaluated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER clock_contact_app_phone_evaluation_update BEFORE UPDATE ON contact_app_phone_evaluation WHEN NOT (length(NEW.evaluated_at)=29 AND NEW.evaluated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER contact_origin_creation_insert BEFORE INSERT ON contact
    WHEN (NEW.origin='Manual' AND NEW.creation_batch_id IS NULL) OR (NEW.origin='VcfImport' AND NEW.creation_batch_id IS NOT NULL)
        OR (NEW.creation_batch_id IS NOT NULL AND EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=NEW.creation_batch_id))
BEGIN
    SELECT RAISE(ABORT,'CONTACT_CREATION_BATCH_INVALID');
END;

CREATE TRIGGER generation_v2_insert BEFORE INSERT ON phone_key_generation WHEN NEW.holder_encoding IS NOT 'tovren.holders.v2' BEGIN SELECT RAISE(ABORT,'HOLDER_ENCODING_REQUIRED'); END;

CREATE TRIGGER contact_event_chain_insert BEFORE INSERT ON contact_change_event
BEGIN
    SELECT RAISE(ABORT,'CONTACT_BATCH_SEALED') WHERE EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=NEW.batch_id);
    SELECT RAISE(ABORT,'CONTACT_PREDECESSOR_INVALID') WHERE NEW.previous_event_id IS NOT (SELECT h.event_id FROM contact_change_head h WHERE h.contact_id=NEW.contact_id);
    SELECT RAISE(ABORT,'CONTACT_TRANSITION_INVALID') WHERE NOT EXISTS(SELECT 1 FROM contact_effective_state s WHERE s.contact_id=NEW.contact_id AND (
        (NEW.kind='CreateManual' AND s.origin='Manual' AND s.head_event_id IS NULL AND s.creation_batch_id=NEW.batch_id AND s.removed=0)
        OR (NEW.kind<>'CreateManual' AND (s.origin='VcfImport' OR s.head_event_id IS NOT NULL)
            AND ((NEW.kind='RestoreContact' AND s.removed=1) OR (NEW.kind<>'RestoreContact' AND s.removed=0)))));
    SELECT RAISE(ABORT,'CONTACT_NAME_CHANGED_IN_OTHER_ACTION') WHERE NEW.kind NOT IN ('Rename','CreateManual') AND NOT EXISTS(SELECT 1 FROM contact_effective_state s
        WHERE s.contact_id=NEW.contact_id AND s.display_name IS NEW.display_name AND s.search_name IS NEW.search_name);
END;

CREATE TRIGGER contact_event_phone_insert BEFORE INSERT ON contact_event_phone
BEGIN
    SELECT RAISE(ABORT,'CONTACT_BATCH_SEALED') WHERE EXISTS(SELECT 1 FROM contact_change_event e JOIN contact_change_batch b ON b.batch_id=e.batch_id
        WHERE e.event_id=NEW.event_id);
    SELECT RAISE(ABORT,'CONTACT_PHONE_OWNER_INVALID') WHERE NOT EXISTS(SELECT 1 FROM contact_change_event e WHERE e.event_id=NEW.event_id AND e.contact_id=CASE
        WHEN NEW.entry_kind='Imported' THEN (SELECT p.contact_id FROM phone_entry p WHERE p.phone_id=NEW.imported_phone_id)
        ELSE (SELECT a.contact_id FROM contact_app_phone a WHERE a.app_phone_id=NEW.app_phone_id) END);
END;

CREATE TRIGGER contact_head_insert BEFORE INSERT ON contact_change_head
BEGIN
    SELECT RAISE(ABORT,'CONTACT_HEAD_INVALID') WHERE EXISTS(SELECT 1 FROM contact_change_head h WHERE h.contact_id=NEW.contact_id)
        OR NOT EXISTS(SELECT 1 FROM contact_change_event e WHERE e.event_id=NEW.event_id AND e.contact_id=NEW.contact_id AND e.previous_event_id IS NULL
            AND NOT EXISTS(SELECT 1 FROM contact_change_event f WHERE f.previous_event_id=e.event_id) AND NOT EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=e.batch_id));
END;

CREATE TRIGGER contact_head_update BEFORE UPDATE ON contact_change_head
BEGIN
    SELECT RAISE(ABORT,'CONTACT_HEAD_INVALID') WHERE NEW.contact_id IS NOT OLD.contact_id
        OR NOT EXISTS(SELECT 1 FROM contact_change_event e WHERE e.event_id=NEW.event_id AND e.contact_id=NEW.contact_id AND e.previous_event_id IS OLD.event_id
            AND NOT EXISTS(SELECT 1 FROM contact_change_event f WHERE f.previous_event_id=e.event_id) AND NOT EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=e.batch_id));
END;

CREATE TRIGGER app_phone_insert BEFORE INSERT ON contact_app_phone
BEGIN
    SELECT RAISE(ABORT,'CONTACT_BATCH_SEALED') WHERE EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=NEW.introduced_batch_id);
    SELECT RAISE(ABORT,'QUICK_SAVE_SOURCE_INVALID') WHERE NEW.source_phone_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM phone_entry p
        WHERE p.phone_id=NEW.source_phone_id AND p.transaction_id=NEW.source_transaction_id AND p.field_code='O');
END;

CREATE TRIGGER app_evaluation_insert BEFORE INSERT ON contact_app_phone_evaluation
    WHEN NEW.revision<>1 OR EXISTS(SELECT 1 FROM contact_app_phone_evaluation v WHERE v.app_phone_id=NEW.app_phone_id)
BEGIN
    SELECT RAISE(ABORT,'PHONE_EVALUATION_INITIAL_REVISION_INVALID');
END;

CREATE TRIGGER app_evaluation_update BEFORE UPDATE ON contact_app_phone_evaluation
BEGIN
    SELECT RAISE(ABORT,'IMMUTABLE_DERIVED_IDENTITY') WHERE NEW.app_phone_id IS NOT OLD.app_phone_id;
    SELECT RAISE(ABORT,'PHONE_EVALUATION_REVISION_INVALID') WHERE CASE
        WHEN NEW.state IS NOT OLD.state OR NEW.reason IS NOT OLD.reason OR NEW.normalized_key IS NOT OLD.normalized_key THEN NEW.revision IS NOT OLD.revision+1
        ELSE NEW.revision IS NOT OLD.revision END;
END;

CREATE TRIGGER app_evaluation_delete BEFORE DELETE ON contact_app_phone_evaluation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_DERIVED_IDENTITY'); END;

CREATE TRIGGER sealed_contact_change_evaluation_insert BEFORE INSERT ON contact_change_evaluation WHEN EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=NEW.batch_id) BEGIN SELECT RAISE(ABORT,'CONTACT_BATCH_SEALED'); END;

CREATE TRIGGER sealed_contact_evaluation_count_insert BEFORE INSERT ON contact_evaluation_count WHEN EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=NEW.batch_id) BEGIN SELECT RAISE(ABORT,'CONTACT_BATCH_SEALED'); END;

CREATE TRIGGER sealed_contact_evaluation_phone_count_insert BEFORE INSERT ON contact_evaluation_phone_count WHEN EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=NEW.batch_id) BEGIN SELECT RAISE(ABORT,'CONTACT_BATCH_SEALED'); END;

CREATE TRIGGER sealed_contact_evaluation_key_change_insert BEFORE INSERT ON contact_evaluation_key_change WHEN EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=NEW.batch_id) BEGIN SELECT RAISE(ABORT,'CONTACT_BATCH_SEALED'); END;

CREATE TRIGGER sealed_contact_evaluation_transaction_change_insert BEFORE INSERT ON contact_evaluation_transaction_change WHEN EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=NEW.batch_id) BEGIN SELECT RAISE(ABORT,'CONTACT_BATCH_SEALED'); END;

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
        AND (EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id AND e.kind<>'RemoveContact') OR EXISTS(SELECT 1 FROM contact_effective));
    SELECT RAISE(ABORT,'CONTACT_RESTORE_IMPORT_INVALID') WHERE NEW.kind='VcfRestore' AND (EXISTS(SELECT 1 FROM committed_import i WHERE i.import_id=NEW.import_id)
        OR EXISTS(SELECT 1 FROM contact_change_event e WHERE e.batch_id=NEW.batch_id AND e.kind<>'RestoreContact'));
    SELECT RAISE(ABORT,'CONTACT_EVALUATION_CAUSE_INVALID') WHERE EXISTS(SELECT 1 FROM contact_change_evaluation v WHERE v.batch_id=NEW.batch_id
        AND v.legacy_reevaluation_id IS NOT NULL AND NOT (NEW.kind='VcfRestore' AND EXISTS(SELECT 1 FROM reevaluation r
            WHERE r.reevaluation_id=v.legacy_reevaluation_id AND r.trigger_kind='ContactImport' AND r.trigger_import_id=NEW.import_id)));
END;

CREATE TRIGGER contact_batch_result_shape BEFORE INSERT ON contact_change_batch WHEN NEW.result_attributed_contact IS NOT NULL AND NEW.source_transaction_id IS NULL BEGIN SELECT RAISE(ABORT,'CONTACT_RESULT_SHAPE_INVALID'); END;

CREATE TRIGGER contact_restoration_import_seal BEFORE INSERT ON committed_import
BEGIN
    SELECT RAISE(ABORT,'CONTACT_RESTORE_REPLAY_REQUIRED') WHERE EXISTS(SELECT 1 FROM contact_reimport_choice c WHERE c.import_id=NEW.import_id)
        AND NOT (NEW.source_kind='ContactsVcf' AND EXISTS(SELECT 1 FROM source_file s WHERE s.source_id=NEW.source_id AND s.first_import_id<>NEW.import_id));
    SELECT RAISE(ABORT,'CONTACT_RESTORE_BATCH_REQUIRED') WHERE EXISTS(SELECT 1 FROM contact_reimport_choice c WHERE c.import_id=NEW.import_id AND c.policy='RestoreAll'
        AND NOT EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=c.batch_id AND b.kind='VcfRestore' AND b.import_id=NEW.import_id
            AND b.member_count=c.candidate_count));
    SELECT RAISE(ABORT,'CONTACT_RESTORE_CHOICE_REQUIRED') WHERE EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.import_id=NEW.import_id
        AND NOT EXISTS(SELECT 1 FROM contact_reimport_choice c WHERE c.import_id=NEW.import_id AND c.policy='RestoreAll' AND c.batch_id=b.batch_id));
    SELECT RAISE(ABORT,'CONTACT_RESTORE_MEMBER_INVALID') WHERE EXISTS(SELECT 1 FROM contact_reimport_choice c JOIN contact_change_event e ON e.batch_id=c.batch_id
        WHERE c.import_id=NEW.import_id AND NOT EXISTS(SELECT 1 FROM card_occurrence k JOIN source_file s ON s.first_import_id=k.import_id WHERE s.source_id=NEW.source_id AND k.classification='New' AND k.contact_id=e.contact_id));
    SELECT RAISE(ABORT,'CONTACT_RESTORE_ALL_INCOMPLETE') WHERE EXISTS(SELECT 1 FROM contact_reimport_choice c WHERE c.import_id=NEW.import_id AND c.policy='RestoreAll')
        AND EXISTS(SELECT 1 FROM card_occurrence k JOIN source_file s ON s.first_import_id=k.import_id WHERE s.source_id=NEW.source_id AND k.classification='New' AND EXISTS(SELECT 1 FROM contact_effective_state x WHERE x.contact_id=k.contact_id AND x.removed=1));
END;

-- A resolution now selects among the contacts that are not removed.

DROP TRIGGER resolution_event_transition_insert;

CREATE TRIGGER resolution_event_transition_insert BEFORE INSERT ON resolution_event
BEGIN
    SELECT RAISE(ABORT,'RESOLUTION_FIRST_EVENT_MUST_ACTIVATE') WHERE NEW.previous_event_id IS NULL AND NEW.event_type<>'Activated';
    SELECT RAISE(ABORT,'RESOLUTION_EVENT_BRANCH') WHERE NEW.previous_event_id IS NOT NULL
        AND EXISTS(SELECT 1 FROM resolution_event e WHERE e.previous_event_id=NEW.previous_event_id);
    SELECT RAISE(ABORT,'RESOLUTION_EVENT_TRANSITION_INVALID') WHERE NEW.previous_event_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM resolution_event p
        WHERE p.event_id=NEW.previous_event_id AND p.decision_id=NEW.decision_id
        AND ((p.state_after='Active' AND NEW.event_type IN ('NeedsReview','Superseded','Revoked','CarriedForward'))
          OR (p.state_after='NeedsReview' AND NEW.event_type IN ('Superseded','Revoked'))));
    SELECT RAISE(ABORT,'RESOLUTION_CARRY_FINGERPRINT_MISMATCH') WHERE NEW.event_type='CarriedForward' AND NOT EXISTS(SELECT 1 FROM resolution_event p
        JOIN rule_set a ON a.rule_version=p.rule_version JOIN rule_set b ON b.rule_version=NEW.rule_version
        WHERE p.event_id=NEW.previous_event_id AND a.matching_fingerprint IS NOT NULL AND b.matching_fingerprint IS NOT NULL
        AND a.matching_fingerprint=b.matching_fingerprint);
    SELECT RAISE(ABORT,'RESOLUTION_GENERATION_NOT_CURRENT') WHERE NOT EXISTS(SELECT 1 FROM phone_key_current k
        WHERE k.normalized_key=NEW.normalized_key AND k.generation_id=NEW.generation_id);
    SELECT RAISE(ABORT,'RESOLUTION_ACTIVATION_WITNESS_INVALID') WHERE NEW.event_type='Activated' AND NOT EXISTS(SELECT 1 FROM resolution_decision d
        JOIN contact_effective c ON c.contact_id=d.selected_contact_id
        JOIN phone_key_generation g ON g.generation_id=d.decision_generation_id AND g.normalized_key=d.normalized_key
        JOIN rule_set r ON r.rule_version=d.rule_version
        JOIN workspace_state w ON w.singleton=1
        WHERE d.decision_id=NEW.decision_id AND d.normalized_key=NEW.normalized_key AND d.decision_generation_id=NEW.generation_id
        AND d.rule_version=NEW.rule_version AND d.selected_display_name IS c.display_name
        AND r.matching_fingerprint IS NOT NULL AND g.matching_fingerprint IS r.matching_fingerprint AND w.classified_fingerprint IS r.matching_fingerprint
        AND EXISTS(SELECT 1 FROM phone_key_holder h WHERE h.normalized_key=d.normalized_key AND h.contact_id=d.selected_contact_id)
        AND NOT EXISTS(SELECT 1 FROM resolution_holder s WHERE s.decision_id=d.decision_id
            AND NOT EXISTS(SELECT 1 FROM phone_key_holder h WHERE h.normalized_key=d.normalized_key AND h.contact_id=s.contact_id))
        AND NOT EXISTS(SELECT 1 FROM phone_key_holder h WHERE h.normalized_key=d.normalized_key
            AND NOT EXISTS(SELECT 1 FROM resolution_holder s WHERE s.decision_id=d.decision_id AND s.contact_id=h.contact_id)));
    SELECT RAISE(ABORT,'RESOLUTION_PREDECESSOR_NOT_TERMINAL') WHERE NEW.event_type='Activated' AND EXISTS(SELECT 1 FROM resolution_decision d
        WHERE d.decision_id=NEW.decision_id AND d.previous_decision_id IS NOT NULL
        AND NOT EXISTS(SELECT 1 FROM resolution_event e WHERE e.decision_id=d.previous_decision_id AND e.state_after IN ('Superseded','Revoked')
            AND NOT EXISTS(SELECT 1 FROM resolution_event f WHERE f.previous_event_id=e.event_id)));
END;
