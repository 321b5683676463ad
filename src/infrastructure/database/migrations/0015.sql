-- Migration 15: the money of each account's committed transactions, kept. account_summary_state holds, per
-- account with an active transaction, what the cumulative financial summary adds up over the raw money texts
-- of each active transaction's first active occurrence (the active occurrence of the smallest import id, then
-- occurrence id): per direction the amount, total and fee sums and their counters, the fees and the four
-- commissions with their present counts, the transactions counted, those missing a balance, and those whose
-- texts the summary refuses. Sums are exact decimal texts. A transaction's share changes only when its first
-- active occurrence does, which only an import's commit, an import's void or an occurrence added to a committed
-- import can bring about: their triggers record, before the row goes in, each touched transaction's first
-- active occurrence as it was before the write (the first record of a write stands), and the settle at the end
-- of every write takes the old occurrence's share away and adds the new one's (settle_account_summaries), so
-- that between writes the marks are empty and the table equals its recomputation, which the integrity check
-- proves.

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

-- occurrence_id: the transaction's first active occurrence before the write, NULL when it had none.
CREATE TABLE summary_pending_transaction (transaction_id INTEGER PRIMARY KEY, occurrence_id INTEGER) STRICT;

CREATE TRIGGER summary_mark_import BEFORE INSERT ON committed_import
BEGIN
    INSERT INTO summary_pending_transaction SELECT DISTINCT o.transaction_id, (SELECT x.occurrence_id FROM transaction_occurrence x
        INDEXED BY occurrence_active_membership JOIN committed_import xi ON xi.import_id=x.import_id WHERE x.transaction_id=o.transaction_id
        AND NOT EXISTS(SELECT 1 FROM import_void xv WHERE xv.import_id=x.import_id) ORDER BY x.import_id,x.occurrence_id LIMIT 1)
    FROM transaction_occurrence o WHERE o.import_id=NEW.import_id AND o.transaction_id IS NOT NULL
        AND NOT EXISTS(SELECT 1 FROM summary_pending_transaction p WHERE p.transaction_id=o.transaction_id);
END;

CREATE TRIGGER summary_mark_void BEFORE INSERT ON import_void
BEGIN
    INSERT INTO summary_pending_transaction SELECT DISTINCT o.transaction_id, (SELECT x.occurrence_id FROM transaction_occurrence x
        INDEXED BY occurrence_active_membership JOIN committed_import xi ON xi.import_id=x.import_id WHERE x.transaction_id=o.transaction_id
        AND NOT EXISTS(SELECT 1 FROM import_void xv WHERE xv.import_id=x.import_id) ORDER BY x.import_id,x.occurrence_id LIMIT 1)
    FROM transaction_occurrence o WHERE o.import_id=NEW.import_id AND o.transaction_id IS NOT NULL
        AND NOT EXISTS(SELECT 1 FROM summary_pending_transaction p WHERE p.transaction_id=o.transaction_id);
END;

CREATE TRIGGER summary_mark_occurrence BEFORE INSERT ON transaction_occurrence
    WHEN NEW.transaction_id IS NOT NULL AND EXISTS(SELECT 1 FROM committed_import i WHERE i.import_id=NEW.import_id)
BEGIN
    INSERT INTO summary_pending_transaction SELECT NEW.transaction_id, (SELECT x.occurrence_id FROM transaction_occurrence x
        INDEXED BY occurrence_active_membership JOIN committed_import xi ON xi.import_id=x.import_id WHERE x.transaction_id=NEW.transaction_id
        AND NOT EXISTS(SELECT 1 FROM import_void xv WHERE xv.import_id=x.import_id) ORDER BY x.import_id,x.occurrence_id LIMIT 1)
    WHERE NOT EXISTS(SELECT 1 FROM summary_pending_transaction p WHERE p.transaction_id=NEW.transaction_id);
END;

-- Every transaction counts as having had no share: the settle that ends this migration adds every active one's.
INSERT INTO summary_pending_transaction SELECT transaction_id, NULL FROM business_transaction;
