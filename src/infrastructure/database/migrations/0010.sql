-- Migration 10: the selection behind a contact-change batch; a remove-all batch may

-- remove only the selected contacts.

CREATE TABLE contact_change_scope (
    batch_id INTEGER PRIMARY KEY CHECK(batch_id > 0) REFERENCES contact_change_batch(batch_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    linked_contact_count INTEGER NOT NULL CHECK(linked_contact_count BETWEEN 0 AND 50000),
    selection_json TEXT COLLATE BINARY CHECK(selection_json IS NULL OR CASE WHEN json_valid(selection_json) THEN json_type(selection_json)='array' AND json_array_length(selection_json) BETWEEN 1 AND 500 ELSE 0 END)
) STRICT;

CREATE TRIGGER contact_scope_sealed_insert BEFORE INSERT ON contact_change_scope
BEGIN
    SELECT RAISE(ABORT,'CONTACT_BATCH_SEALED') WHERE EXISTS(SELECT 1 FROM contact_change_batch b WHERE b.batch_id=NEW.batch_id);
    SELECT RAISE(ABORT,'CONTACT_SELECTION_INVALID') WHERE NEW.selection_json IS NOT NULL AND json_valid(NEW.selection_json) AND json_type(NEW.selection_json)='array'
        AND (EXISTS(SELECT 1 FROM json_each(NEW.selection_json) j WHERE j.type<>'integer' OR j.value<1 OR j.value>9007199254740991
                OR NOT EXISTS(SELECT 1 FROM contact_effective c WHERE c.contact_id=j.value))
            OR (SELECT count(DISTINCT j.value) FROM json_each(NEW.selection_json) j)<>json_array_length(NEW.selection_json));
END;

CREATE TRIGGER contact_scope_immutable_update BEFORE UPDATE ON contact_change_scope BEGIN SELECT RAISE(ABORT,'IMMUTABLE_CONTACT_CHANGE_SCOPE'); END;

CREATE TRIGGER contact_scope_immutable_delete BEFORE DELETE ON contact_change_scope BEGIN SELECT RAISE(ABORT,'IMMUTABLE_CONTACT_CHANGE_SCOPE'); END;

CREATE TRIGGER contact_scope_seal BEFORE INSERT ON contact_change_batch
BEGIN
    SELECT RAISE(ABORT,'CONTACT_SCOPE_COUNT_INVALID') WHERE EXISTS(SELECT 1 FROM contact_change_scope s WHERE s.batch_id=NEW.batch_id AND s.linked_contact_count>NEW.member_count);
    SELECT RAISE(ABORT,'CONTACT_SELECTION_INCOMPLETE') WHERE EXISTS(SELECT 1 FROM contact_change_scope s WHERE s.batch_id=NEW.batch_id AND s.selection_json IS NOT NULL
        AND (NEW.kind<>'RemoveAll' OR NEW.member_count<>json_array_length(s.selection_json)
            OR EXISTS(SELECT 1 FROM json_each(s.selection_json) j WHERE NOT EXISTS(SELECT 1 FROM contact_change_event e
                WHERE e.batch_id=NEW.batch_id AND e.contact_id=j.value AND e.kind='RemoveContact' AND e.removed=1))));
END;

DROP TRIGGER contact_batch_seal_insert;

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
