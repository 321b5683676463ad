-- Migration 13: the committed views' derived state. One row per active business transaction with what its
-- pages and counts need (its match buckets, whether its cached match result is current under the
-- workspace's classified fingerprint, whether it breaks its account's balance chain), the counts of those
-- rows per account and bucket, and the marks by which every write names the transactions and phone keys
-- whose rows it may have changed. The write transaction settles the marks at the end of every write
-- (transaction_view_settle), so that between writes the marks are empty and the rows equal
-- transaction_view_source, which the integrity check and each write's own check recompute.

CREATE INDEX ix_occ_import ON transaction_occurrence(import_id, transaction_id);

CREATE VIEW transaction_view_source AS
SELECT b.transaction_id, b.account_id, b.transaction_type, b.direction,
    coalesce(m.status,'') AS match_status, coalesce(m.conflict_state,'') AS conflict_state,
    coalesce(m.status='Unmatched' OR (m.status='NotMatchable' AND m.reason IN ('NoPhone','Invalid','UnsupportedFormat','Ambiguous')),0) AS sale_ready,
    coalesce((SELECT e.kind FROM instant_sale_review_event e INDEXED BY ix_review_event_txn WHERE e.transaction_id=b.transaction_id ORDER BY e.event_id DESC LIMIT 1),'NoReview') AS review_kind,
    coalesce((SELECT COALESCE( cache_exists = 1 AND explicitly_stale = 0 AND result_fingerprint IS NOT NULL AND result_fingerprint = ws.classified_fingerprint AND result_rule_fingerprint = ws.classified_fingerprint AND ( (transaction_type <> 'Pay to merchant' AND result_status = 'NotApplicable' AND matching_field IS NULL AND result_phone_id IS NULL) OR (transaction_type = 'Pay to merchant' AND selected_raw_o = '' AND result_status = 'NotMatchable' AND result_reason = 'NoPhone' AND result_phone_id IS NULL) OR ( transaction_type = 'Pay to merchant' AND selected_raw_o <> '' AND matching_field = 'O' AND result_phone_id IS NOT NULL AND phone_owner_transaction_id = transaction_id AND phone_field_code = 'O' AND evaluation_revision = result_phone_revision AND evaluation_fingerprint = result_fingerprint AND ( (evaluation_state <> 'Valid' AND result_status = 'NotMatchable' AND result_reason = evaluation_state AND result_key IS NULL) OR ( evaluation_state = 'Valid' AND evaluation_key = result_key AND result_generation_id = current_generation_id AND generation_fingerprint = result_fingerprint AND result_holder_count = current_holder_count AND ( (current_holder_count > 0 AND current_resolution_state = 'NeedsReview' AND result_status = 'Conflict' AND result_conflict_state = 'NeedsReview' AND result_reason = 'ResolutionNeedsReview' AND result_attributed_contact_id IS NULL) OR (current_holder_count >= 2 AND current_resolution_state = 'Active' AND result_status = 'Conflict' AND result_conflict_state = 'Resolved' AND result_reason = 'SharedKey' AND result_attributed_contact_id = current_selected_contact_id) OR (current_holder_count >= 2 AND current_resolution_state IS NOT 'Active' AND current_resolution_state IS NOT 'NeedsReview' AND result_status = 'Conflict' AND result_conflict_state = 'Unresolved' AND result_reason = 'SharedKey' AND result_attributed_contact_id IS NULL) OR (current_holder_count = 1 AND current_resolution_state IS NOT 'NeedsReview' AND result_status = 'Matched' AND result_conflict_state IS NULL AND result_reason = 'UniqueHolder' AND result_attributed_contact_id = first_current_holder_id) OR (current_holder_count = 0 AND result_status = 'Unmatched' AND result_conflict_state IS NULL AND result_reason = 'NoHolder' AND result_attributed_contact_id IS NULL) ) AND ( (current_resolution_event_id IS NULL AND generation_resolution_event_id IS NULL) OR generation_resolution_event_id = current_resolution_event_id OR (current_resolution_event_type = 'CarriedForward' AND generation_resolution_decision_id = current_resolution_decision_id AND generation_resolution_state = 'Active' AND current_resolution_state = 'Active') ) ) ) ) ), 0) FROM match_freshness_base fb JOIN workspace_state ws ON ws.singleton=1 WHERE fb.transaction_id=b.transaction_id),0) AS is_current,
    CASE WHEN b.balance_before_minor IS NULL THEN 0 ELSE coalesce((SELECT p.balance_after_minor IS NOT NULL AND p.balance_after_minor<>b.balance_before_minor FROM business_transaction p INDEXED BY ix_tx_account_time
        WHERE p.account_id=b.account_id AND (p.interpreted_at,p.transaction_number)<(b.interpreted_at,b.transaction_number)
        AND EXISTS(SELECT 1 FROM transaction_occurrence po JOIN committed_import pi ON pi.import_id=po.import_id WHERE po.transaction_id=p.transaction_id AND NOT EXISTS(SELECT 1 FROM import_void pv WHERE pv.import_id=po.import_id))
        ORDER BY p.interpreted_at DESC,p.transaction_number DESC LIMIT 1),0) END AS is_break
