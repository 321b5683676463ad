-- Migration 3: the import seal compares the summary groups in one grouped pass.
DROP TRIGGER committed_import_seal_insert;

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
