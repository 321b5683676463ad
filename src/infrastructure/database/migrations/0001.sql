-- Migration 1: the key-value store of the workspace.
CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO app_metadata (key, value) VALUES ('foundation_status', 'healthy');