FROM business_transaction b LEFT JOIN match_result m ON m.transaction_id=b.transaction_id
WHERE EXISTS(SELECT 1 FROM transaction_occurrence bo JOIN committed_import bi ON bi.import_id=bo.import_id WHERE bo.transaction_id=b.transaction_id AND NOT EXISTS(SELECT 1 FROM import_void bv WHERE bv.import_id=bo.import_id));

CREATE TABLE transaction_view_state (
    transaction_id INTEGER PRIMARY KEY CHECK(transaction_id > 0),
    account_id INTEGER NOT NULL,
    transaction_type TEXT COLLATE BINARY NOT NULL,
    direction TEXT COLLATE BINARY NOT NULL,
    match_status TEXT COLLATE BINARY NOT NULL,
    conflict_state TEXT COLLATE BINARY NOT NULL,
    sale_ready INTEGER NOT NULL CHECK(sale_ready IN (0,1)),
    review_kind TEXT COLLATE BINARY NOT NULL,
    is_current INTEGER NOT NULL CHECK(is_current IN (0,1)),
    is_break INTEGER NOT NULL CHECK(is_break IN (0,1))
) STRICT;

CREATE INDEX ix_view_state_not_current ON transaction_view_state(account_id, transaction_id) WHERE is_current=0;

CREATE TABLE account_view_count (
    account_id INTEGER NOT NULL,
    transaction_type TEXT COLLATE BINARY NOT NULL,
    direction TEXT COLLATE BINARY NOT NULL,
    match_status TEXT COLLATE BINARY NOT NULL,
    conflict_state TEXT COLLATE BINARY NOT NULL,
    sale_ready INTEGER NOT NULL,
    review_kind TEXT COLLATE BINARY NOT NULL,
    is_current INTEGER NOT NULL,
    is_break INTEGER NOT NULL,
    transactions INTEGER NOT NULL CHECK(transactions > 0),
    UNIQUE(account_id, transaction_type, direction, match_status, conflict_state, sale_ready, review_kind, is_current, is_break)
) STRICT;

CREATE TABLE view_pending_transaction (transaction_id INTEGER PRIMARY KEY) STRICT;

CREATE TABLE view_pending_key (normalized_key TEXT COLLATE BINARY NOT NULL UNIQUE) STRICT;

INSERT INTO transaction_view_state SELECT * FROM transaction_view_source;

INSERT INTO account_view_count SELECT account_id, transaction_type, direction, match_status, conflict_state, sale_ready, review_kind, is_current, is_break, count(*)
FROM transaction_view_state GROUP BY account_id, transaction_type, direction, match_status, conflict_state, sale_ready, review_kind, is_current, is_break;

