-- Migration 7: rebuilds contact with its origin column. The runner executes the
-- phases below in order inside one transaction and proves the result.
-- M7-CHUNK: create-and-copy
CREATE TABLE contact_v7 (contact_id INTEGER PRIMARY KEY CHECK(contact_id > 0), introduced_import_id INTEGER REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED, introducing_card_id INTEGER UNIQUE, display_name TEXT COLLATE BINARY NOT NULL, search_name TEXT COLLATE BINARY NOT NULL, display_rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT, content_warning_hash BLOB, origin TEXT COLLATE BINARY NOT NULL CHECK(origin IN ('VcfImport','Manual')), CHECK((origin='VcfImport' AND introduced_import_id IS NOT NULL AND introducing_card_id IS NOT NULL AND content_warning_hash IS NOT NULL AND length(content_warning_hash)=32) OR (origin='Manual' AND introduced_import_id IS NULL AND introducing_card_id IS NULL AND content_warning_hash IS NULL)), FOREIGN KEY(introducing_card_id, contact_id, introduced_import_id) REFERENCES card_occurrence(card_id, contact_id, import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED) STRICT;
INSERT INTO contact_v7 (contact_id,introduced_import_id,introducing_card_id,display_name,search_name,display_rule_version,content_warning_hash,origin) SELECT contact_id,introduced_import_id,introducing_card_id,display_name,search_name,display_rule_version,content_warning_hash,'VcfImport' FROM contact;
-- M7-CHUNK: replace
DROP TRIGGER card_occurrence_identity_insert;
DROP TRIGGER phone_entry_source_insert;
DROP TRIGGER committed_import_seal_insert;
DROP TRIGGER resolution_event_transition_insert;
DROP TABLE contact;
ALTER TABLE contact_v7 RENAME TO contact;
-- M7-CHUNK: indexes-and-guards
CREATE INDEX ix_contact_search ON contact(search_name, contact_id);
CREATE INDEX ix_contact_content_warning ON contact(content_warning_hash, contact_id);
CREATE TRIGGER immutable_contact_update BEFORE UPDATE ON contact BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;
CREATE TRIGGER immutable_contact_delete BEFORE DELETE ON contact BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;
CREATE TRIGGER sealed_contact_insert BEFORE INSERT ON contact WHEN NEW.origin='VcfImport' AND EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.introduced_import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;
-- M7-CHUNK: dependency-card-identity
CREATE TRIGGER card_occurrence_identity_insert BEFORE INSERT ON card_occurrence
BEGIN
    SELECT RAISE(ABORT,'INTRODUCING_CARD_REQUIRED') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM contact c
        WHERE c.contact_id=NEW.contact_id AND c.introducing_card_id=NEW.card_id AND c.introduced_import_id=NEW.import_id);
    SELECT RAISE(ABORT,'DUPLICATE_CARD_REQUIRES_COMMITTED_CONTACT') WHERE NEW.classification='Duplicate' AND NOT EXISTS(SELECT 1 FROM card_occurrence n
        JOIN committed_import i ON i.import_id=n.import_id WHERE n.contact_id=NEW.contact_id AND n.classification='New');
END;
-- M7-CHUNK: dependency-phone-source
CREATE TRIGGER phone_entry_source_insert BEFORE INSERT ON phone_entry
BEGIN
    SELECT RAISE(ABORT,'PHONE_CONTACT_SOURCE_MISMATCH') WHERE NEW.contact_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM contact c
        JOIN card_property p ON p.card_id=c.introducing_card_id
        WHERE c.contact_id=NEW.contact_id AND c.introduced_import_id=NEW.introduced_import_id AND p.property_id=NEW.property_id
        AND p.recognized_name='TEL' AND p.decoded_value IS NEW.raw_value AND p.parameters_raw IS NEW.parameters_raw
        AND p.property_ordinal=NEW.source_order);
    SELECT RAISE(ABORT,'PHONE_TRANSACTION_SOURCE_MISMATCH') WHERE NEW.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM business_transaction t
        JOIN transaction_occurrence o ON o.occurrence_id=t.introducing_occurrence_id
        WHERE t.transaction_id=NEW.transaction_id AND t.introduced_import_id=NEW.introduced_import_id AND NEW.parameters_raw=''
        AND ((NEW.field_code='O' AND NEW.source_order=15 AND o.raw_o<>'' AND o.raw_o IS NEW.raw_value)
          OR (NEW.field_code='P' AND NEW.source_order=16 AND o.raw_p<>'' AND o.raw_p IS NEW.raw_value)
          OR (NEW.field_code='Z' AND NEW.source_order=26 AND o.raw_z<>'' AND o.raw_z IS NEW.raw_value)
          OR (NEW.field_code='AE' AND NEW.source_order=31 AND o.raw_ae<>'' AND o.raw_ae IS NEW.raw_value)));
