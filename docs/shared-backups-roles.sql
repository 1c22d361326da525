-- Roles for a service history and shared backups on PostgreSQL.
--
-- Run once, as the owner of the history database, after the first tolvan
-- command has created its tables (tolvan --history URL backups), e.g.
--   psql "postgresql://owner@server/tolvan" -f shared-backups-roles.sql
-- then give each person a login in one of the two roles:
--   CREATE ROLE alice LOGIN PASSWORD '...' IN ROLE tolvan_technician;
--   CREATE ROLE bob   LOGIN PASSWORD '...' IN ROLE tolvan_manager;
--
-- tolvan_technician: records service history and backups and reads them;
--   removes nothing (its `tolvan backups prune` is refused by the server).
-- tolvan_manager: what a technician may, and prunes shared backups.
-- Schema changes (a newer tolvan migrating the tables) stay with the owner.

DO $$ BEGIN
    CREATE ROLE tolvan_technician NOLOGIN;
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;
DO $$ BEGIN
    CREATE ROLE tolvan_manager NOLOGIN IN ROLE tolvan_technician;
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;

GRANT USAGE ON SCHEMA public TO tolvan_technician;
GRANT SELECT ON tolvan_history_schema TO tolvan_technician;
GRANT SELECT, INSERT ON tolvan_operations, tolvan_backups, tolvan_backup_data TO tolvan_technician;
GRANT DELETE ON tolvan_backups, tolvan_backup_data TO tolvan_manager;