CREATE TRIGGER view_count_insert AFTER INSERT ON transaction_view_state
BEGIN
    INSERT INTO account_view_count VALUES(NEW.account_id, NEW.transaction_type, NEW.direction, NEW.match_status, NEW.conflict_state, NEW.sale_ready, NEW.review_kind, NEW.is_current, NEW.is_break, 1)
        ON CONFLICT(account_id, transaction_type, direction, match_status, conflict_state, sale_ready, review_kind, is_current, is_break) DO UPDATE SET transactions=transactions+1;
END;

CREATE TRIGGER view_count_delete AFTER DELETE ON transaction_view_state
BEGIN
    DELETE FROM account_view_count WHERE account_id=OLD.account_id AND transaction_type=OLD.transaction_type AND direction=OLD.direction AND match_status=OLD.match_status
        AND conflict_state=OLD.conflict_state AND sale_ready=OLD.sale_ready AND review_kind=OLD.review_kind AND is_current=OLD.is_current AND is_break=OLD.is_break AND transactions=1;
    UPDATE account_view_count SET transactions=transactions-1 WHERE account_id=OLD.account_id AND transaction_type=OLD.transaction_type AND direction=OLD.direction AND match_status=OLD.match_status
        AND conflict_state=OLD.conflict_state AND sale_ready=OLD.sale_ready AND review_kind=OLD.review_kind AND is_current=OLD.is_current AND is_break=OLD.is_break;
END;

CREATE TRIGGER view_count_update AFTER UPDATE ON transaction_view_state
BEGIN
    DELETE FROM account_view_count WHERE account_id=OLD.account_id AND transaction_type=OLD.transaction_type AND direction=OLD.direction AND match_status=OLD.match_status
        AND conflict_state=OLD.conflict_state AND sale_ready=OLD.sale_ready AND review_kind=OLD.review_kind AND is_current=OLD.is_current AND is_break=OLD.is_break AND transactions=1;
    UPDATE account_view_count SET transactions=transactions-1 WHERE account_id=OLD.account_id AND transaction_type=OLD.transaction_type AND direction=OLD.direction AND match_status=OLD.match_status
        AND conflict_state=OLD.conflict_state AND sale_ready=OLD.sale_ready AND review_kind=OLD.review_kind AND is_current=OLD.is_current AND is_break=OLD.is_break;
    INSERT INTO account_view_count VALUES(NEW.account_id, NEW.transaction_type, NEW.direction, NEW.match_status, NEW.conflict_state, NEW.sale_ready, NEW.review_kind, NEW.is_current, NEW.is_break, 1)
        ON CONFLICT(account_id, transaction_type, direction, match_status, conflict_state, sale_ready, review_kind, is_current, is_break) DO UPDATE SET transactions=transactions+1;
END;

CREATE TRIGGER view_mark_transaction AFTER INSERT ON business_transaction BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

CREATE TRIGGER view_mark_occurrence AFTER INSERT ON transaction_occurrence WHEN NEW.transaction_id IS NOT NULL BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

CREATE TRIGGER view_mark_import AFTER INSERT ON committed_import BEGIN INSERT INTO view_pending_transaction SELECT DISTINCT o.transaction_id FROM transaction_occurrence o WHERE o.import_id=NEW.import_id AND o.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=o.transaction_id); END;

CREATE TRIGGER view_mark_void AFTER INSERT ON import_void BEGIN INSERT INTO view_pending_transaction SELECT DISTINCT o.transaction_id FROM transaction_occurrence o WHERE o.import_id=NEW.import_id AND o.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=o.transaction_id); END;

CREATE TRIGGER view_mark_match_insert AFTER INSERT ON match_result BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

CREATE TRIGGER view_mark_match_update AFTER UPDATE ON match_result BEGIN INSERT INTO view_pending_transaction SELECT OLD.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=OLD.transaction_id); INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