END;
-- M7-CHUNK: dependency-import-seal
CREATE TRIGGER committed_import_seal_insert BEFORE INSERT ON committed_import
BEGIN
    SELECT RAISE(ABORT,'IMPORT_SEAL_SOURCE_MISMATCH') WHERE NOT EXISTS(SELECT 1 FROM source_file s WHERE s.source_id=NEW.source_id AND s.source_kind=NEW.source_kind);
    SELECT RAISE(ABORT,'IMPORT_SEAL_FIRST_IMPORT_MISMATCH') WHERE NOT EXISTS(SELECT 1 FROM source_file s WHERE s.source_id=NEW.source_id AND (
        (s.first_import_id=NEW.import_id AND NOT EXISTS(SELECT 1 FROM committed_import c WHERE c.source_id=NEW.source_id))
        OR (s.first_import_id<>NEW.import_id AND EXISTS(SELECT 1 FROM committed_import f WHERE f.import_id=s.first_import_id AND f.source_id=NEW.source_id AND f.source_kind=NEW.source_kind))));
    SELECT RAISE(ABORT,'IMPORT_SEAL_TRANSACTION_TITLE_REQUIRED') WHERE NEW.source_kind='TransactionsXlsx' AND NEW.raw_title IS NULL;
    SELECT RAISE(ABORT,'IMPORT_SEAL_HEADER_CARDINALITY') WHERE (SELECT count(*) FROM import_header h WHERE h.import_id=NEW.import_id)
        <>CASE WHEN NEW.source_kind='TransactionsXlsx' THEN 37 ELSE 0 END;
    SELECT RAISE(ABORT,'IMPORT_SEAL_SOURCE_KIND_CONTENT') WHERE (NEW.source_kind='TransactionsXlsx' AND EXISTS(SELECT 1 FROM card_occurrence c WHERE c.import_id=NEW.import_id))
        OR (NEW.source_kind='ContactsVcf' AND EXISTS(SELECT 1 FROM transaction_occurrence o WHERE o.import_id=NEW.import_id));
    SELECT RAISE(ABORT,'IMPORT_SEAL_OCCURRENCE_COUNTS') WHERE NEW.source_kind='TransactionsXlsx' AND NOT EXISTS(SELECT 1 FROM (
        SELECT count(*) AS n, coalesce(sum(classification='New'),0) AS nw, coalesce(sum(classification='Duplicate'),0) AS dup,
            coalesce(sum(classification='InFileDuplicate'),0) AS fd, coalesce(sum(classification='EmptyRow'),0) AS er
        FROM transaction_occurrence WHERE import_id=NEW.import_id) x
        WHERE x.n=NEW.records_read AND x.nw=NEW.new_transactions AND x.dup=NEW.duplicate_records AND x.fd=NEW.in_file_duplicates AND x.er=NEW.empty_rows);
    SELECT RAISE(ABORT,'IMPORT_SEAL_CARD_COUNTS') WHERE NEW.source_kind='ContactsVcf' AND NOT EXISTS(SELECT 1 FROM (
        SELECT count(*) AS n, coalesce(sum(classification='New'),0) AS nw, coalesce(sum(classification='Duplicate'),0) AS dup,
            coalesce(sum(classification='Empty'),0) AS em
        FROM card_occurrence WHERE import_id=NEW.import_id) x
        WHERE x.n=NEW.records_read AND x.nw=NEW.new_contacts AND x.dup=NEW.duplicate_records AND x.em=NEW.empty_cards);
    SELECT RAISE(ABORT,'IMPORT_SEAL_NEW_TRANSACTION_COUNT') WHERE (SELECT count(*) FROM business_transaction t WHERE t.introduced_import_id=NEW.import_id)<>NEW.new_transactions;
    SELECT RAISE(ABORT,'IMPORT_SEAL_TRANSACTION_RECIPROCAL') WHERE EXISTS(SELECT 1 FROM business_transaction t WHERE t.introduced_import_id=NEW.import_id
        AND NOT EXISTS(SELECT 1 FROM transaction_occurrence o WHERE o.occurrence_id=t.introducing_occurrence_id AND o.import_id=NEW.import_id
            AND o.transaction_id=t.transaction_id AND o.classification='New'));
    SELECT RAISE(ABORT,'IMPORT_SEAL_TRANSACTION_RECIPROCAL') WHERE EXISTS(SELECT 1 FROM transaction_occurrence o WHERE o.import_id=NEW.import_id AND o.classification='New'
        AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.introducing_occurrence_id=o.occurrence_id AND t.transaction_id=o.transaction_id
            AND t.introduced_import_id=NEW.import_id));
    SELECT RAISE(ABORT,'IMPORT_SEAL_TRANSACTION_CLASSIFICATION') WHERE EXISTS(SELECT 1 FROM transaction_occurrence o JOIN business_transaction t ON t.transaction_id=o.transaction_id
            WHERE o.import_id=NEW.import_id AND o.classification='Duplicate'
            AND (t.introduced_import_id=NEW.import_id OR NOT EXISTS(SELECT 1 FROM committed_import c WHERE c.import_id=t.introduced_import_id)))
        OR EXISTS(SELECT 1 FROM transaction_occurrence o WHERE o.import_id=NEW.import_id AND o.classification='InFileDuplicate'
            AND NOT EXISTS(SELECT 1 FROM transaction_occurrence p WHERE p.import_id=NEW.import_id AND p.transaction_id=o.transaction_id AND p.source_record<o.source_record));
    SELECT RAISE(ABORT,'IMPORT_SEAL_ORPHAN_ACCOUNT') WHERE EXISTS(SELECT 1 FROM account a WHERE a.introduced_import_id=NEW.import_id
        AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.account_id=a.account_id AND t.introduced_import_id=NEW.import_id));
    SELECT RAISE(ABORT,'IMPORT_SEAL_SOURCE_KIND_CONTENT') WHERE NEW.source_kind='ContactsVcf' AND (EXISTS(SELECT 1 FROM account a WHERE a.introduced_import_id=NEW.import_id)
        OR EXISTS(SELECT 1 FROM business_transaction t WHERE t.introduced_import_id=NEW.import_id));
    SELECT RAISE(ABORT,'IMPORT_SEAL_NEW_CONTACT_COUNT') WHERE (SELECT count(*) FROM contact c WHERE c.introduced_import_id=NEW.import_id)<>NEW.new_contacts;
    SELECT RAISE(ABORT,'IMPORT_SEAL_CONTACT_RECIPROCAL') WHERE EXISTS(SELECT 1 FROM contact c WHERE c.introduced_import_id=NEW.import_id
        AND NOT EXISTS(SELECT 1 FROM card_occurrence k WHERE k.card_id=c.introducing_card_id AND k.import_id=NEW.import_id AND k.classification='New'
            AND k.contact_id=c.contact_id));
    SELECT RAISE(ABORT,'IMPORT_SEAL_CONTACT_RECIPROCAL') WHERE EXISTS(SELECT 1 FROM card_occurrence k WHERE k.import_id=NEW.import_id AND k.classification='New'
        AND NOT EXISTS(SELECT 1 FROM contact c WHERE c.contact_id=k.contact_id AND c.introducing_card_id=k.card_id AND c.introduced_import_id=NEW.import_id));
    SELECT RAISE(ABORT,'IMPORT_SEAL_CARD_PROPERTY_CARDINALITY') WHERE EXISTS(SELECT 1 FROM card_occurrence k WHERE k.import_id=NEW.import_id AND k.classification<>'Empty'
        AND NOT EXISTS(SELECT 1 FROM card_property p WHERE p.card_id=k.card_id));
    SELECT RAISE(ABORT,'IMPORT_SEAL_CARD_CLASSIFICATION') WHERE (SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id)=NEW.import_id
        AND EXISTS(SELECT 1 FROM card_occurrence k WHERE k.import_id=NEW.import_id AND k.classification='Duplicate');
    SELECT RAISE(ABORT,'IMPORT_SEAL_CARD_CLASSIFICATION') WHERE (SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id)<>NEW.import_id
        AND EXISTS(SELECT 1 FROM card_occurrence k WHERE k.import_id=NEW.import_id AND k.classification NOT IN ('Empty','Duplicate'));
    SELECT RAISE(ABORT,'IMPORT_SEAL_CARD_REPLAY_ASSOCIATION') WHERE (SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id)<>NEW.import_id AND EXISTS(SELECT 1 FROM card_occurrence k WHERE k.import_id=NEW.import_id
        AND NOT EXISTS(SELECT 1 FROM card_occurrence f WHERE f.import_id=(SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id) AND f.card_ordinal=k.card_ordinal
            AND ((f.classification='Empty' AND k.classification='Empty')
              OR (f.classification='New' AND k.classification='Duplicate' AND k.contact_id IS f.contact_id))));
    SELECT RAISE(ABORT,'IMPORT_SEAL_CARD_REPLAY_POSITION') WHERE (SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id)<>NEW.import_id AND EXISTS(SELECT 1 FROM card_occurrence k
        JOIN card_occurrence f ON f.import_id=(SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id) AND f.card_ordinal=k.card_ordinal
        WHERE k.import_id=NEW.import_id AND k.physical_line_start<>f.physical_line_start);
    SELECT RAISE(ABORT,'IMPORT_SEAL_CARD_REPLAY_CARDINALITY') WHERE (SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id)<>NEW.import_id AND EXISTS(SELECT 1 FROM card_occurrence f WHERE f.import_id=(SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id)
        AND NOT EXISTS(SELECT 1 FROM card_occurrence k WHERE k.import_id=NEW.import_id AND k.card_ordinal=f.card_ordinal));
    SELECT RAISE(ABORT,'IMPORT_SEAL_CARD_REPLAY_PROPERTIES') WHERE (SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id)<>NEW.import_id AND EXISTS(SELECT 1 FROM card_occurrence k
        JOIN card_occurrence f ON f.import_id=(SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id) AND f.card_ordinal=k.card_ordinal
        JOIN card_property p ON p.card_id=k.card_id
        WHERE k.import_id=NEW.import_id AND NOT EXISTS(SELECT 1 FROM card_property q WHERE q.card_id=f.card_id AND q.property_ordinal=p.property_ordinal
            AND q.logical_line_raw IS p.logical_line_raw AND q.name_raw IS p.name_raw AND q.parameters_raw IS p.parameters_raw AND q.decoded_value IS p.decoded_value AND q.recognized_name IS p.recognized_name AND q.n_family IS p.n_family AND q.n_given IS p.n_given AND q.n_middle IS p.n_middle AND q.n_prefix IS p.n_prefix AND q.n_suffix IS p.n_suffix));
    SELECT RAISE(ABORT,'IMPORT_SEAL_CARD_REPLAY_PROPERTIES') WHERE (SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id)<>NEW.import_id AND EXISTS(SELECT 1 FROM card_occurrence k
        JOIN card_occurrence f ON f.import_id=(SELECT s.first_import_id FROM source_file s WHERE s.source_id=NEW.source_id) AND f.card_ordinal=k.card_ordinal
        JOIN card_property q ON q.card_id=f.card_id
        WHERE k.import_id=NEW.import_id AND NOT EXISTS(SELECT 1 FROM card_property p WHERE p.card_id=k.card_id AND p.property_ordinal=q.property_ordinal
            AND q.logical_line_raw IS p.logical_line_raw AND q.name_raw IS p.name_raw AND q.parameters_raw IS p.parameters_raw AND q.decoded_value IS p.decoded_value AND q.recognized_name IS p.recognized_name AND q.n_family IS p.n_family AND q.n_given IS p.n_given AND q.n_middle IS p.n_middle AND q.n_prefix IS p.n_prefix AND q.n_suffix IS p.n_suffix));
    SELECT RAISE(ABORT,'IMPORT_SEAL_SOURCE_KIND_CONTENT') WHERE NEW.source_kind='TransactionsXlsx' AND (EXISTS(SELECT 1 FROM contact c WHERE c.introduced_import_id=NEW.import_id)
        OR EXISTS(SELECT 1 FROM card_occurrence k WHERE k.import_id=NEW.import_id));
    SELECT RAISE(ABORT,'IMPORT_SEAL_PHONE_EVALUATION') WHERE EXISTS(SELECT 1 FROM phone_entry p WHERE p.introduced_import_id=NEW.import_id
        AND NOT EXISTS(SELECT 1 FROM phone_evaluation e JOIN rule_set r ON r.rule_version=e.rule_version
            WHERE e.phone_id=p.phone_id AND e.rule_version=NEW.rule_version AND e.matching_fingerprint IS r.matching_fingerprint));
    SELECT RAISE(ABORT,'IMPORT_SEAL_TRANSACTION_PHONE_ASSOCIATION') WHERE EXISTS(SELECT 1 FROM phone_entry p WHERE p.introduced_import_id=NEW.import_id AND p.transaction_id IS NOT NULL
        AND NOT EXISTS(SELECT 1 FROM business_transaction t JOIN transaction_occurrence o ON o.occurrence_id=t.introducing_occurrence_id
            WHERE t.transaction_id=p.transaction_id AND t.introduced_import_id=NEW.import_id AND p.parameters_raw=''
            AND ((p.field_code='O' AND p.source_order=15 AND p.raw_value IS o.raw_o) OR (p.field_code='P' AND p.source_order=16 AND p.raw_value IS o.raw_p)
              OR (p.field_code='Z' AND p.source_order=26 AND p.raw_value IS o.raw_z) OR (p.field_code='AE' AND p.source_order=31 AND p.raw_value IS o.raw_ae))));
    SELECT RAISE(ABORT,'IMPORT_SEAL_TRANSACTION_PHONE_CARDINALITY') WHERE EXISTS(SELECT 1 FROM business_transaction t JOIN transaction_occurrence o ON o.occurrence_id=t.introducing_occurrence_id
        WHERE t.introduced_import_id=NEW.import_id AND (
            (o.raw_o<>'')<>EXISTS(SELECT 1 FROM phone_entry p WHERE p.transaction_id=t.transaction_id AND p.field_code='O')
            OR (o.raw_p<>'')<>EXISTS(SELECT 1 FROM phone_entry p WHERE p.transaction_id=t.transaction_id AND p.field_code='P')
            OR (o.raw_z<>'')<>EXISTS(SELECT 1 FROM phone_entry p WHERE p.transaction_id=t.transaction_id AND p.field_code='Z')
            OR (o.raw_ae<>'')<>EXISTS(SELECT 1 FROM phone_entry p WHERE p.transaction_id=t.transaction_id AND p.field_code='AE')));
    SELECT RAISE(ABORT,'IMPORT_SEAL_CONTACT_PHONE_ASSOCIATION') WHERE EXISTS(SELECT 1 FROM phone_entry p WHERE p.introduced_import_id=NEW.import_id AND p.contact_id IS NOT NULL
        AND NOT EXISTS(SELECT 1 FROM contact c JOIN card_property q ON q.card_id=c.introducing_card_id
            WHERE c.contact_id=p.contact_id AND c.introduced_import_id=NEW.import_id AND q.property_id=p.property_id AND q.recognized_name='TEL'
            AND q.decoded_value IS p.raw_value AND q.parameters_raw IS p.parameters_raw AND q.property_ordinal=p.source_order));
    SELECT RAISE(ABORT,'IMPORT_SEAL_CONTACT_PHONE_CARDINALITY') WHERE EXISTS(SELECT 1 FROM contact c JOIN card_property q ON q.card_id=c.introducing_card_id
        WHERE c.introduced_import_id=NEW.import_id AND q.recognized_name='TEL' AND NOT EXISTS(SELECT 1 FROM phone_entry p WHERE p.property_id=q.property_id));
    SELECT RAISE(ABORT,'IMPORT_SEAL_MATCH_RESULT') WHERE EXISTS(SELECT 1 FROM business_transaction t WHERE t.introduced_import_id=NEW.import_id
        AND NOT EXISTS(SELECT 1 FROM match_result m JOIN rule_set r ON r.rule_version=m.rule_version WHERE m.transaction_id=t.transaction_id
            AND m.rule_version=NEW.rule_version AND m.matching_fingerprint IS r.matching_fingerprint AND m.explicitly_stale=0));
    SELECT RAISE(ABORT,'IMPORT_SEAL_WARNING_NOT_ACKNOWLEDGED') WHERE EXISTS(SELECT 1 FROM import_finding f WHERE f.import_id=NEW.import_id AND f.severity='Warning'
        AND NOT EXISTS(SELECT 1 FROM import_warning_ack a WHERE a.import_id=NEW.import_id AND a.warning_code=f.code));
    SELECT RAISE(ABORT,'IMPORT_SEAL_ACK_WITHOUT_WARNING') WHERE EXISTS(SELECT 1 FROM import_warning_ack a WHERE a.import_id=NEW.import_id
        AND NOT EXISTS(SELECT 1 FROM import_finding f WHERE f.import_id=NEW.import_id AND f.severity='Warning' AND f.code=a.warning_code));
    SELECT RAISE(ABORT,'IMPORT_SEAL_TRANSACTION_SUMMARY_KIND') WHERE NEW.source_kind='ContactsVcf'
        AND EXISTS(SELECT 1 FROM import_transaction_summary s WHERE s.import_id=NEW.import_id);
    SELECT RAISE(ABORT,'IMPORT_SEAL_TRANSACTION_SUMMARY_COUNT') WHERE NEW.source_kind='TransactionsXlsx'
        AND coalesce((SELECT sum(s.record_count) FROM import_transaction_summary s WHERE s.import_id=NEW.import_id),0)
            <>(SELECT count(*) FROM transaction_occurrence o WHERE o.import_id=NEW.import_id AND o.classification<>'EmptyRow');
    SELECT RAISE(ABORT,'IMPORT_SEAL_TRANSACTION_SUMMARY_GROUP') WHERE EXISTS(
        SELECT classification, account_id, transaction_type, direction, status, conflict_state, record_count, earliest_at, latest_at, total_present_count, fee_present_count
        FROM import_transaction_summary WHERE import_id=NEW.import_id
        EXCEPT
        SELECT o.classification, t.account_id, t.transaction_type, t.direction, m.status, coalesce(m.conflict_state,'None'), count(*),
            min(t.interpreted_at), max(t.interpreted_at), count(t.total_minor), count(t.fee_minor)
        FROM transaction_occurrence o JOIN business_transaction t ON t.transaction_id=o.transaction_id JOIN match_result m ON m.transaction_id=t.transaction_id
        WHERE o.import_id=NEW.import_id AND o.classification<>'EmptyRow'
        GROUP BY o.classification, t.account_id, t.transaction_type, t.direction, m.status, coalesce(m.conflict_state,'None'));
    SELECT RAISE(ABORT,'IMPORT_SEAL_PHONE_SUMMARY_KIND') WHERE EXISTS(SELECT 1 FROM import_phone_summary s WHERE s.import_id=NEW.import_id
        AND s.owner_kind<>CASE WHEN NEW.source_kind='ContactsVcf' THEN 'Contact' ELSE 'Transaction' END);
    SELECT RAISE(ABORT,'IMPORT_SEAL_PHONE_SUMMARY_COUNT') WHERE coalesce((SELECT sum(s.entry_count) FROM import_phone_summary s WHERE s.import_id=NEW.import_id),0)
        <>CASE WHEN NEW.source_kind='ContactsVcf' THEN (SELECT count(*) FROM card_occurrence c JOIN phone_entry p ON p.contact_id=c.contact_id WHERE c.import_id=NEW.import_id)
            ELSE (SELECT count(*) FROM transaction_occurrence o JOIN phone_entry p ON p.transaction_id=o.transaction_id WHERE o.import_id=NEW.import_id) END;
    SELECT RAISE(ABORT,'IMPORT_SEAL_PHONE_SUMMARY_GROUP') WHERE EXISTS(SELECT 1 FROM import_phone_summary s WHERE s.import_id=NEW.import_id
        AND s.entry_count<>CASE WHEN NEW.source_kind='ContactsVcf' THEN (SELECT count(*) FROM card_occurrence c JOIN phone_entry p ON p.contact_id=c.contact_id JOIN phone_evaluation e ON e.phone_id=p.phone_id WHERE c.import_id=NEW.import_id AND e.state=s.state AND e.reason=s.reason)
            ELSE (SELECT count(*) FROM transaction_occurrence o JOIN phone_entry p ON p.transaction_id=o.transaction_id JOIN phone_evaluation e ON e.phone_id=p.phone_id WHERE o.import_id=NEW.import_id AND e.state=s.state AND e.reason=s.reason) END);
END;
-- M7-CHUNK: dependency-resolution-transition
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
        JOIN contact c ON c.contact_id=d.selected_contact_id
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
