-- Migration 18: the identity checks of a statement's rows run once per import. While a write inserts an import's
-- transactions, their occurrences and their phone entries, a row of statement_rows_unchecked names the import (and
-- the first phone entry identifier the write gives it): the occurrence trigger then leaves every occurrence of that
-- import, and the phone trigger every transaction phone entry of that import from that identifier on, to the one
-- set-based check the write runs over all of them before it removes the row, which refuses the write with the code
-- the trigger raises. Every other insert is still checked by the triggers, row by row. The row can never outlive
-- its write: its deferred reference names an import identifier that no row of the table may hold, so a COMMIT with
-- the row still present fails, and the open check refuses a workspace that holds one.
--
-- The same write folds those rows into the workspace digest once, read from their tables, rather than having the
-- change log copy each of them: while change_log_bulk_rows names a table and the first row identifier a write gives
-- it, the connection's change log leaves that table's rows from that identifier on to the fold, which reads them
-- from the table before it removes the row. Its rows cannot outlive their write either, and none may be there when
-- a write begins.

CREATE TABLE statement_rows_unchecked (
    import_id INTEGER PRIMARY KEY CHECK(import_id > 0),
    first_phone_id INTEGER NOT NULL CHECK(first_phone_id > 0),
    unchecked_until_removed INTEGER NOT NULL CHECK(unchecked_until_removed = -import_id)
        REFERENCES statement_rows_unchecked(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED
) STRICT;

CREATE TABLE change_log_bulk_rows (
    table_name TEXT COLLATE BINARY PRIMARY KEY
        CHECK(table_name IN ('business_transaction','transaction_occurrence','phone_entry','phone_evaluation','match_result')),
    first_rowid INTEGER NOT NULL CHECK(first_rowid > 0),
    unfolded_until_removed TEXT COLLATE BINARY NOT NULL CHECK(unfolded_until_removed = '')
        REFERENCES change_log_bulk_rows(table_name) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED
) STRICT;

DROP TRIGGER transaction_occurrence_identity_insert;
CREATE TRIGGER transaction_occurrence_identity_insert BEFORE INSERT ON transaction_occurrence WHEN NEW.classification<>'EmptyRow'
    AND NOT EXISTS(SELECT 1 FROM statement_rows_unchecked k WHERE k.import_id=NEW.import_id)
BEGIN
    SELECT RAISE(ABORT,'TRANSACTION_ID_COLLISION') WHERE NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id AND t.transaction_number IS NEW.raw_a);
    SELECT RAISE(ABORT,'INTRODUCING_OCCURRENCE_REQUIRED') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id
        AND t.introducing_occurrence_id=NEW.occurrence_id AND t.introduced_import_id=NEW.import_id);
    SELECT RAISE(ABORT,'DUPLICATE_REQUIRES_COMMITTED_ROOT') WHERE NEW.classification='Duplicate' AND NOT EXISTS(SELECT 1 FROM business_transaction t JOIN committed_import i ON i.import_id=t.introduced_import_id
        WHERE t.transaction_id=NEW.transaction_id AND t.introduced_import_id<>NEW.import_id);
    SELECT RAISE(ABORT,'IN_FILE_DUPLICATE_REQUIRES_EARLIER_OCCURRENCE') WHERE NEW.classification='InFileDuplicate' AND NOT EXISTS(SELECT 1 FROM transaction_occurrence o
        WHERE o.import_id=NEW.import_id AND o.transaction_id=NEW.transaction_id AND o.source_record<NEW.source_record);
    SELECT RAISE(ABORT,'TRANSACTION_ID_COLLISION') WHERE NEW.classification<>'New' AND NOT EXISTS(SELECT 1 FROM business_transaction t JOIN transaction_occurrence o ON o.occurrence_id=t.introducing_occurrence_id
        WHERE t.transaction_id=NEW.transaction_id
        AND o.raw_a IS NEW.raw_a AND o.raw_b IS NEW.raw_b AND o.raw_c IS NEW.raw_c AND o.raw_d IS NEW.raw_d AND o.raw_e IS NEW.raw_e AND o.raw_f IS NEW.raw_f
        AND o.raw_g IS NEW.raw_g AND o.raw_h IS NEW.raw_h AND o.raw_i IS NEW.raw_i AND o.raw_j IS NEW.raw_j AND o.raw_k IS NEW.raw_k AND o.raw_l IS NEW.raw_l
        AND o.raw_m IS NEW.raw_m AND o.raw_n IS NEW.raw_n AND o.raw_o IS NEW.raw_o AND o.raw_p IS NEW.raw_p AND o.raw_q IS NEW.raw_q AND o.raw_r IS NEW.raw_r
        AND o.raw_s IS NEW.raw_s AND o.raw_t IS NEW.raw_t AND o.raw_u IS NEW.raw_u AND o.raw_v IS NEW.raw_v AND o.raw_w IS NEW.raw_w AND o.raw_x IS NEW.raw_x
        AND o.raw_y IS NEW.raw_y AND o.raw_z IS NEW.raw_z AND o.raw_aa IS NEW.raw_aa AND o.raw_ab IS NEW.raw_ab AND o.raw_ac IS NEW.raw_ac AND o.raw_ad IS NEW.raw_ad
        AND o.raw_ae IS NEW.raw_ae AND o.raw_af IS NEW.raw_af AND o.raw_ag IS NEW.raw_ag AND o.raw_ah IS NEW.raw_ah AND o.raw_ai IS NEW.raw_ai AND o.raw_aj IS NEW.raw_aj
        AND o.raw_ak IS NEW.raw_ak);
    SELECT RAISE(ABORT,'RAW_INTERPRETATION_MISMATCH') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t JOIN account a ON a.account_id=t.account_id
        WHERE t.transaction_id=NEW.transaction_id AND t.transaction_number IS NEW.raw_a AND a.raw_d IS NEW.raw_d AND t.transaction_type IS NEW.raw_c
        AND t.currency IS NEW.raw_g AND t.direction IS NEW.raw_ah
        AND length(NEW.raw_b)=16 AND instr(NEW.raw_b,char(0))=0 AND NEW.raw_b GLOB '[0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9] [0-9][0-9]:[0-9][0-9]'
        AND substr(NEW.raw_b,4,2) BETWEEN '01' AND '12' AND substr(NEW.raw_b,1,2) BETWEEN '01' AND '31'
        AND substr(NEW.raw_b,12,2) BETWEEN '00' AND '23' AND substr(NEW.raw_b,15,2) BETWEEN '00' AND '59'
        AND t.interpreted_at IS substr(NEW.raw_b,7,4)||'-'||substr(NEW.raw_b,4,2)||'-'||substr(NEW.raw_b,1,2)||' '||substr(NEW.raw_b,12,5));
    SELECT RAISE(ABORT,'UNSUPPORTED_REVERSAL_FIELDS') WHERE NEW.classification='New' AND (NEW.raw_ai<>'' OR NEW.raw_aj<>'');
    SELECT RAISE(ABORT,'INVALID_MONEY_MAPPING_E') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id
        AND (length(NEW.raw_e)>0 AND instr(NEW.raw_e,char(0))=0 AND NEW.raw_e NOT GLOB '*[^0-9.]*' AND substr(NEW.raw_e,1,1)<>'.' AND (instr(NEW.raw_e,'.')=0 OR (instr(substr(NEW.raw_e,instr(NEW.raw_e,'.')+1),'.')=0 AND length(NEW.raw_e)-instr(NEW.raw_e,'.') BETWEEN 1 AND 2))
            AND t.amount_minor IS coalesce(nullif(ltrim(CASE WHEN instr(NEW.raw_e,'.')=0 THEN NEW.raw_e||'00' WHEN length(NEW.raw_e)-instr(NEW.raw_e,'.')=1 THEN replace(NEW.raw_e,'.','')||'0' ELSE replace(NEW.raw_e,'.','') END,'0'),''),'0')));
    SELECT RAISE(ABORT,'INVALID_MONEY_MAPPING_F') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id
        AND ((NEW.raw_f='' AND t.total_minor IS NULL) OR (NEW.raw_f<>'' AND length(NEW.raw_f)>0 AND instr(NEW.raw_f,char(0))=0 AND NEW.raw_f NOT GLOB '*[^0-9.]*' AND substr(NEW.raw_f,1,1)<>'.' AND (instr(NEW.raw_f,'.')=0 OR (instr(substr(NEW.raw_f,instr(NEW.raw_f,'.')+1),'.')=0 AND length(NEW.raw_f)-instr(NEW.raw_f,'.') BETWEEN 1 AND 2))
            AND t.total_minor IS coalesce(nullif(ltrim(CASE WHEN instr(NEW.raw_f,'.')=0 THEN NEW.raw_f||'00' WHEN length(NEW.raw_f)-instr(NEW.raw_f,'.')=1 THEN replace(NEW.raw_f,'.','')||'0' ELSE replace(NEW.raw_f,'.','') END,'0'),''),'0'))));
    SELECT RAISE(ABORT,'INVALID_MONEY_MAPPING_H') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id
        AND ((NEW.raw_h='' AND t.balance_before_minor IS NULL) OR (NEW.raw_h<>'' AND length(NEW.raw_h)>0 AND instr(NEW.raw_h,char(0))=0 AND NEW.raw_h NOT GLOB '*[^0-9.]*' AND substr(NEW.raw_h,1,1)<>'.' AND (instr(NEW.raw_h,'.')=0 OR (instr(substr(NEW.raw_h,instr(NEW.raw_h,'.')+1),'.')=0 AND length(NEW.raw_h)-instr(NEW.raw_h,'.') BETWEEN 1 AND 2))
            AND t.balance_before_minor IS coalesce(nullif(ltrim(CASE WHEN instr(NEW.raw_h,'.')=0 THEN NEW.raw_h||'00' WHEN length(NEW.raw_h)-instr(NEW.raw_h,'.')=1 THEN replace(NEW.raw_h,'.','')||'0' ELSE replace(NEW.raw_h,'.','') END,'0'),''),'0'))));
    SELECT RAISE(ABORT,'INVALID_MONEY_MAPPING_I') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id
        AND ((NEW.raw_i='' AND t.balance_after_minor IS NULL) OR (NEW.raw_i<>'' AND length(NEW.raw_i)>0 AND instr(NEW.raw_i,char(0))=0 AND NEW.raw_i NOT GLOB '*[^0-9.]*' AND substr(NEW.raw_i,1,1)<>'.' AND (instr(NEW.raw_i,'.')=0 OR (instr(substr(NEW.raw_i,instr(NEW.raw_i,'.')+1),'.')=0 AND length(NEW.raw_i)-instr(NEW.raw_i,'.') BETWEEN 1 AND 2))
            AND t.balance_after_minor IS coalesce(nullif(ltrim(CASE WHEN instr(NEW.raw_i,'.')=0 THEN NEW.raw_i||'00' WHEN length(NEW.raw_i)-instr(NEW.raw_i,'.')=1 THEN replace(NEW.raw_i,'.','')||'0' ELSE replace(NEW.raw_i,'.','') END,'0'),''),'0'))));
    SELECT RAISE(ABORT,'INVALID_MONEY_MAPPING_J') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id
        AND ((NEW.raw_j='' AND t.commission_j_minor IS NULL) OR (NEW.raw_j<>'' AND length(NEW.raw_j)>0 AND instr(NEW.raw_j,char(0))=0 AND NEW.raw_j NOT GLOB '*[^0-9.]*' AND substr(NEW.raw_j,1,1)<>'.' AND (instr(NEW.raw_j,'.')=0 OR (instr(substr(NEW.raw_j,instr(NEW.raw_j,'.')+1),'.')=0 AND length(NEW.raw_j)-instr(NEW.raw_j,'.') BETWEEN 1 AND 2))
            AND t.commission_j_minor IS coalesce(nullif(ltrim(CASE WHEN instr(NEW.raw_j,'.')=0 THEN NEW.raw_j||'00' WHEN length(NEW.raw_j)-instr(NEW.raw_j,'.')=1 THEN replace(NEW.raw_j,'.','')||'0' ELSE replace(NEW.raw_j,'.','') END,'0'),''),'0'))));
    SELECT RAISE(ABORT,'INVALID_MONEY_MAPPING_K') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id
        AND ((NEW.raw_k='' AND t.commission_k_minor IS NULL) OR (NEW.raw_k<>'' AND length(NEW.raw_k)>0 AND instr(NEW.raw_k,char(0))=0 AND NEW.raw_k NOT GLOB '*[^0-9.]*' AND substr(NEW.raw_k,1,1)<>'.' AND (instr(NEW.raw_k,'.')=0 OR (instr(substr(NEW.raw_k,instr(NEW.raw_k,'.')+1),'.')=0 AND length(NEW.raw_k)-instr(NEW.raw_k,'.') BETWEEN 1 AND 2))
            AND t.commission_k_minor IS coalesce(nullif(ltrim(CASE WHEN instr(NEW.raw_k,'.')=0 THEN NEW.raw_k||'00' WHEN length(NEW.raw_k)-instr(NEW.raw_k,'.')=1 THEN replace(NEW.raw_k,'.','')||'0' ELSE replace(NEW.raw_k,'.','') END,'0'),''),'0'))));
    SELECT RAISE(ABORT,'INVALID_MONEY_MAPPING_L') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id
        AND ((NEW.raw_l='' AND t.commission_l_minor IS NULL) OR (NEW.raw_l<>'' AND length(NEW.raw_l)>0 AND instr(NEW.raw_l,char(0))=0 AND NEW.raw_l NOT GLOB '*[^0-9.]*' AND substr(NEW.raw_l,1,1)<>'.' AND (instr(NEW.raw_l,'.')=0 OR (instr(substr(NEW.raw_l,instr(NEW.raw_l,'.')+1),'.')=0 AND length(NEW.raw_l)-instr(NEW.raw_l,'.') BETWEEN 1 AND 2))
            AND t.commission_l_minor IS coalesce(nullif(ltrim(CASE WHEN instr(NEW.raw_l,'.')=0 THEN NEW.raw_l||'00' WHEN length(NEW.raw_l)-instr(NEW.raw_l,'.')=1 THEN replace(NEW.raw_l,'.','')||'0' ELSE replace(NEW.raw_l,'.','') END,'0'),''),'0'))));
    SELECT RAISE(ABORT,'INVALID_MONEY_MAPPING_M') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id
        AND ((NEW.raw_m='' AND t.commission_m_minor IS NULL) OR (NEW.raw_m<>'' AND length(NEW.raw_m)>0 AND instr(NEW.raw_m,char(0))=0 AND NEW.raw_m NOT GLOB '*[^0-9.]*' AND substr(NEW.raw_m,1,1)<>'.' AND (instr(NEW.raw_m,'.')=0 OR (instr(substr(NEW.raw_m,instr(NEW.raw_m,'.')+1),'.')=0 AND length(NEW.raw_m)-instr(NEW.raw_m,'.') BETWEEN 1 AND 2))
            AND t.commission_m_minor IS coalesce(nullif(ltrim(CASE WHEN instr(NEW.raw_m,'.')=0 THEN NEW.raw_m||'00' WHEN length(NEW.raw_m)-instr(NEW.raw_m,'.')=1 THEN replace(NEW.raw_m,'.','')||'0' ELSE replace(NEW.raw_m,'.','') END,'0'),''),'0'))));
    SELECT RAISE(ABORT,'INVALID_MONEY_MAPPING_AC') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM business_transaction t WHERE t.transaction_id=NEW.transaction_id
        AND ((NEW.raw_ac='' AND t.fee_minor IS NULL) OR (NEW.raw_ac<>'' AND length(NEW.raw_ac)>0 AND instr(NEW.raw_ac,char(0))=0 AND NEW.raw_ac NOT GLOB '*[^0-9.]*' AND substr(NEW.raw_ac,1,1)<>'.' AND (instr(NEW.raw_ac,'.')=0 OR (instr(substr(NEW.raw_ac,instr(NEW.raw_ac,'.')+1),'.')=0 AND length(NEW.raw_ac)-instr(NEW.raw_ac,'.') BETWEEN 1 AND 2))
            AND t.fee_minor IS coalesce(nullif(ltrim(CASE WHEN instr(NEW.raw_ac,'.')=0 THEN NEW.raw_ac||'00' WHEN length(NEW.raw_ac)-instr(NEW.raw_ac,'.')=1 THEN replace(NEW.raw_ac,'.','')||'0' ELSE replace(NEW.raw_ac,'.','') END,'0'),''),'0'))));
