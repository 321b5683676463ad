-- Migration 14: derived state of the activity log and of the frequent numbers. import_view_account holds,
-- per committed import and account, the number of the import's non-empty occurrences whose transaction is
-- active (has a row of transaction_view_state) and belongs to that account: an import's owner in the
-- activity log is read from its few rows instead of from every occurrence of the import. The triggers on
-- transaction_view_state (which the settle of every write keeps) and on transaction_occurrence (insert only)
-- keep it equal to its grouped recomputation, which the integrity check of every open proves. The partial
-- index of transaction_view_state lists the approved, unmatched incoming transactions that the frequent
-- numbers count; the indexes of instant_sale_review_event order the single reviews by the instant the
-- activity log orders on, and list the reviews whose stamp or identifier the log's check refuses.

CREATE TABLE import_view_account (
    import_id INTEGER NOT NULL,
    account_id INTEGER NOT NULL,
    occurrences INTEGER NOT NULL CHECK(occurrences > 0),
    UNIQUE(import_id, account_id)
) STRICT;

INSERT INTO import_view_account SELECT o.import_id, v.account_id, count(*) FROM transaction_occurrence o
    JOIN transaction_view_state v ON v.transaction_id=o.transaction_id
    WHERE o.classification<>'EmptyRow' GROUP BY o.import_id, v.account_id;

CREATE TRIGGER import_account_view_insert AFTER INSERT ON transaction_view_state
BEGIN
    INSERT INTO import_view_account SELECT o.import_id, NEW.account_id, count(*) FROM transaction_occurrence o
        WHERE o.transaction_id=NEW.transaction_id AND o.classification<>'EmptyRow' GROUP BY o.import_id
        ON CONFLICT(import_id, account_id) DO UPDATE SET occurrences=occurrences+excluded.occurrences;
END;

CREATE TRIGGER import_account_view_delete AFTER DELETE ON transaction_view_state
BEGIN
    DELETE FROM import_view_account WHERE account_id=OLD.account_id AND import_id IN (SELECT o.import_id FROM
        transaction_occurrence o WHERE o.transaction_id=OLD.transaction_id AND o.classification<>'EmptyRow')
        AND occurrences=(SELECT count(*) FROM transaction_occurrence o WHERE o.transaction_id=OLD.transaction_id
            AND o.import_id=import_view_account.import_id AND o.classification<>'EmptyRow');
    UPDATE import_view_account SET occurrences=occurrences-(SELECT count(*) FROM transaction_occurrence o
        WHERE o.transaction_id=OLD.transaction_id AND o.import_id=import_view_account.import_id AND o.classification<>'EmptyRow')
        WHERE account_id=OLD.account_id AND import_id IN (SELECT o.import_id FROM transaction_occurrence o
            WHERE o.transaction_id=OLD.transaction_id AND o.classification<>'EmptyRow');
END;

CREATE TRIGGER import_account_view_update AFTER UPDATE OF account_id ON transaction_view_state
    WHEN OLD.account_id IS NOT NEW.account_id
BEGIN
    DELETE FROM import_view_account WHERE account_id=OLD.account_id AND import_id IN (SELECT o.import_id FROM
        transaction_occurrence o WHERE o.transaction_id=OLD.transaction_id AND o.classification<>'EmptyRow')
        AND occurrences=(SELECT count(*) FROM transaction_occurrence o WHERE o.transaction_id=OLD.transaction_id
            AND o.import_id=import_view_account.import_id AND o.classification<>'EmptyRow');
    UPDATE import_view_account SET occurrences=occurrences-(SELECT count(*) FROM transaction_occurrence o
        WHERE o.transaction_id=OLD.transaction_id AND o.import_id=import_view_account.import_id AND o.classification<>'EmptyRow')
        WHERE account_id=OLD.account_id AND import_id IN (SELECT o.import_id FROM transaction_occurrence o
            WHERE o.transaction_id=OLD.transaction_id AND o.classification<>'EmptyRow');
    INSERT INTO import_view_account SELECT o.import_id, NEW.account_id, count(*) FROM transaction_occurrence o
        WHERE o.transaction_id=NEW.transaction_id AND o.classification<>'EmptyRow' GROUP BY o.import_id
        ON CONFLICT(import_id, account_id) DO UPDATE SET occurrences=occurrences+excluded.occurrences;
END;

-- An occurrence added to a transaction that already has its row (a duplicate in a later import) counts for
-- its import at once; one of a transaction without a row is counted when the settle gives it its row.
CREATE TRIGGER import_account_view_occurrence AFTER INSERT ON transaction_occurrence
    WHEN NEW.transaction_id IS NOT NULL AND NEW.classification<>'EmptyRow'
BEGIN
    INSERT INTO import_view_account SELECT NEW.import_id, v.account_id, 1 FROM transaction_view_state v
        WHERE v.transaction_id=NEW.transaction_id
        ON CONFLICT(import_id, account_id) DO UPDATE SET occurrences=occurrences+1;
END;

CREATE INDEX ix_view_state_approved_credit ON transaction_view_state(transaction_id, is_current)
    WHERE review_kind='Approved' AND match_status='Unmatched' AND direction='دائن';

CREATE INDEX ix_review_feed_order ON instant_sale_review_event(kind,
    CAST(strftime('%s',decided_at) AS INTEGER)*1000+CAST(substr(decided_at,21,3) AS INTEGER), event_id)
    WHERE batch_id IS NULL;

CREATE INDEX ix_review_feed_unreadable ON instant_sale_review_event(event_id)
    WHERE CAST(strftime('%s',decided_at) AS INTEGER)*1000+CAST(substr(decided_at,21,3) AS INTEGER) IS NULL
        OR length(decided_at)<>29 OR (event_id IS NOT NULL AND (event_id<1 OR event_id>9007199254740991));
