-- Migration 4: the owner's display label of an account.
CREATE TABLE account_label (account_id INTEGER PRIMARY KEY CHECK(account_id > 0) REFERENCES account(account_id) ON DELETE RESTRICT ON UPDATE RESTRICT, label TEXT COLLATE BINARY NOT NULL CHECK(length(trim(label)) BETWEEN 1 AND 64), updated_at TEXT COLLATE BINARY NOT NULL CHECK(length(updated_at)=29)) STRICT;