END;

DROP TRIGGER phone_entry_source_insert;
CREATE TRIGGER phone_entry_source_insert BEFORE INSERT ON phone_entry
BEGIN
    SELECT RAISE(ABORT,'PHONE_CONTACT_SOURCE_MISMATCH') WHERE NEW.contact_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM contact c
        JOIN card_property p ON p.card_id=c.introducing_card_id
        WHERE c.contact_id=NEW.contact_id AND c.introduced_import_id=NEW.introduced_import_id AND p.property_id=NEW.property_id
        AND p.recognized_name='TEL' AND p.decoded_value IS NEW.raw_value AND p.parameters_raw IS NEW.parameters_raw
        AND p.property_ordinal=NEW.source_order);
    SELECT RAISE(ABORT,'PHONE_TRANSACTION_SOURCE_MISMATCH') WHERE NEW.transaction_id IS NOT NULL
        AND NOT EXISTS(SELECT 1 FROM statement_rows_unchecked k WHERE k.import_id=NEW.introduced_import_id AND NEW.phone_id>=k.first_phone_id)
        AND NOT EXISTS(SELECT 1 FROM business_transaction t
        JOIN transaction_occurrence o ON o.occurrence_id=t.introducing_occurrence_id
        WHERE t.transaction_id=NEW.transaction_id AND t.introduced_import_id=NEW.introduced_import_id AND NEW.parameters_raw=''
        AND ((NEW.field_code='O' AND NEW.source_order=15 AND o.raw_o<>'' AND o.raw_o IS NEW.raw_value)
          OR (NEW.field_code='P' AND NEW.source_order=16 AND o.raw_p<>'' AND o.raw_p IS NEW.raw_value)
          OR (NEW.field_code='Z' AND NEW.source_order=26 AND o.raw_z<>'' AND o.raw_z IS NEW.raw_value)
          OR (NEW.field_code='AE' AND NEW.source_order=31 AND o.raw_ae<>'' AND o.raw_ae IS NEW.raw_value)));
END;
