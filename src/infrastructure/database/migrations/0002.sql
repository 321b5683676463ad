-- Migration 2: the base tables of the workspace, their indexes and guards,
-- the match freshness view, the v1 rule set and the workspace state row.
-- Tables. Every table is STRICT, every text column byte-exact (COLLATE BINARY);
-- identifiers are allocated by the writers.

CREATE TABLE rule_set (
    rule_version TEXT COLLATE BINARY PRIMARY KEY NOT NULL CHECK(length(CAST(rule_version AS BLOB)) > 0),
    parser_version TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(parser_version AS BLOB)) > 0),
    money_version TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(money_version AS BLOB)) > 0),
    timestamp_version TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(timestamp_version AS BLOB)) > 0),
    validation_version TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(validation_version AS BLOB)) > 0),
    duplicate_version TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(duplicate_version AS BLOB)) > 0),
    phone_version TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(phone_version AS BLOB)) > 0),
    field_selection_version TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(field_selection_version AS BLOB)) > 0),
    matching_version TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(matching_version AS BLOB)) > 0),
    display_version TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(display_version AS BLOB)) > 0),
    export_version TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(export_version AS BLOB)) > 0),
    matching_fingerprint BLOB CHECK(matching_fingerprint IS NULL OR length(matching_fingerprint)=32)
) STRICT;

CREATE TABLE workspace_state (
    singleton INTEGER PRIMARY KEY CHECK(singleton=1),
    preview_revision INTEGER NOT NULL CHECK(preview_revision>=0),
    active_rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    classified_fingerprint BLOB CHECK(classified_fingerprint IS NULL OR length(classified_fingerprint)=32)
) STRICT;

CREATE TABLE source_file (
    source_id INTEGER PRIMARY KEY CHECK(source_id > 0),
    sha256 BLOB NOT NULL CHECK(length(sha256)=32),
    byte_size INTEGER NOT NULL CHECK(byte_size>=0),
    source_kind TEXT COLLATE BINARY NOT NULL CHECK(source_kind IN ('TransactionsXlsx','ContactsVcf')),
    first_import_id INTEGER NOT NULL UNIQUE REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    UNIQUE(sha256, byte_size),
    UNIQUE(source_id, source_kind)
) STRICT;

CREATE TABLE committed_import (
    import_id INTEGER PRIMARY KEY CHECK(import_id > 0),
    confirmation_token BLOB NOT NULL UNIQUE CHECK(length(confirmation_token)=32),
    source_id INTEGER NOT NULL,
    source_kind TEXT COLLATE BINARY NOT NULL CHECK(source_kind IN ('TransactionsXlsx','ContactsVcf')),
    filename TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(filename AS BLOB))>0 AND instr(filename,'/')=0 AND instr(filename,char(92))=0 AND instr(filename,char(0))=0),
    started_at TEXT COLLATE BINARY NOT NULL CHECK(length(started_at)=29),
    previewed_at TEXT COLLATE BINARY NOT NULL CHECK(length(previewed_at)=29),
    committed_at TEXT COLLATE BINARY NOT NULL CHECK(length(committed_at)=29),
    rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    sealed_revision INTEGER NOT NULL CHECK(sealed_revision>=0),
    raw_title TEXT COLLATE BINARY,
    xlsx_application TEXT COLLATE BINARY,
    xlsx_created_raw TEXT COLLATE BINARY,
    xlsx_modified_raw TEXT COLLATE BINARY,
    records_read INTEGER NOT NULL CHECK(records_read>=0),
    new_transactions INTEGER NOT NULL CHECK(new_transactions>=0),
    new_contacts INTEGER NOT NULL CHECK(new_contacts>=0),
    duplicate_records INTEGER NOT NULL CHECK(duplicate_records>=0),
    in_file_duplicates INTEGER NOT NULL CHECK(in_file_duplicates>=0),
    empty_rows INTEGER NOT NULL CHECK(empty_rows>=0),
    empty_cards INTEGER NOT NULL CHECK(empty_cards>=0),
    ignored_trailing_header_cells INTEGER NOT NULL CHECK(ignored_trailing_header_cells>=0),
    hidden_rows INTEGER NOT NULL CHECK(hidden_rows>=0),
    hidden_columns INTEGER NOT NULL CHECK(hidden_columns>=0),
    CHECK(records_read=new_transactions+new_contacts+duplicate_records+in_file_duplicates+empty_rows+empty_cards),
    CHECK((source_kind='ContactsVcf' AND raw_title IS NULL AND xlsx_application IS NULL AND xlsx_created_raw IS NULL AND xlsx_modified_raw IS NULL
           AND new_transactions=0 AND in_file_duplicates=0 AND empty_rows=0 AND ignored_trailing_header_cells=0 AND hidden_rows=0 AND hidden_columns=0)
       OR (source_kind='TransactionsXlsx' AND new_contacts=0 AND empty_cards=0)),
    FOREIGN KEY(source_id, source_kind) REFERENCES source_file(source_id, source_kind) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE import_header (
    import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    column_ordinal INTEGER NOT NULL CHECK(column_ordinal BETWEEN 1 AND 37),
    raw_text TEXT COLLATE BINARY NOT NULL,
    PRIMARY KEY(import_id, column_ordinal)
) STRICT;

CREATE TABLE account (
    account_id INTEGER PRIMARY KEY CHECK(account_id>0),
    raw_d TEXT COLLATE BINARY NOT NULL UNIQUE CHECK(length(CAST(raw_d AS BLOB))>0),
    introduced_import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED
) STRICT;

