-- The roles of a fleet's results server: a station may insert its own rows and complete them (a row
-- sent again replaces itself), and nothing else; a quality engineer reads every row and writes none.
-- Run as the owner of the tables once the schema is made (see docs/results.md), in the database of
-- the fleet: psql -d fleet -f fleet-roles.sql
--
-- A station's rows are told by the column station, which holds the station's name (--station, by
-- default its host name): the login role of a station is named as the station ("line-3"), and with a
-- client certificate that is the certificate's common name. Two stations on one machine are two roles.

CREATE ROLE tessaro_station NOLOGIN;
CREATE ROLE tessaro_quality NOLOGIN;

DO $$
BEGIN
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO tessaro_station, tessaro_quality', current_database());
END
$$;
GRANT USAGE ON SCHEMA public TO tessaro_station, tessaro_quality;

-- Every program reads the schema's version before it writes.
GRANT SELECT ON schema_version TO tessaro_station, tessaro_quality;

-- A station: INSERT ... ON CONFLICT (uid) DO UPDATE needs SELECT and UPDATE besides INSERT; the
-- policy below narrows all three to the station's own rows. No DELETE, no TRUNCATE.
GRANT SELECT, INSERT, UPDATE ON results TO tessaro_station;
GRANT USAGE ON SEQUENCE results_id_seq TO tessaro_station;

-- A quality engineer reads.
GRANT SELECT ON results TO tessaro_quality;

ALTER TABLE results ENABLE ROW LEVEL SECURITY;
-- A station sees, adds and replaces only rows whose station is its role's name, and cannot give a row
-- another station's name.
CREATE POLICY station_own_rows ON results TO tessaro_station
    USING (station = current_user) WITH CHECK (station = current_user);
CREATE POLICY quality_reads_all ON results FOR SELECT TO tessaro_quality USING (true);
