-- Migration 15: the money of each account's committed transactions, kept. account_summary_state holds, per
-- account with an active transaction, what the cumulative financial summary adds up over the raw money texts
-- of each active transaction's first active occurrence (the active occurrence of the smallest import id, then
-- occurrence id): per direction the amount, total and fee sums and their counters, the fees and the four
-- commissions with their present counts, the transactions counted, those missing a balance, and those whose
-- texts the summary refuses. Sums are exact decimal texts. A transaction's share changes only when its first
-- active occurrence does, which only an import's commit or void can bring about (a committed import takes no
-- further occurrence): their triggers mark the import, and the settle at the end of every write
-- (settle_account_summaries) works out, for each transaction of a marked import, its first active occurrence
-- before the write and now, takes the old one's share away and adds the new one's, so that between writes the
-- marks are empty and the table equals its recomputation, which the integrity check proves.

CREATE TABLE account_summary_state (
    account_id INTEGER PRIMARY KEY CHECK(account_id > 0),
    transactions INTEGER NOT NULL CHECK(transactions >= 0),
    balance_missing INTEGER NOT NULL CHECK(balance_missing >= 0),
    refused INTEGER NOT NULL CHECK(refused >= 0),
    incoming_rows INTEGER NOT NULL CHECK(incoming_rows >= 0),
    incoming_amount TEXT COLLATE BINARY NOT NULL,
    incoming_total TEXT COLLATE BINARY NOT NULL,
    incoming_total_present INTEGER NOT NULL CHECK(incoming_total_present >= 0),
    incoming_fee TEXT COLLATE BINARY NOT NULL,
    incoming_fee_present INTEGER NOT NULL CHECK(incoming_fee_present >= 0),
    outgoing_rows INTEGER NOT NULL CHECK(outgoing_rows >= 0),
    outgoing_amount TEXT COLLATE BINARY NOT NULL,
    outgoing_total TEXT COLLATE BINARY NOT NULL,
    outgoing_total_present INTEGER NOT NULL CHECK(outgoing_total_present >= 0),
    outgoing_fee TEXT COLLATE BINARY NOT NULL,
    outgoing_fee_present INTEGER NOT NULL CHECK(outgoing_fee_present >= 0),
    fee TEXT COLLATE BINARY NOT NULL,
    fee_present INTEGER NOT NULL CHECK(fee_present >= 0),
    commission_j TEXT COLLATE BINARY NOT NULL,
    commission_j_present INTEGER NOT NULL CHECK(commission_j_present >= 0),
    commission_k TEXT COLLATE BINARY NOT NULL,
    commission_k_present INTEGER NOT NULL CHECK(commission_k_present >= 0),
    commission_l TEXT COLLATE BINARY NOT NULL,
    commission_l_present INTEGER NOT NULL CHECK(commission_l_present >= 0),
    commission_m TEXT COLLATE BINARY NOT NULL,
    commission_m_present INTEGER NOT NULL CHECK(commission_m_present >= 0)
) STRICT;

-- The imports the write being settled committed or voided: only they change which occurrence of a transaction
-- is its first active one.
CREATE TABLE summary_pending_import (
    import_id INTEGER PRIMARY KEY,
    committed INTEGER NOT NULL CHECK(committed IN (0,1)),
    voided INTEGER NOT NULL CHECK(voided IN (0,1))
) STRICT;

CREATE TRIGGER summary_mark_import AFTER INSERT ON committed_import
BEGIN
    INSERT INTO summary_pending_import SELECT NEW.import_id, 1, 0
        WHERE NOT EXISTS(SELECT 1 FROM summary_pending_import WHERE import_id=NEW.import_id);
    UPDATE summary_pending_import SET committed=1 WHERE import_id=NEW.import_id AND committed=0;
END;

CREATE TRIGGER summary_mark_void AFTER INSERT ON import_void
BEGIN
    INSERT INTO summary_pending_import SELECT NEW.import_id, 0, 1
        WHERE NOT EXISTS(SELECT 1 FROM summary_pending_import WHERE import_id=NEW.import_id);
    UPDATE summary_pending_import SET voided=1 WHERE import_id=NEW.import_id AND voided=0;
END;

-- Every import counts as committed by this migration, so that no transaction had a share before it: the settle
-- that ends the migration adds every active one's.
INSERT INTO summary_pending_import SELECT import_id, 1, 0 FROM committed_import;