CREATE TABLE business_transaction (
    transaction_id INTEGER PRIMARY KEY CHECK(transaction_id > 0),
    transaction_number TEXT COLLATE BINARY NOT NULL UNIQUE CHECK(length(CAST(transaction_number AS BLOB)) > 0),
    account_id INTEGER NOT NULL REFERENCES account(account_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    introduced_import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    introducing_occurrence_id INTEGER NOT NULL UNIQUE,
    interpreted_at TEXT COLLATE BINARY NOT NULL CHECK(length(interpreted_at)=16),
    transaction_type TEXT COLLATE BINARY NOT NULL CHECK(transaction_type IN ('Pay to merchant','Administration','Pay to Merchant for business')),
    direction TEXT COLLATE BINARY NOT NULL CHECK(direction IN ('دائن','مدين')),
    currency TEXT COLLATE BINARY NOT NULL CHECK(currency='ILS'),
    amount_minor TEXT COLLATE BINARY NOT NULL CHECK(instr(amount_minor,char(0))=0 AND length(amount_minor)>0 AND amount_minor NOT GLOB '*[^0-9]*' AND (amount_minor='0' OR substr(amount_minor,1,1)<>'0')),
    total_minor TEXT COLLATE BINARY CHECK(total_minor IS NULL OR (instr(total_minor,char(0))=0 AND length(total_minor)>0 AND total_minor NOT GLOB '*[^0-9]*' AND (total_minor='0' OR substr(total_minor,1,1)<>'0'))),
    balance_before_minor TEXT COLLATE BINARY CHECK(balance_before_minor IS NULL OR (instr(balance_before_minor,char(0))=0 AND length(balance_before_minor)>0 AND balance_before_minor NOT GLOB '*[^0-9]*' AND (balance_before_minor='0' OR substr(balance_before_minor,1,1)<>'0'))),
    balance_after_minor TEXT COLLATE BINARY CHECK(balance_after_minor IS NULL OR (instr(balance_after_minor,char(0))=0 AND length(balance_after_minor)>0 AND balance_after_minor NOT GLOB '*[^0-9]*' AND (balance_after_minor='0' OR substr(balance_after_minor,1,1)<>'0'))),
    commission_j_minor TEXT COLLATE BINARY CHECK(commission_j_minor IS NULL OR (instr(commission_j_minor,char(0))=0 AND length(commission_j_minor)>0 AND commission_j_minor NOT GLOB '*[^0-9]*' AND (commission_j_minor='0' OR substr(commission_j_minor,1,1)<>'0'))),
    commission_k_minor TEXT COLLATE BINARY CHECK(commission_k_minor IS NULL OR (instr(commission_k_minor,char(0))=0 AND length(commission_k_minor)>0 AND commission_k_minor NOT GLOB '*[^0-9]*' AND (commission_k_minor='0' OR substr(commission_k_minor,1,1)<>'0'))),
    commission_l_minor TEXT COLLATE BINARY CHECK(commission_l_minor IS NULL OR (instr(commission_l_minor,char(0))=0 AND length(commission_l_minor)>0 AND commission_l_minor NOT GLOB '*[^0-9]*' AND (commission_l_minor='0' OR substr(commission_l_minor,1,1)<>'0'))),
    commission_m_minor TEXT COLLATE BINARY CHECK(commission_m_minor IS NULL OR (instr(commission_m_minor,char(0))=0 AND length(commission_m_minor)>0 AND commission_m_minor NOT GLOB '*[^0-9]*' AND (commission_m_minor='0' OR substr(commission_m_minor,1,1)<>'0'))),
    fee_minor TEXT COLLATE BINARY CHECK(fee_minor IS NULL OR (instr(fee_minor,char(0))=0 AND length(fee_minor)>0 AND fee_minor NOT GLOB '*[^0-9]*' AND (fee_minor='0' OR substr(fee_minor,1,1)<>'0'))),
    interpretation_rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    other_fields_raw_hash BLOB NOT NULL CHECK(length(other_fields_raw_hash)=32),
    other_fields_value_hash BLOB NOT NULL CHECK(length(other_fields_value_hash)=32),
    FOREIGN KEY(introducing_occurrence_id, transaction_id, introduced_import_id) REFERENCES transaction_occurrence(occurrence_id, transaction_id, import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED
) STRICT;

CREATE TABLE transaction_occurrence (
    occurrence_id INTEGER PRIMARY KEY CHECK(occurrence_id > 0),
    import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    source_record INTEGER NOT NULL CHECK(source_record>=3),
    transaction_id INTEGER REFERENCES business_transaction(transaction_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    classification TEXT COLLATE BINARY NOT NULL CHECK(classification IN ('New','Duplicate','InFileDuplicate','EmptyRow')),
    raw_a TEXT COLLATE BINARY NOT NULL,
    raw_b TEXT COLLATE BINARY NOT NULL,
    raw_c TEXT COLLATE BINARY NOT NULL,
    raw_d TEXT COLLATE BINARY NOT NULL,
    raw_e TEXT COLLATE BINARY NOT NULL,
    raw_f TEXT COLLATE BINARY NOT NULL,
    raw_g TEXT COLLATE BINARY NOT NULL,
    raw_h TEXT COLLATE BINARY NOT NULL,
    raw_i TEXT COLLATE BINARY NOT NULL,
    raw_j TEXT COLLATE BINARY NOT NULL,
    raw_k TEXT COLLATE BINARY NOT NULL,
    raw_l TEXT COLLATE BINARY NOT NULL,
    raw_m TEXT COLLATE BINARY NOT NULL,
    raw_n TEXT COLLATE BINARY NOT NULL,
    raw_o TEXT COLLATE BINARY NOT NULL,
    raw_p TEXT COLLATE BINARY NOT NULL,
    raw_q TEXT COLLATE BINARY NOT NULL,
    raw_r TEXT COLLATE BINARY NOT NULL,
    raw_s TEXT COLLATE BINARY NOT NULL,
    raw_t TEXT COLLATE BINARY NOT NULL,
    raw_u TEXT COLLATE BINARY NOT NULL,
    raw_v TEXT COLLATE BINARY NOT NULL,
    raw_w TEXT COLLATE BINARY NOT NULL,
    raw_x TEXT COLLATE BINARY NOT NULL,
    raw_y TEXT COLLATE BINARY NOT NULL,
    raw_z TEXT COLLATE BINARY NOT NULL,
    raw_aa TEXT COLLATE BINARY NOT NULL,
    raw_ab TEXT COLLATE BINARY NOT NULL,
    raw_ac TEXT COLLATE BINARY NOT NULL,
    raw_ad TEXT COLLATE BINARY NOT NULL,
    raw_ae TEXT COLLATE BINARY NOT NULL,
    raw_af TEXT COLLATE BINARY NOT NULL,
    raw_ag TEXT COLLATE BINARY NOT NULL,
    raw_ah TEXT COLLATE BINARY NOT NULL,
    raw_ai TEXT COLLATE BINARY NOT NULL,
    raw_aj TEXT COLLATE BINARY NOT NULL,
    raw_ak TEXT COLLATE BINARY NOT NULL,
    UNIQUE(import_id, source_record),
    UNIQUE(occurrence_id, transaction_id, import_id),
    CHECK((classification='EmptyRow' AND transaction_id IS NULL) OR (classification<>'EmptyRow' AND transaction_id IS NOT NULL)),
    CHECK(classification<>'EmptyRow' OR (length(CAST(raw_a AS BLOB))=0 AND length(CAST(raw_b AS BLOB))=0 AND length(CAST(raw_c AS BLOB))=0 AND length(CAST(raw_d AS BLOB))=0 AND length(CAST(raw_e AS BLOB))=0 AND length(CAST(raw_f AS BLOB))=0 AND length(CAST(raw_g AS BLOB))=0 AND length(CAST(raw_h AS BLOB))=0 AND length(CAST(raw_i AS BLOB))=0 AND length(CAST(raw_j AS BLOB))=0 AND length(CAST(raw_k AS BLOB))=0 AND length(CAST(raw_l AS BLOB))=0 AND length(CAST(raw_m AS BLOB))=0 AND length(CAST(raw_n AS BLOB))=0 AND length(CAST(raw_o AS BLOB))=0 AND length(CAST(raw_p AS BLOB))=0 AND length(CAST(raw_q AS BLOB))=0 AND length(CAST(raw_r AS BLOB))=0 AND length(CAST(raw_s AS BLOB))=0 AND length(CAST(raw_t AS BLOB))=0 AND length(CAST(raw_u AS BLOB))=0 AND length(CAST(raw_v AS BLOB))=0 AND length(CAST(raw_w AS BLOB))=0 AND length(CAST(raw_x AS BLOB))=0 AND length(CAST(raw_y AS BLOB))=0 AND length(CAST(raw_z AS BLOB))=0 AND length(CAST(raw_aa AS BLOB))=0 AND length(CAST(raw_ab AS BLOB))=0 AND length(CAST(raw_ac AS BLOB))=0 AND length(CAST(raw_ad AS BLOB))=0 AND length(CAST(raw_ae AS BLOB))=0 AND length(CAST(raw_af AS BLOB))=0 AND length(CAST(raw_ag AS BLOB))=0 AND length(CAST(raw_ah AS BLOB))=0 AND length(CAST(raw_ai AS BLOB))=0 AND length(CAST(raw_aj AS BLOB))=0 AND length(CAST(raw_ak AS BLOB))=0))
) STRICT;

CREATE TABLE contact (
    contact_id INTEGER PRIMARY KEY CHECK(contact_id > 0),
    introduced_import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    introducing_card_id INTEGER NOT NULL UNIQUE,
    display_name TEXT COLLATE BINARY NOT NULL,
    search_name TEXT COLLATE BINARY NOT NULL,
    display_rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    content_warning_hash BLOB NOT NULL CHECK(length(content_warning_hash)=32),
    FOREIGN KEY(introducing_card_id, contact_id, introduced_import_id) REFERENCES card_occurrence(card_id, contact_id, import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED
) STRICT;

CREATE TABLE card_occurrence (
    card_id INTEGER PRIMARY KEY CHECK(card_id > 0),
    import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    card_ordinal INTEGER NOT NULL CHECK(card_ordinal > 0),
    physical_line_start INTEGER NOT NULL CHECK(physical_line_start > 0),
    classification TEXT COLLATE BINARY NOT NULL CHECK(classification IN ('New','Duplicate','Empty')),
    contact_id INTEGER REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    CHECK((classification='Empty')=(contact_id IS NULL)),
    UNIQUE(import_id, card_ordinal),
    UNIQUE(card_id, contact_id, import_id)
) STRICT;

CREATE TABLE card_property (
    property_id INTEGER PRIMARY KEY CHECK(property_id > 0),
    card_id INTEGER NOT NULL REFERENCES card_occurrence(card_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    property_ordinal INTEGER NOT NULL CHECK(property_ordinal > 0),
    logical_line_raw TEXT COLLATE BINARY NOT NULL,
    name_raw TEXT COLLATE BINARY NOT NULL,
    parameters_raw TEXT COLLATE BINARY NOT NULL,
    decoded_value TEXT COLLATE BINARY NOT NULL,
    recognized_name TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(recognized_name AS BLOB)) > 0),
    n_family TEXT COLLATE BINARY,
    n_given TEXT COLLATE BINARY,
    n_middle TEXT COLLATE BINARY,
    n_prefix TEXT COLLATE BINARY,
    n_suffix TEXT COLLATE BINARY,
    CHECK((recognized_name='N' AND n_family IS NOT NULL AND n_given IS NOT NULL AND n_middle IS NOT NULL AND n_prefix IS NOT NULL AND n_suffix IS NOT NULL)
       OR (recognized_name<>'N' AND n_family IS NULL AND n_given IS NULL AND n_middle IS NULL AND n_prefix IS NULL AND n_suffix IS NULL)),
    UNIQUE(card_id, property_ordinal),
    UNIQUE(property_id, card_id)
) STRICT;

CREATE TABLE phone_entry (
    phone_id INTEGER PRIMARY KEY CHECK(phone_id > 0),
    introduced_import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    contact_id INTEGER REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    property_id INTEGER REFERENCES card_property(property_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    transaction_id INTEGER REFERENCES business_transaction(transaction_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    field_code TEXT COLLATE BINARY CHECK(field_code IN ('O','P','Z','AE')),
    source_order INTEGER NOT NULL CHECK(source_order > 0),
    raw_value TEXT COLLATE BINARY NOT NULL,
    parameters_raw TEXT COLLATE BINARY NOT NULL,
    CHECK((contact_id IS NOT NULL AND property_id IS NOT NULL AND transaction_id IS NULL AND field_code IS NULL)
       OR (contact_id IS NULL AND property_id IS NULL AND transaction_id IS NOT NULL AND field_code IS NOT NULL)),
    UNIQUE(property_id),
    UNIQUE(transaction_id, field_code),
    UNIQUE(phone_id, transaction_id)
) STRICT;

CREATE TABLE phone_evaluation (
    phone_id INTEGER PRIMARY KEY REFERENCES phone_entry(phone_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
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

CREATE TABLE phone_key_current (
    normalized_key TEXT COLLATE BINARY PRIMARY KEY NOT NULL CHECK(length(normalized_key)=10 AND instr(normalized_key,char(0))=0 AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key,1,1)='0' AND substr(normalized_key,2,1)<>'0'),
    generation_id INTEGER NOT NULL CHECK(generation_id > 0),
    FOREIGN KEY(generation_id, normalized_key) REFERENCES phone_key_generation(generation_id, normalized_key) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED
) STRICT;

CREATE TABLE phone_key_generation (
    generation_id INTEGER PRIMARY KEY CHECK(generation_id > 0),
    normalized_key TEXT COLLATE BINARY NOT NULL CHECK(length(normalized_key)=10 AND instr(normalized_key,char(0))=0 AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key,1,1)='0' AND substr(normalized_key,2,1)<>'0') REFERENCES phone_key_current(normalized_key) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    matching_fingerprint BLOB NOT NULL CHECK(length(matching_fingerprint)=32),
    holder_set_fingerprint BLOB NOT NULL CHECK(length(holder_set_fingerprint)=32),
    holder_count INTEGER NOT NULL CHECK(holder_count>=0),
    resolution_event_id INTEGER,
    rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    created_at TEXT COLLATE BINARY NOT NULL CHECK(length(created_at)=29),
    UNIQUE(generation_id, normalized_key),
    FOREIGN KEY(resolution_event_id, normalized_key) REFERENCES resolution_event(event_id, normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE phone_key_holder (
    normalized_key TEXT COLLATE BINARY NOT NULL CHECK(length(normalized_key)=10 AND instr(normalized_key,char(0))=0 AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key,1,1)='0' AND substr(normalized_key,2,1)<>'0') REFERENCES phone_key_current(normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT,
    contact_id INTEGER NOT NULL CHECK(contact_id > 0) REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    PRIMARY KEY(normalized_key, contact_id)
) STRICT;

CREATE TABLE match_result (
    transaction_id INTEGER PRIMARY KEY REFERENCES business_transaction(transaction_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    matching_field TEXT COLLATE BINARY CHECK(matching_field IS NULL OR matching_field='O'),
    phone_id INTEGER,
    phone_revision INTEGER CHECK(phone_revision IS NULL OR phone_revision > 0),
    normalized_key TEXT COLLATE BINARY CHECK(normalized_key IS NULL OR (length(normalized_key)=10 AND instr(normalized_key,char(0))=0 AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key,1,1)='0' AND substr(normalized_key,2,1)<>'0')),
    key_generation_id INTEGER,
    matching_fingerprint BLOB NOT NULL CHECK(length(matching_fingerprint)=32),
    input_fingerprint BLOB NOT NULL CHECK(length(input_fingerprint)=32),
    rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    status TEXT COLLATE BINARY NOT NULL CHECK(status IN ('Matched','Unmatched','Conflict','NotMatchable','NotApplicable')),
    conflict_state TEXT COLLATE BINARY CHECK(conflict_state IS NULL OR conflict_state IN ('Unresolved','Resolved','NeedsReview')),
    reason TEXT COLLATE BINARY NOT NULL CHECK(reason IN ('UniqueHolder','NoHolder','SharedKey','ResolutionNeedsReview','NoPhone','Invalid','UnsupportedFormat','Ambiguous','TypeHasNoMatchingField')),
    attributed_contact_id INTEGER REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    holder_count INTEGER NOT NULL CHECK(holder_count>=0),
    explicitly_stale INTEGER NOT NULL DEFAULT 1 CHECK(explicitly_stale IN (0,1)),
    evaluated_at TEXT COLLATE BINARY NOT NULL CHECK(length(evaluated_at)=29),
    CHECK((phone_id IS NULL)=(phone_revision IS NULL)),
    CHECK((normalized_key IS NULL)=(key_generation_id IS NULL)),
    CHECK(
       (status='NotApplicable' AND matching_field IS NULL AND phone_id IS NULL AND normalized_key IS NULL AND conflict_state IS NULL
        AND reason='TypeHasNoMatchingField' AND attributed_contact_id IS NULL AND holder_count=0)
    OR (status='NotMatchable' AND matching_field='O' AND (phone_id IS NULL)=(reason='NoPhone') AND normalized_key IS NULL AND conflict_state IS NULL
        AND reason IN ('NoPhone','Invalid','UnsupportedFormat','Ambiguous') AND attributed_contact_id IS NULL AND holder_count=0)
    OR (status='Matched' AND matching_field='O' AND phone_id IS NOT NULL AND normalized_key IS NOT NULL AND conflict_state IS NULL
        AND reason='UniqueHolder' AND attributed_contact_id IS NOT NULL AND holder_count=1)
    OR (status='Unmatched' AND matching_field='O' AND phone_id IS NOT NULL AND normalized_key IS NOT NULL AND conflict_state IS NULL
        AND reason='NoHolder' AND attributed_contact_id IS NULL AND holder_count=0)
    OR (status='Conflict' AND matching_field='O' AND phone_id IS NOT NULL AND normalized_key IS NOT NULL
        AND ((conflict_state='Unresolved' AND reason='SharedKey' AND attributed_contact_id IS NULL AND holder_count>=2)
          OR (conflict_state='Resolved' AND reason='SharedKey' AND attributed_contact_id IS NOT NULL AND holder_count>=2)
          OR (conflict_state='NeedsReview' AND reason='ResolutionNeedsReview' AND attributed_contact_id IS NULL)))),
    FOREIGN KEY(phone_id, transaction_id) REFERENCES phone_entry(phone_id, transaction_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    FOREIGN KEY(key_generation_id, normalized_key) REFERENCES phone_key_generation(generation_id, normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE resolution_decision (
    decision_id INTEGER PRIMARY KEY CHECK(decision_id > 0),
    normalized_key TEXT COLLATE BINARY NOT NULL CHECK(length(normalized_key)=10 AND instr(normalized_key,char(0))=0 AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key,1,1)='0' AND substr(normalized_key,2,1)<>'0') REFERENCES phone_key_current(normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT,
    selected_contact_id INTEGER NOT NULL REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    selected_display_name TEXT COLLATE BINARY NOT NULL,
    activated_at TEXT COLLATE BINARY NOT NULL CHECK(length(activated_at)=29),
    rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    decision_generation_id INTEGER NOT NULL,
    previous_decision_id INTEGER CHECK(previous_decision_id IS NULL OR previous_decision_id < decision_id),
    UNIQUE(decision_id, normalized_key),
    FOREIGN KEY(decision_generation_id, normalized_key) REFERENCES phone_key_generation(generation_id, normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT,
    FOREIGN KEY(previous_decision_id, normalized_key) REFERENCES resolution_decision(decision_id, normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE resolution_holder (
    decision_id INTEGER NOT NULL REFERENCES resolution_decision(decision_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    contact_id INTEGER NOT NULL REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    PRIMARY KEY(decision_id, contact_id)
) STRICT;

CREATE TABLE resolution_event (
    event_id INTEGER PRIMARY KEY CHECK(event_id > 0),
    decision_id INTEGER NOT NULL,
    normalized_key TEXT COLLATE BINARY NOT NULL CHECK(length(normalized_key)=10 AND instr(normalized_key,char(0))=0 AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key,1,1)='0' AND substr(normalized_key,2,1)<>'0'),
    previous_event_id INTEGER CHECK(previous_event_id IS NULL OR previous_event_id < event_id),
    event_type TEXT COLLATE BINARY NOT NULL CHECK(event_type IN ('Activated','NeedsReview','Superseded','Revoked','CarriedForward')),
    state_after TEXT COLLATE BINARY NOT NULL CHECK(state_after IN ('Active','NeedsReview','Superseded','Revoked')),
    cause_code TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(cause_code AS BLOB)) > 0),
    occurred_at TEXT COLLATE BINARY NOT NULL CHECK(length(occurred_at)=29),
    rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    generation_id INTEGER NOT NULL,
    CHECK((event_type='Activated' AND state_after='Active') OR (event_type='NeedsReview' AND state_after='NeedsReview')
       OR (event_type='Superseded' AND state_after='Superseded') OR (event_type='Revoked' AND state_after='Revoked')
       OR (event_type='CarriedForward' AND state_after='Active')),
    UNIQUE(event_id, decision_id),
    UNIQUE(event_id, normalized_key),
    UNIQUE(event_id, decision_id, normalized_key, state_after),
    FOREIGN KEY(decision_id, normalized_key) REFERENCES resolution_decision(decision_id, normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT,
    FOREIGN KEY(previous_event_id, decision_id) REFERENCES resolution_event(event_id, decision_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    FOREIGN KEY(generation_id, normalized_key) REFERENCES phone_key_generation(generation_id, normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE resolution_current (
    normalized_key TEXT COLLATE BINARY PRIMARY KEY NOT NULL CHECK(length(normalized_key)=10 AND instr(normalized_key,char(0))=0 AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key,1,1)='0' AND substr(normalized_key,2,1)<>'0') REFERENCES phone_key_current(normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT,
    decision_id INTEGER NOT NULL UNIQUE,
    event_id INTEGER NOT NULL,
    state TEXT COLLATE BINARY NOT NULL CHECK(state IN ('Active','NeedsReview','Revoked')),
    FOREIGN KEY(event_id, decision_id, normalized_key, state) REFERENCES resolution_event(event_id, decision_id, normalized_key, state_after) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE reevaluation (
    reevaluation_id INTEGER PRIMARY KEY CHECK(reevaluation_id > 0),
    trigger_kind TEXT COLLATE BINARY NOT NULL CHECK(trigger_kind IN ('ContactImport','ResolutionAction','ExplicitRules','ExplicitRebuild')),
    trigger_import_id INTEGER REFERENCES committed_import(import_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    trigger_resolution_event_id INTEGER REFERENCES resolution_event(event_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    from_rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    to_rule_version TEXT COLLATE BINARY NOT NULL REFERENCES rule_set(rule_version) ON DELETE RESTRICT ON UPDATE RESTRICT,
    from_matching_fingerprint BLOB CHECK(from_matching_fingerprint IS NULL OR length(from_matching_fingerprint)=32),
    to_matching_fingerprint BLOB NOT NULL CHECK(length(to_matching_fingerprint)=32),
    started_at TEXT COLLATE BINARY NOT NULL CHECK(length(started_at)=29),
    finished_at TEXT COLLATE BINARY NOT NULL CHECK(length(finished_at)=29),
    from_preview_revision INTEGER NOT NULL CHECK(from_preview_revision>=0),
    to_preview_revision INTEGER NOT NULL CHECK(to_preview_revision>=0),
    transactions_evaluated INTEGER NOT NULL CHECK(transactions_evaluated>=0),
    phones_evaluated INTEGER NOT NULL CHECK(phones_evaluated>=0),
    phones_valid_before INTEGER NOT NULL CHECK(phones_valid_before>=0),
    phones_invalid_before INTEGER NOT NULL CHECK(phones_invalid_before>=0),
    phones_unsupported_before INTEGER NOT NULL CHECK(phones_unsupported_before>=0),
    phones_ambiguous_before INTEGER NOT NULL CHECK(phones_ambiguous_before>=0),
    phones_unclassified_before INTEGER NOT NULL CHECK(phones_unclassified_before>=0),
    phones_valid_after INTEGER NOT NULL CHECK(phones_valid_after>=0),
    phones_invalid_after INTEGER NOT NULL CHECK(phones_invalid_after>=0),
    phones_unsupported_after INTEGER NOT NULL CHECK(phones_unsupported_after>=0),
    phones_ambiguous_after INTEGER NOT NULL CHECK(phones_ambiguous_after>=0),
    CHECK((trigger_kind='ContactImport' AND trigger_import_id IS NOT NULL AND trigger_resolution_event_id IS NULL)
       OR (trigger_kind='ResolutionAction' AND trigger_import_id IS NULL AND trigger_resolution_event_id IS NOT NULL)
       OR (trigger_kind IN ('ExplicitRules','ExplicitRebuild') AND trigger_import_id IS NULL AND trigger_resolution_event_id IS NULL)),
    CHECK(phones_valid_before+phones_invalid_before+phones_unsupported_before+phones_ambiguous_before+phones_unclassified_before=phones_evaluated),
    CHECK(phones_valid_after+phones_invalid_after+phones_unsupported_after+phones_ambiguous_after=phones_evaluated)
) STRICT;

CREATE TABLE reevaluation_count (
    reevaluation_id INTEGER NOT NULL REFERENCES reevaluation(reevaluation_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    account_id INTEGER NOT NULL REFERENCES account(account_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    side TEXT COLLATE BINARY NOT NULL CHECK(side IN ('Before','After')),
    status TEXT COLLATE BINARY NOT NULL,
    conflict_state TEXT COLLATE BINARY NOT NULL,
    record_count INTEGER NOT NULL CHECK(record_count>=0),
    PRIMARY KEY(reevaluation_id, account_id, side, status, conflict_state)
) STRICT;

CREATE TABLE reevaluation_key_change (
    reevaluation_id INTEGER NOT NULL REFERENCES reevaluation(reevaluation_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    normalized_key TEXT COLLATE BINARY NOT NULL CHECK(length(normalized_key)=10 AND instr(normalized_key,char(0))=0 AND normalized_key NOT GLOB '*[^0-9]*' AND substr(normalized_key,1,1)='0' AND substr(normalized_key,2,1)<>'0') REFERENCES phone_key_current(normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT,
    from_generation_id INTEGER,
    to_generation_id INTEGER NOT NULL,
    PRIMARY KEY(reevaluation_id, normalized_key),
    FOREIGN KEY(from_generation_id, normalized_key) REFERENCES phone_key_generation(generation_id, normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT,
    FOREIGN KEY(to_generation_id, normalized_key) REFERENCES phone_key_generation(generation_id, normalized_key) ON DELETE RESTRICT ON UPDATE RESTRICT
) STRICT;

CREATE TABLE reevaluation_transaction_change (
    reevaluation_id INTEGER NOT NULL REFERENCES reevaluation(reevaluation_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    transaction_id INTEGER NOT NULL REFERENCES business_transaction(transaction_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    from_input_fingerprint BLOB CHECK(from_input_fingerprint IS NULL OR length(from_input_fingerprint)=32),
    to_input_fingerprint BLOB NOT NULL CHECK(length(to_input_fingerprint)=32),
    from_phone_revision INTEGER CHECK(from_phone_revision IS NULL OR from_phone_revision > 0),
    to_phone_revision INTEGER CHECK(to_phone_revision IS NULL OR to_phone_revision > 0),
    PRIMARY KEY(reevaluation_id, transaction_id)
) STRICT;

CREATE TABLE annotation (
    annotation_id INTEGER PRIMARY KEY CHECK(annotation_id > 0),
    transaction_id INTEGER REFERENCES business_transaction(transaction_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    contact_id INTEGER REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    text TEXT COLLATE BINARY NOT NULL,
    created_at TEXT COLLATE BINARY NOT NULL CHECK(length(created_at)=29),
    supersedes_annotation_id INTEGER UNIQUE REFERENCES annotation(annotation_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    CHECK((transaction_id IS NOT NULL)<>(contact_id IS NOT NULL))
) STRICT;

CREATE TABLE import_finding (
    finding_id INTEGER PRIMARY KEY CHECK(finding_id > 0),
    import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    transaction_occurrence_id INTEGER REFERENCES transaction_occurrence(occurrence_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    related_transaction_occurrence_id INTEGER REFERENCES transaction_occurrence(occurrence_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    card_id INTEGER REFERENCES card_occurrence(card_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    property_id INTEGER REFERENCES card_property(property_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    related_transaction_id INTEGER REFERENCES business_transaction(transaction_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    related_contact_id INTEGER REFERENCES contact(contact_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    account_id INTEGER REFERENCES account(account_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    field_ordinal INTEGER CHECK(field_ordinal BETWEEN 1 AND 37),
    code TEXT COLLATE BINARY NOT NULL CHECK(length(CAST(code AS BLOB)) > 0),
    reason_code TEXT COLLATE BINARY,
    severity TEXT COLLATE BINARY NOT NULL CHECK(severity IN ('Warning','Info')),
    item_count INTEGER NOT NULL CHECK(item_count > 0),
    expected_minor TEXT COLLATE BINARY,
    actual_minor TEXT COLLATE BINARY
) STRICT;

CREATE TABLE import_warning_ack (
    import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    warning_code TEXT COLLATE BINARY NOT NULL,
    acknowledged_at TEXT COLLATE BINARY NOT NULL CHECK(length(acknowledged_at)=29),
    PRIMARY KEY(import_id, warning_code)
) STRICT;

CREATE TABLE import_transaction_summary (
    import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    account_id INTEGER NOT NULL REFERENCES account(account_id) ON DELETE RESTRICT ON UPDATE RESTRICT,
    classification TEXT COLLATE BINARY NOT NULL CHECK(classification IN ('New','Duplicate','InFileDuplicate')),
    transaction_type TEXT COLLATE BINARY NOT NULL,
    direction TEXT COLLATE BINARY NOT NULL,
    status TEXT COLLATE BINARY NOT NULL,
    conflict_state TEXT COLLATE BINARY NOT NULL CHECK(conflict_state IN ('None','Unresolved','Resolved','NeedsReview')),
    record_count INTEGER NOT NULL CHECK(record_count > 0),
    earliest_at TEXT COLLATE BINARY NOT NULL CHECK(length(earliest_at)=16),
    latest_at TEXT COLLATE BINARY NOT NULL CHECK(length(latest_at)=16),
    amount_sum_minor TEXT COLLATE BINARY NOT NULL,
    total_sum_minor TEXT COLLATE BINARY NOT NULL,
    fee_sum_minor TEXT COLLATE BINARY NOT NULL,
    total_present_count INTEGER NOT NULL CHECK(total_present_count BETWEEN 0 AND record_count),
    fee_present_count INTEGER NOT NULL CHECK(fee_present_count BETWEEN 0 AND record_count),
    PRIMARY KEY(import_id, account_id, classification, transaction_type, direction, status, conflict_state)
) STRICT;

CREATE TABLE import_phone_summary (
    import_id INTEGER NOT NULL REFERENCES committed_import(import_id) ON DELETE NO ACTION ON UPDATE NO ACTION DEFERRABLE INITIALLY DEFERRED,
    owner_kind TEXT COLLATE BINARY NOT NULL CHECK(owner_kind IN ('Contact','Transaction')),
    state TEXT COLLATE BINARY NOT NULL,
    reason TEXT COLLATE BINARY NOT NULL,
    entry_count INTEGER NOT NULL CHECK(entry_count > 0),
    PRIMARY KEY(import_id, owner_kind, state, reason)
) STRICT;

-- Indexes.

CREATE INDEX ix_tx_time ON business_transaction(interpreted_at, transaction_number);

CREATE INDEX ix_tx_account_time ON business_transaction(account_id, interpreted_at, transaction_number);

CREATE INDEX ix_tx_amount ON business_transaction(length(amount_minor), amount_minor, interpreted_at, transaction_number);

CREATE INDEX ix_tx_account_amount ON business_transaction(account_id, length(amount_minor), amount_minor, interpreted_at, transaction_number);

CREATE INDEX ix_tx_possible_raw ON business_transaction(other_fields_raw_hash, transaction_id);

CREATE INDEX ix_tx_possible_value ON business_transaction(other_fields_value_hash, transaction_id);

CREATE UNIQUE INDEX uq_occurrence_new_transaction ON transaction_occurrence(transaction_id) WHERE classification='New';

CREATE INDEX ix_occ_transaction ON transaction_occurrence(transaction_id, import_id, source_record) WHERE transaction_id IS NOT NULL;

CREATE INDEX ix_contact_search ON contact(search_name, contact_id);

CREATE INDEX ix_contact_content_warning ON contact(content_warning_hash, contact_id);

CREATE UNIQUE INDEX uq_card_new_contact ON card_occurrence(contact_id) WHERE classification='New';

CREATE INDEX ix_card_contact ON card_occurrence(contact_id, import_id, card_ordinal) WHERE contact_id IS NOT NULL;

CREATE INDEX ix_phone_contact ON phone_entry(contact_id, source_order, phone_id) WHERE contact_id IS NOT NULL;

CREATE INDEX ix_phone_eval_key ON phone_evaluation(normalized_key, phone_id) WHERE state='Valid';

CREATE INDEX ix_generation_key ON phone_key_generation(normalized_key, generation_id);

CREATE INDEX ix_holder_contact ON phone_key_holder(contact_id, normalized_key);

CREATE INDEX ix_match_key ON match_result(normalized_key, transaction_id) WHERE normalized_key IS NOT NULL;

CREATE INDEX ix_match_state ON match_result(status, conflict_state, transaction_id);

CREATE INDEX ix_match_stale ON match_result(transaction_id) WHERE explicitly_stale=1;

CREATE UNIQUE INDEX uq_resolution_decision_root ON resolution_decision(normalized_key) WHERE previous_decision_id IS NULL;

CREATE UNIQUE INDEX uq_resolution_decision_previous ON resolution_decision(previous_decision_id) WHERE previous_decision_id IS NOT NULL;

CREATE INDEX ix_decision_key ON resolution_decision(normalized_key, decision_id);

CREATE UNIQUE INDEX uq_resolution_event_root ON resolution_event(decision_id) WHERE previous_event_id IS NULL;

CREATE UNIQUE INDEX uq_resolution_event_previous ON resolution_event(previous_event_id) WHERE previous_event_id IS NOT NULL;

CREATE INDEX ix_resolution_event ON resolution_event(decision_id, event_id);

CREATE INDEX ix_resolution_review ON resolution_current(state, normalized_key);

CREATE INDEX ix_annotation_tx ON annotation(transaction_id, annotation_id) WHERE transaction_id IS NOT NULL;

CREATE INDEX ix_annotation_contact ON annotation(contact_id, annotation_id) WHERE contact_id IS NOT NULL;

CREATE INDEX ix_import_source ON committed_import(source_id, import_id);

CREATE INDEX ix_finding_import ON import_finding(import_id, severity, code, finding_id);

CREATE INDEX ix_finding_occurrence ON import_finding(transaction_occurrence_id, finding_id) WHERE transaction_occurrence_id IS NOT NULL;

CREATE INDEX ix_finding_card ON import_finding(card_id, finding_id) WHERE card_id IS NOT NULL;

-- Guards. Committed facts never change (IMMUTABLE_AUDIT_FACT); a sealed import takes
-- no more children (SEALED_IMPORT); pointers keep their keys and rows; clock and
-- local-minute texts keep their shapes; then the per-table validation.

CREATE TRIGGER immutable_rule_set_update BEFORE UPDATE ON rule_set BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_rule_set_delete BEFORE DELETE ON rule_set BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_source_file_update BEFORE UPDATE ON source_file BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_source_file_delete BEFORE DELETE ON source_file BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_committed_import_update BEFORE UPDATE ON committed_import BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_committed_import_delete BEFORE DELETE ON committed_import BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_import_header_update BEFORE UPDATE ON import_header BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_import_header_delete BEFORE DELETE ON import_header BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_account_update BEFORE UPDATE ON account BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_account_delete BEFORE DELETE ON account BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_business_transaction_update BEFORE UPDATE ON business_transaction BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_business_transaction_delete BEFORE DELETE ON business_transaction BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_transaction_occurrence_update BEFORE UPDATE ON transaction_occurrence BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_transaction_occurrence_delete BEFORE DELETE ON transaction_occurrence BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_update BEFORE UPDATE ON contact BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_contact_delete BEFORE DELETE ON contact BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_card_occurrence_update BEFORE UPDATE ON card_occurrence BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_card_occurrence_delete BEFORE DELETE ON card_occurrence BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_card_property_update BEFORE UPDATE ON card_property BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_card_property_delete BEFORE DELETE ON card_property BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_phone_entry_update BEFORE UPDATE ON phone_entry BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_phone_entry_delete BEFORE DELETE ON phone_entry BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_phone_key_generation_update BEFORE UPDATE ON phone_key_generation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_phone_key_generation_delete BEFORE DELETE ON phone_key_generation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_resolution_decision_update BEFORE UPDATE ON resolution_decision BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_resolution_decision_delete BEFORE DELETE ON resolution_decision BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_resolution_holder_update BEFORE UPDATE ON resolution_holder BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_resolution_holder_delete BEFORE DELETE ON resolution_holder BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_resolution_event_update BEFORE UPDATE ON resolution_event BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_resolution_event_delete BEFORE DELETE ON resolution_event BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_import_finding_update BEFORE UPDATE ON import_finding BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_import_finding_delete BEFORE DELETE ON import_finding BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_import_warning_ack_update BEFORE UPDATE ON import_warning_ack BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_import_warning_ack_delete BEFORE DELETE ON import_warning_ack BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_import_transaction_summary_update BEFORE UPDATE ON import_transaction_summary BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_import_transaction_summary_delete BEFORE DELETE ON import_transaction_summary BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_import_phone_summary_update BEFORE UPDATE ON import_phone_summary BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_import_phone_summary_delete BEFORE DELETE ON import_phone_summary BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_reevaluation_update BEFORE UPDATE ON reevaluation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_reevaluation_delete BEFORE DELETE ON reevaluation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_reevaluation_count_update BEFORE UPDATE ON reevaluation_count BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_reevaluation_count_delete BEFORE DELETE ON reevaluation_count BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_reevaluation_key_change_update BEFORE UPDATE ON reevaluation_key_change BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_reevaluation_key_change_delete BEFORE DELETE ON reevaluation_key_change BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_reevaluation_transaction_change_update BEFORE UPDATE ON reevaluation_transaction_change BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_reevaluation_transaction_change_delete BEFORE DELETE ON reevaluation_transaction_change BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_annotation_update BEFORE UPDATE ON annotation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER immutable_annotation_delete BEFORE DELETE ON annotation BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER sealed_import_header_insert BEFORE INSERT ON import_header WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_account_insert BEFORE INSERT ON account WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.introduced_import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_business_transaction_insert BEFORE INSERT ON business_transaction WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.introduced_import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_transaction_occurrence_insert BEFORE INSERT ON transaction_occurrence WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_contact_insert BEFORE INSERT ON contact WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.introduced_import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_card_occurrence_insert BEFORE INSERT ON card_occurrence WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_card_property_insert BEFORE INSERT ON card_property WHEN EXISTS(SELECT 1 FROM card_occurrence c JOIN committed_import i ON i.import_id=c.import_id WHERE c.card_id=NEW.card_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_phone_entry_insert BEFORE INSERT ON phone_entry WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.introduced_import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_import_finding_insert BEFORE INSERT ON import_finding WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_import_warning_ack_insert BEFORE INSERT ON import_warning_ack WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_import_transaction_summary_insert BEFORE INSERT ON import_transaction_summary WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER sealed_import_phone_summary_insert BEFORE INSERT ON import_phone_summary WHEN EXISTS(SELECT 1 FROM committed_import WHERE import_id=NEW.import_id) BEGIN SELECT RAISE(ABORT,'SEALED_IMPORT'); END;

CREATE TRIGGER reevaluation_count_sealed_insert BEFORE INSERT ON reevaluation_count WHEN EXISTS(SELECT 1 FROM reevaluation WHERE reevaluation_id=NEW.reevaluation_id) BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER reevaluation_key_change_sealed_insert BEFORE INSERT ON reevaluation_key_change WHEN EXISTS(SELECT 1 FROM reevaluation WHERE reevaluation_id=NEW.reevaluation_id) BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER reevaluation_transaction_change_sealed_insert BEFORE INSERT ON reevaluation_transaction_change WHEN EXISTS(SELECT 1 FROM reevaluation WHERE reevaluation_id=NEW.reevaluation_id) BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER resolution_holder_sealed_insert BEFORE INSERT ON resolution_holder WHEN EXISTS(SELECT 1 FROM resolution_event WHERE decision_id=NEW.decision_id AND event_type='Activated') BEGIN SELECT RAISE(ABORT,'IMMUTABLE_AUDIT_FACT'); END;

CREATE TRIGGER pointer_phone_key_current_delete BEFORE DELETE ON phone_key_current BEGIN SELECT RAISE(ABORT,'IMMUTABLE_POINTER'); END;

CREATE TRIGGER pointer_phone_key_current_key_update BEFORE UPDATE OF normalized_key ON phone_key_current WHEN NEW.normalized_key IS NOT OLD.normalized_key BEGIN SELECT RAISE(ABORT,'IMMUTABLE_POINTER'); END;

CREATE TRIGGER pointer_resolution_current_delete BEFORE DELETE ON resolution_current BEGIN SELECT RAISE(ABORT,'IMMUTABLE_POINTER'); END;

CREATE TRIGGER pointer_resolution_current_key_update BEFORE UPDATE OF normalized_key ON resolution_current WHEN NEW.normalized_key IS NOT OLD.normalized_key BEGIN SELECT RAISE(ABORT,'IMMUTABLE_POINTER'); END;

CREATE TRIGGER pointer_workspace_state_delete BEFORE DELETE ON workspace_state BEGIN SELECT RAISE(ABORT,'IMMUTABLE_POINTER'); END;

CREATE TRIGGER pointer_workspace_state_key_update BEFORE UPDATE OF singleton ON workspace_state WHEN NEW.singleton IS NOT OLD.singleton BEGIN SELECT RAISE(ABORT,'IMMUTABLE_POINTER'); END;

CREATE TRIGGER derived_match_result_identity_update BEFORE UPDATE OF transaction_id ON match_result WHEN NEW.transaction_id IS NOT OLD.transaction_id BEGIN SELECT RAISE(ABORT,'IMMUTABLE_DERIVED_IDENTITY'); END;

CREATE TRIGGER derived_phone_key_holder_identity_update BEFORE UPDATE OF normalized_key,contact_id ON phone_key_holder WHEN NEW.normalized_key IS NOT OLD.normalized_key OR NEW.contact_id IS NOT OLD.contact_id BEGIN SELECT RAISE(ABORT,'IMMUTABLE_DERIVED_IDENTITY'); END;

CREATE TRIGGER committed_import_clock_insert BEFORE INSERT ON committed_import WHEN NOT (length(NEW.started_at)=29 AND NEW.started_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') OR NOT (length(NEW.previewed_at)=29 AND NEW.previewed_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') OR NOT (length(NEW.committed_at)=29 AND NEW.committed_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER phone_evaluation_clock_insert BEFORE INSERT ON phone_evaluation WHEN NOT (length(NEW.evaluated_at)=29 AND NEW.evaluated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER phone_evaluation_clock_update BEFORE UPDATE OF evaluated_at ON phone_evaluation WHEN NOT (length(NEW.evaluated_at)=29 AND NEW.evaluated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER phone_key_generation_clock_insert BEFORE INSERT ON phone_key_generation WHEN NOT (length(NEW.created_at)=29 AND NEW.created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER match_result_clock_insert BEFORE INSERT ON match_result WHEN NOT (length(NEW.evaluated_at)=29 AND NEW.evaluated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER match_result_clock_update BEFORE UPDATE OF evaluated_at ON match_result WHEN NOT (length(NEW.evaluated_at)=29 AND NEW.evaluated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER resolution_decision_clock_insert BEFORE INSERT ON resolution_decision WHEN NOT (length(NEW.activated_at)=29 AND NEW.activated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER resolution_event_clock_insert BEFORE INSERT ON resolution_event WHEN NOT (length(NEW.occurred_at)=29 AND NEW.occurred_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER import_warning_ack_clock_insert BEFORE INSERT ON import_warning_ack WHEN NOT (length(NEW.acknowledged_at)=29 AND NEW.acknowledged_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER reevaluation_clock_insert BEFORE INSERT ON reevaluation WHEN NOT (length(NEW.started_at)=29 AND NEW.started_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') OR NOT (length(NEW.finished_at)=29 AND NEW.finished_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER annotation_clock_insert BEFORE INSERT ON annotation WHEN NOT (length(NEW.created_at)=29 AND NEW.created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'CLOCK_SHAPE_INVALID'); END;

CREATE TRIGGER business_transaction_time_insert BEFORE INSERT ON business_transaction WHEN NOT (NEW.interpreted_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]' AND substr(NEW.interpreted_at,6,2) BETWEEN '01' AND '12' AND substr(NEW.interpreted_at,9,2) BETWEEN '01' AND '31' AND substr(NEW.interpreted_at,12,2) BETWEEN '00' AND '23' AND substr(NEW.interpreted_at,15,2) BETWEEN '00' AND '59') BEGIN SELECT RAISE(ABORT,'LOCAL_MINUTE_SHAPE_INVALID'); END;

CREATE TRIGGER import_transaction_summary_time_insert BEFORE INSERT ON import_transaction_summary WHEN NOT (NEW.earliest_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]' AND NEW.latest_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]') BEGIN SELECT RAISE(ABORT,'LOCAL_MINUTE_SHAPE_INVALID'); END;

CREATE TRIGGER transaction_occurrence_identity_insert BEFORE INSERT ON transaction_occurrence WHEN NEW.classification<>'EmptyRow'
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

CREATE TRIGGER card_occurrence_identity_insert BEFORE INSERT ON card_occurrence
BEGIN
    SELECT RAISE(ABORT,'INTRODUCING_CARD_REQUIRED') WHERE NEW.classification='New' AND NOT EXISTS(SELECT 1 FROM contact c
        WHERE c.contact_id=NEW.contact_id AND c.introducing_card_id=NEW.card_id AND c.introduced_import_id=NEW.import_id);
    SELECT RAISE(ABORT,'DUPLICATE_CARD_REQUIRES_COMMITTED_CONTACT') WHERE NEW.classification='Duplicate' AND NOT EXISTS(SELECT 1 FROM card_occurrence n
        JOIN committed_import i ON i.import_id=n.import_id WHERE n.contact_id=NEW.contact_id AND n.classification='New');
END;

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

CREATE TRIGGER phone_evaluation_initial_revision_insert BEFORE INSERT ON phone_evaluation WHEN NEW.revision<>1
BEGIN
    SELECT RAISE(ABORT,'PHONE_EVALUATION_INITIAL_REVISION_INVALID');
END;

CREATE TRIGGER phone_evaluation_revision_update BEFORE UPDATE ON phone_evaluation
BEGIN
    SELECT RAISE(ABORT,'IMMUTABLE_DERIVED_IDENTITY') WHERE NEW.phone_id IS NOT OLD.phone_id;
    SELECT RAISE(ABORT,'PHONE_EVALUATION_REVISION_INVALID') WHERE CASE
        WHEN NEW.state IS NOT OLD.state OR NEW.reason IS NOT OLD.reason OR NEW.normalized_key IS NOT OLD.normalized_key THEN NEW.revision IS NOT OLD.revision+1
        ELSE NEW.revision IS NOT OLD.revision END;
END;

CREATE TRIGGER phone_evaluation_match_invalidate_update AFTER UPDATE OF state, reason, normalized_key ON phone_evaluation
    WHEN NEW.state IS NOT OLD.state OR NEW.reason IS NOT OLD.reason OR NEW.normalized_key IS NOT OLD.normalized_key
BEGIN
    UPDATE match_result SET explicitly_stale=1 WHERE transaction_id IN (SELECT p.transaction_id FROM phone_entry p WHERE p.phone_id=NEW.phone_id AND p.field_code='O');
END;

CREATE TRIGGER phone_evaluation_match_invalidate_delete BEFORE DELETE ON phone_evaluation
BEGIN
    UPDATE match_result SET explicitly_stale=1 WHERE transaction_id IN (SELECT p.transaction_id FROM phone_entry p WHERE p.phone_id=OLD.phone_id AND p.field_code='O');
END;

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

CREATE TRIGGER resolution_current_publish_insert BEFORE INSERT ON resolution_current
BEGIN
    SELECT RAISE(ABORT,'RESOLUTION_CURRENT_PUBLISH_INVALID') WHERE NOT EXISTS(SELECT 1 FROM resolution_decision d JOIN resolution_event e ON e.decision_id=d.decision_id
        WHERE d.decision_id=NEW.decision_id AND d.normalized_key=NEW.normalized_key AND d.previous_decision_id IS NULL
        AND e.event_id=NEW.event_id AND e.previous_event_id IS NULL AND e.event_type='Activated'
        AND NOT EXISTS(SELECT 1 FROM resolution_event f WHERE f.previous_event_id=e.event_id));
END;

CREATE TRIGGER resolution_current_publish_update BEFORE UPDATE ON resolution_current
BEGIN
    SELECT RAISE(ABORT,'RESOLUTION_CURRENT_NOT_TERMINAL') WHERE NOT EXISTS(SELECT 1 FROM resolution_event e WHERE e.event_id=NEW.event_id
        AND e.decision_id=NEW.decision_id AND e.normalized_key=NEW.normalized_key AND e.state_after=NEW.state
        AND NOT EXISTS(SELECT 1 FROM resolution_event f WHERE f.previous_event_id=e.event_id));
    SELECT RAISE(ABORT,'RESOLUTION_CURRENT_HISTORY_SKIP') WHERE NEW.decision_id=OLD.decision_id AND NEW.event_id<>OLD.event_id
        AND NOT EXISTS(SELECT 1 FROM resolution_event e WHERE e.event_id=NEW.event_id AND e.previous_event_id=OLD.event_id);
    SELECT RAISE(ABORT,'RESOLUTION_CURRENT_SUCCESSOR_INVALID') WHERE NEW.decision_id<>OLD.decision_id AND NOT (
        EXISTS(SELECT 1 FROM resolution_decision d JOIN resolution_event e ON e.decision_id=d.decision_id
            WHERE d.decision_id=NEW.decision_id AND d.previous_decision_id=OLD.decision_id
            AND e.event_id=NEW.event_id AND e.previous_event_id IS NULL AND e.event_type='Activated')
        AND ((OLD.state='Revoked' AND EXISTS(SELECT 1 FROM resolution_event o WHERE o.event_id=OLD.event_id AND o.event_type='Revoked'
                AND NOT EXISTS(SELECT 1 FROM resolution_event f WHERE f.previous_event_id=o.event_id)))
          OR (OLD.state IN ('Active','NeedsReview') AND EXISTS(SELECT 1 FROM resolution_event s WHERE s.previous_event_id=OLD.event_id
                AND s.decision_id=OLD.decision_id AND s.event_type='Superseded'
                AND NOT EXISTS(SELECT 1 FROM resolution_event f WHERE f.previous_event_id=s.event_id)))));
END;

CREATE TRIGGER reevaluation_count_shape_insert BEFORE INSERT ON reevaluation_count
    WHEN NOT (NEW.status IN ('Matched','Unmatched','Conflict','NotMatchable','NotApplicable') AND NEW.conflict_state IN ('None','Unresolved','Resolved','NeedsReview') AND (NEW.status='Conflict')=(NEW.conflict_state<>'None'))
BEGIN
    SELECT RAISE(ABORT,'REEVALUATION_COUNT_STATE_INVALID');
END;

CREATE TRIGGER annotation_chain_insert BEFORE INSERT ON annotation WHEN NEW.supersedes_annotation_id IS NOT NULL
BEGIN
    SELECT RAISE(ABORT,'ANNOTATION_CHAIN_INVALID') WHERE NOT EXISTS(SELECT 1 FROM annotation a WHERE a.annotation_id=NEW.supersedes_annotation_id
        AND a.annotation_id<NEW.annotation_id AND a.transaction_id IS NEW.transaction_id AND a.contact_id IS NEW.contact_id);
END;

CREATE TRIGGER source_file_existing_first_import_insert BEFORE INSERT ON source_file
BEGIN
    SELECT RAISE(ABORT,'SOURCE_FIRST_IMPORT_MISMATCH') WHERE EXISTS(SELECT 1 FROM committed_import i WHERE i.import_id=NEW.first_import_id
        AND (i.source_id<>NEW.source_id OR i.source_kind<>NEW.source_kind));
END;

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
    SELECT RAISE(ABORT,'IMPORT_SEAL_TRANSACTION_SUMMARY_GROUP') WHERE EXISTS(SELECT 1 FROM import_transaction_summary s WHERE s.import_id=NEW.import_id AND (
        s.record_count IS NOT (SELECT count(*) FROM transaction_occurrence o JOIN business_transaction t ON t.transaction_id=o.transaction_id JOIN match_result m ON m.transaction_id=t.transaction_id
            WHERE o.import_id=NEW.import_id AND o.classification=s.classification AND t.account_id=s.account_id AND t.transaction_type=s.transaction_type
            AND t.direction=s.direction AND m.status=s.status AND coalesce(m.conflict_state,'None')=s.conflict_state)
        OR s.earliest_at IS NOT (SELECT min(t.interpreted_at) FROM transaction_occurrence o JOIN business_transaction t ON t.transaction_id=o.transaction_id JOIN match_result m ON m.transaction_id=t.transaction_id
            WHERE o.import_id=NEW.import_id AND o.classification=s.classification AND t.account_id=s.account_id AND t.transaction_type=s.transaction_type
            AND t.direction=s.direction AND m.status=s.status AND coalesce(m.conflict_state,'None')=s.conflict_state)
        OR s.latest_at IS NOT (SELECT max(t.interpreted_at) FROM transaction_occurrence o JOIN business_transaction t ON t.transaction_id=o.transaction_id JOIN match_result m ON m.transaction_id=t.transaction_id
            WHERE o.import_id=NEW.import_id AND o.classification=s.classification AND t.account_id=s.account_id AND t.transaction_type=s.transaction_type
            AND t.direction=s.direction AND m.status=s.status AND coalesce(m.conflict_state,'None')=s.conflict_state)
        OR s.total_present_count IS NOT (SELECT count(t.total_minor) FROM transaction_occurrence o JOIN business_transaction t ON t.transaction_id=o.transaction_id JOIN match_result m ON m.transaction_id=t.transaction_id
            WHERE o.import_id=NEW.import_id AND o.classification=s.classification AND t.account_id=s.account_id AND t.transaction_type=s.transaction_type
            AND t.direction=s.direction AND m.status=s.status AND coalesce(m.conflict_state,'None')=s.conflict_state)
        OR s.fee_present_count IS NOT (SELECT count(t.fee_minor) FROM transaction_occurrence o JOIN business_transaction t ON t.transaction_id=o.transaction_id JOIN match_result m ON m.transaction_id=t.transaction_id
            WHERE o.import_id=NEW.import_id AND o.classification=s.classification AND t.account_id=s.account_id AND t.transaction_type=s.transaction_type
            AND t.direction=s.direction AND m.status=s.status AND coalesce(m.conflict_state,'None')=s.conflict_state)));
    SELECT RAISE(ABORT,'IMPORT_SEAL_PHONE_SUMMARY_KIND') WHERE EXISTS(SELECT 1 FROM import_phone_summary s WHERE s.import_id=NEW.import_id
        AND s.owner_kind<>CASE WHEN NEW.source_kind='ContactsVcf' THEN 'Contact' ELSE 'Transaction' END);
    SELECT RAISE(ABORT,'IMPORT_SEAL_PHONE_SUMMARY_COUNT') WHERE coalesce((SELECT sum(s.entry_count) FROM import_phone_summary s WHERE s.import_id=NEW.import_id),0)
        <>CASE WHEN NEW.source_kind='ContactsVcf' THEN (SELECT count(*) FROM card_occurrence c JOIN phone_entry p ON p.contact_id=c.contact_id WHERE c.import_id=NEW.import_id)
            ELSE (SELECT count(*) FROM transaction_occurrence o JOIN phone_entry p ON p.transaction_id=o.transaction_id WHERE o.import_id=NEW.import_id) END;
    SELECT RAISE(ABORT,'IMPORT_SEAL_PHONE_SUMMARY_GROUP') WHERE EXISTS(SELECT 1 FROM import_phone_summary s WHERE s.import_id=NEW.import_id
        AND s.entry_count<>CASE WHEN NEW.source_kind='ContactsVcf' THEN (SELECT count(*) FROM card_occurrence c JOIN phone_entry p ON p.contact_id=c.contact_id JOIN phone_evaluation e ON e.phone_id=p.phone_id WHERE c.import_id=NEW.import_id AND e.state=s.state AND e.reason=s.reason)
            ELSE (SELECT count(*) FROM transaction_occurrence o JOIN phone_entry p ON p.transaction_id=o.transaction_id JOIN phone_evaluation e ON e.phone_id=p.phone_id WHERE o.import_id=NEW.import_id AND e.state=s.state AND e.reason=s.reason) END);
END;

CREATE TRIGGER finding_location_insert BEFORE INSERT ON import_finding
BEGIN
    SELECT RAISE(ABORT,'FINDING_PRIMARY_IMPORT_MISMATCH') WHERE NEW.transaction_occurrence_id IS NOT NULL
        AND NOT EXISTS(SELECT 1 FROM transaction_occurrence o WHERE o.occurrence_id=NEW.transaction_occurrence_id AND o.import_id=NEW.import_id);
    SELECT RAISE(ABORT,'FINDING_PRIMARY_IMPORT_MISMATCH') WHERE NEW.card_id IS NOT NULL
        AND NOT EXISTS(SELECT 1 FROM card_occurrence k WHERE k.card_id=NEW.card_id AND k.import_id=NEW.import_id);
    SELECT RAISE(ABORT,'FINDING_PROPERTY_CARD_MISMATCH') WHERE NEW.property_id IS NOT NULL AND (NEW.card_id IS NULL
        OR NOT EXISTS(SELECT 1 FROM card_property p WHERE p.property_id=NEW.property_id AND p.card_id=NEW.card_id));
    SELECT RAISE(ABORT,'FINDING_LOCATION_BRANCH_MISMATCH') WHERE (NEW.card_id IS NOT NULL OR NEW.property_id IS NOT NULL)
        AND (NEW.transaction_occurrence_id IS NOT NULL OR NEW.related_transaction_occurrence_id IS NOT NULL OR NEW.related_transaction_id IS NOT NULL
            OR NEW.account_id IS NOT NULL OR NEW.field_ordinal IS NOT NULL);
    SELECT RAISE(ABORT,'FINDING_BALANCE_CHAIN_MISMATCH') WHERE NEW.code='BALANCE_CHAIN_BREAK' AND NOT EXISTS(SELECT 1 FROM transaction_occurrence a
        JOIN business_transaction ta ON ta.transaction_id=a.transaction_id
        JOIN transaction_occurrence b ON b.occurrence_id=NEW.related_transaction_occurrence_id
        JOIN business_transaction tb ON tb.transaction_id=b.transaction_id
        WHERE a.occurrence_id=NEW.transaction_occurrence_id AND a.import_id=NEW.import_id AND b.import_id=NEW.import_id
        AND ta.account_id=tb.account_id AND ta.account_id=NEW.account_id);
    SELECT RAISE(ABORT,'FINDING_MINOR_INVALID') WHERE (NEW.expected_minor IS NOT NULL AND NOT (length(NEW.expected_minor)>0 AND instr(NEW.expected_minor,char(0))=0 AND (NEW.expected_minor='0' OR (NEW.expected_minor NOT GLOB '*[^0-9]*' AND substr(NEW.expected_minor,1,1)<>'0') OR (substr(NEW.expected_minor,1,1)='-' AND length(NEW.expected_minor)>1 AND substr(NEW.expected_minor,2) NOT GLOB '*[^0-9]*' AND substr(NEW.expected_minor,2,1)<>'0')))) OR (NEW.actual_minor IS NOT NULL AND NOT (length(NEW.actual_minor)>0 AND instr(NEW.actual_minor,char(0))=0 AND (NEW.actual_minor='0' OR (NEW.actual_minor NOT GLOB '*[^0-9]*' AND substr(NEW.actual_minor,1,1)<>'0') OR (substr(NEW.actual_minor,1,1)='-' AND length(NEW.actual_minor)>1 AND substr(NEW.actual_minor,2) NOT GLOB '*[^0-9]*' AND substr(NEW.actual_minor,2,1)<>'0'))));
END;

CREATE TRIGGER import_transaction_summary_shape_insert BEFORE INSERT ON import_transaction_summary
BEGIN
    SELECT RAISE(ABORT,'TRANSACTION_SUMMARY_ENUM_INVALID') WHERE NEW.transaction_type NOT IN ('Pay to merchant','Administration','Pay to Merchant for business')
        OR NEW.direction NOT IN ('دائن','مدين');
    SELECT RAISE(ABORT,'TRANSACTION_SUMMARY_STATE_INVALID') WHERE NEW.status NOT IN ('Matched','Unmatched','Conflict','NotMatchable','NotApplicable') OR (NEW.status='Conflict')<>(NEW.conflict_state<>'None');
    SELECT RAISE(ABORT,'TRANSACTION_SUMMARY_RANGE_INVALID') WHERE NEW.earliest_at>NEW.latest_at;
    SELECT RAISE(ABORT,'TRANSACTION_SUMMARY_MONEY_INVALID') WHERE NOT (instr(NEW.amount_sum_minor,char(0))=0 AND length(NEW.amount_sum_minor)>0 AND NEW.amount_sum_minor NOT GLOB '*[^0-9]*' AND (NEW.amount_sum_minor='0' OR substr(NEW.amount_sum_minor,1,1)<>'0') AND instr(NEW.total_sum_minor,char(0))=0 AND length(NEW.total_sum_minor)>0 AND NEW.total_sum_minor NOT GLOB '*[^0-9]*' AND (NEW.total_sum_minor='0' OR substr(NEW.total_sum_minor,1,1)<>'0') AND instr(NEW.fee_sum_minor,char(0))=0 AND length(NEW.fee_sum_minor)>0 AND NEW.fee_sum_minor NOT GLOB '*[^0-9]*' AND (NEW.fee_sum_minor='0' OR substr(NEW.fee_sum_minor,1,1)<>'0'));
END;

CREATE TRIGGER import_phone_summary_shape_insert BEFORE INSERT ON import_phone_summary WHEN NOT ((NEW.state='Valid' AND NEW.reason='Eligible') OR (NEW.state='Invalid' AND NEW.reason IN ('Empty','ControlCharacter','NoDigits','ContainsLetters','MalformedPlus')) OR (NEW.state='UnsupportedFormat' AND NEW.reason IN ('ServiceOrDialCode','UnsupportedCharacters','TooFewDigits','ForeignNumber','UnrecognizedForm')) OR (NEW.state='Ambiguous' AND NEW.reason IN ('MissingInternationalPrefix','TrunkPrefixAfterCountryCode')))
BEGIN
    SELECT RAISE(ABORT,'PHONE_SUMMARY_STATE_INVALID');
END;

-- The inputs a cached match result depends on, one row per transaction.

CREATE VIEW match_freshness_base AS
SELECT t.transaction_id, t.transaction_type, o.raw_o AS selected_raw_o,
    (m.transaction_id IS NOT NULL) AS cache_exists, m.explicitly_stale,
    m.rule_version AS result_rule_version, rr.matching_fingerprint AS result_rule_fingerprint,
    m.matching_fingerprint AS result_fingerprint, m.input_fingerprint, m.matching_field,
    m.phone_id AS result_phone_id, m.phone_revision AS result_phone_revision, m.normalized_key AS result_key, m.key_generation_id AS result_generation_id,
    m.status AS result_status, m.conflict_state AS result_conflict_state, m.reason AS result_reason,
    m.attributed_contact_id AS result_attributed_contact_id, m.holder_count AS result_holder_count,
    p.transaction_id AS phone_owner_transaction_id, p.field_code AS phone_field_code,
    e.revision AS evaluation_revision, e.state AS evaluation_state, e.reason AS evaluation_reason, e.normalized_key AS evaluation_key,
    e.rule_version AS evaluation_rule_version, e.matching_fingerprint AS evaluation_fingerprint,
    k.generation_id AS current_generation_id,
    g.matching_fingerprint AS generation_fingerprint, g.holder_count AS generation_holder_count, g.resolution_event_id AS generation_resolution_event_id,
    ge.decision_id AS generation_resolution_decision_id, ge.state_after AS generation_resolution_state,
    rc.decision_id AS current_resolution_decision_id, rc.event_id AS current_resolution_event_id, rc.state AS current_resolution_state,
    ce.event_type AS current_resolution_event_type, cd.selected_contact_id AS current_selected_contact_id,
    (SELECT count(*) FROM phone_key_holder h WHERE h.normalized_key=m.normalized_key) AS current_holder_count,
    (SELECT min(h.contact_id) FROM phone_key_holder h WHERE h.normalized_key=m.normalized_key) AS first_current_holder_id
FROM business_transaction t
JOIN transaction_occurrence o ON o.occurrence_id=t.introducing_occurrence_id
LEFT JOIN match_result m ON m.transaction_id=t.transaction_id
LEFT JOIN rule_set rr ON rr.rule_version=m.rule_version
LEFT JOIN phone_entry p ON p.phone_id=m.phone_id
LEFT JOIN phone_evaluation e ON e.phone_id=m.phone_id
LEFT JOIN phone_key_current k ON k.normalized_key=m.normalized_key
LEFT JOIN phone_key_generation g ON g.generation_id=k.generation_id
LEFT JOIN resolution_event ge ON ge.event_id=g.resolution_event_id
LEFT JOIN resolution_current rc ON rc.normalized_key=m.normalized_key
LEFT JOIN resolution_event ce ON ce.event_id=rc.event_id
LEFT JOIN resolution_decision cd ON cd.decision_id=rc.decision_id;

-- The v1 rule set and the workspace state, both under the v1 matching fingerprint.

INSERT INTO rule_set (rule_version, parser_version, money_version, timestamp_version, validation_version, duplicate_version,
    phone_version, field_selection_version, matching_version, display_version, export_version, matching_fingerprint)
VALUES ('v1-reviewed', 'parser-v1', 'money-v1-scale2', 'timestamp-v1-local-minute', 'validation-v1', 'duplicate-v1-global-raw-a',
    'phone-v1', 'field-selection-v1-o-only', 'matching-v1', 'display-v1', 'export-v1',
    X'E5DBD7B65A6581A2420602BC0CCF94BFCB424498CFEF82D715D419B0357708BD');

INSERT INTO workspace_state (singleton, preview_revision, active_rule_version, classified_fingerprint)
VALUES (1, 0, 'v1-reviewed', X'E5DBD7B65A6581A2420602BC0CCF94BFCB424498CFEF82D715D419B0357708BD');