CREATE TRIGGER view_mark_match_delete AFTER DELETE ON match_result BEGIN INSERT INTO view_pending_transaction SELECT OLD.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=OLD.transaction_id); END;

CREATE TRIGGER view_mark_phone AFTER INSERT ON phone_entry WHEN NEW.transaction_id IS NOT NULL BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

CREATE TRIGGER view_mark_evaluation_insert AFTER INSERT ON phone_evaluation BEGIN INSERT INTO view_pending_transaction SELECT e.transaction_id FROM phone_entry e WHERE e.phone_id=NEW.phone_id AND e.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=e.transaction_id); END;

CREATE TRIGGER view_mark_evaluation_update AFTER UPDATE ON phone_evaluation BEGIN INSERT INTO view_pending_transaction SELECT DISTINCT e.transaction_id FROM phone_entry e WHERE e.phone_id IN (OLD.phone_id,NEW.phone_id) AND e.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=e.transaction_id); END;

CREATE TRIGGER view_mark_evaluation_delete AFTER DELETE ON phone_evaluation BEGIN INSERT INTO view_pending_transaction SELECT e.transaction_id FROM phone_entry e WHERE e.phone_id=OLD.phone_id AND e.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=e.transaction_id); END;

CREATE TRIGGER view_mark_review AFTER INSERT ON instant_sale_review_event BEGIN INSERT INTO view_pending_transaction SELECT NEW.transaction_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=NEW.transaction_id); END;

CREATE TRIGGER view_mark_key_current_insert AFTER INSERT ON phone_key_current BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

CREATE TRIGGER view_mark_key_current_update AFTER UPDATE ON phone_key_current BEGIN INSERT INTO view_pending_key SELECT OLD.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=OLD.normalized_key); INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

CREATE TRIGGER view_mark_generation AFTER INSERT ON phone_key_generation BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

CREATE TRIGGER view_mark_holder_insert AFTER INSERT ON phone_key_holder BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

CREATE TRIGGER view_mark_holder_update AFTER UPDATE ON phone_key_holder BEGIN INSERT INTO view_pending_key SELECT OLD.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=OLD.normalized_key); INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

CREATE TRIGGER view_mark_holder_delete AFTER DELETE ON phone_key_holder BEGIN INSERT INTO view_pending_key SELECT OLD.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=OLD.normalized_key); END;

CREATE TRIGGER view_mark_resolution_insert AFTER INSERT ON resolution_current BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

CREATE TRIGGER view_mark_resolution_update AFTER UPDATE ON resolution_current BEGIN INSERT INTO view_pending_key SELECT OLD.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=OLD.normalized_key); INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

CREATE TRIGGER view_mark_decision AFTER INSERT ON resolution_decision BEGIN INSERT INTO view_pending_key SELECT NEW.normalized_key WHERE NOT EXISTS(SELECT 1 FROM view_pending_key WHERE normalized_key=NEW.normalized_key); END;

CREATE TRIGGER view_mark_resolution_event AFTER INSERT ON resolution_event BEGIN INSERT INTO view_pending_key SELECT d.normalized_key FROM resolution_decision d WHERE d.decision_id=NEW.decision_id AND NOT EXISTS(SELECT 1 FROM view_pending_key k WHERE k.normalized_key=d.normalized_key); END;

CREATE TRIGGER view_mark_rule_set AFTER INSERT ON rule_set BEGIN INSERT INTO view_pending_transaction SELECT t.transaction_id FROM business_transaction t WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=t.transaction_id); END;

CREATE TRIGGER view_mark_classification AFTER UPDATE OF classified_fingerprint ON workspace_state WHEN NEW.classified_fingerprint IS NOT OLD.classified_fingerprint
BEGIN
    INSERT INTO view_pending_transaction SELECT t.transaction_id FROM business_transaction t WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction p WHERE p.transaction_id=t.transaction_id);
END;
