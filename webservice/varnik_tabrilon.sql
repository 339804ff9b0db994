-- Database of the Varnik document-exchange web service.
-- Run once on an empty database:  mariadb DATABASE < varnik_tabrilon.sql

-- Tables, routine parameters and variables share one collation: comparing a column with a
-- routine parameter of another collation fails. Binary, so that a name matches only itself.
ALTER DATABASE CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;

-- Accounting offices and their clients. A client's row names its office in owner_id; an
-- office's owner_id is NULL. Names are stored in upper case and are unique over both kinds.
-- haslo holds the PASSWORD() hash, never the password.
CREATE TABLE trbn_osoby (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  nazwa VARCHAR(100) NOT NULL,
  haslo VARCHAR(41) NOT NULL,
  owner_id INT UNSIGNED NULL DEFAULT NULL,
  active TINYINT(1) NOT NULL DEFAULT 1,
  create_time DATETIME NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY trbn_osoby_nazwa (nazwa),
  KEY trbn_osoby_owner (owner_id),
  CONSTRAINT trbn_osoby_owner_fk FOREIGN KEY (owner_id) REFERENCES trbn_osoby (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- One row per uploaded document; its image is files/<id>.png beside the scripts.
CREATE TABLE trbn_documents (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  osoba_id INT UNSIGNED NOT NULL,
  load_time DATETIME NOT NULL,
  first_get_time DATETIME NULL DEFAULT NULL,
  delete_time DATETIME NULL DEFAULT NULL,
  description VARCHAR(80) NULL DEFAULT NULL,
  PRIMARY KEY (id),
  KEY trbn_documents_osoba (osoba_id, load_time),
  KEY trbn_documents_new (osoba_id, first_get_time, load_time),
  KEY trbn_documents_time (load_time),
  CONSTRAINT trbn_documents_osoba_fk FOREIGN KEY (osoba_id) REFERENCES trbn_osoby (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE TRIGGER trbn_osoby_upper_insert BEFORE INSERT ON trbn_osoby
  FOR EACH ROW SET NEW.nazwa = UPPER(NEW.nazwa);

CREATE TRIGGER trbn_osoby_upper_update BEFORE UPDATE ON trbn_osoby
  FOR EACH ROW SET NEW.nazwa = UPPER(NEW.nazwa);

DELIMITER $$

-- The number of the active office with that name and password, 0 when there is none.
CREATE FUNCTION trbn_ksieg_ping(p_ksiegowa VARCHAR(255), p_color_nazwa TEXT) RETURNS INT
READS SQL DATA
BEGIN
  DECLARE v_id INT;
  SET v_id = (SELECT id FROM trbn_osoby
              WHERE nazwa = UPPER(p_ksiegowa) AND owner_id IS NULL AND active = 1
                AND haslo = PASSWORD(p_color_nazwa)
              LIMIT 1);
  RETURN IFNULL(v_id, 0);
END$$

-- A new active office; 0 when an office or a client has that name already.
CREATE FUNCTION trbn_ksieg_insert(p_ksiegowa VARCHAR(255), p_color_nazwa TEXT) RETURNS INT
MODIFIES SQL DATA
BEGIN
  -- Two registrations of one name at the same time: the unique key decides.
  DECLARE EXIT HANDLER FOR 1062 RETURN 0;
  IF EXISTS (SELECT 1 FROM trbn_osoby WHERE nazwa = UPPER(p_ksiegowa)) THEN
    RETURN 0;
  END IF;
  INSERT INTO trbn_osoby (nazwa, haslo, owner_id, active, create_time)
    VALUES (p_ksiegowa, PASSWORD(p_color_nazwa), NULL, 1, NOW());
  RETURN LAST_INSERT_ID();
END$$

-- New password and active flag of the office with that name and current password, active or
-- not. Returns the number of rows changed: 0 also when nothing differs.
CREATE FUNCTION trbn_ksieg_update(p_ksiegowa VARCHAR(255), p_color_nazwa TEXT, p_new_color_nazwa TEXT,
                                  p_new_active TINYINT) RETURNS INT
MODIFIES SQL DATA
BEGIN
  UPDATE trbn_osoby SET haslo = PASSWORD(p_new_color_nazwa), active = p_new_active
    WHERE nazwa = UPPER(p_ksiegowa) AND owner_id IS NULL AND haslo = PASSWORD(p_color_nazwa);
  RETURN ROW_COUNT();
END$$

-- Documents of the active clients of the office with that name and password (the office
-- active or not), deleted ones included. only_new_doc: 0 all, 1 never fetched, -1 fetched.
-- Load times from the start of from_time to the start of to_time, both included.
CREATE PROCEDURE trbn_listksiegdoc(p_ksiegowa VARCHAR(255), p_color TEXT, p_from INT, p_count INT,
                                   p_only_new_doc INT, p_from_time DATE, p_to_time DATE,
                                   p_order_ascending INT)
READS SQL DATA
BEGIN
  -- The listing takes the first from + count rows in its order (LIMIT reads a negative number
  -- as a huge one). For all or fetched documents, each client's own first from + count rows come
  -- straight from its index; the load time of the last of them, for the client that reaches
  -- least far, bounds every row the listing can take, and within that window the rows are read
  -- in load-time order. So a listing reads about clients x (from + count) rows, not the archive.
  -- Without a bound (no client has that many rows) the office has few rows to sort; never
  -- fetched documents come from their own index.
  DECLARE v_need BIGINT UNSIGNED DEFAULT CAST(p_from AS UNSIGNED);
  DECLARE v_bound DATETIME;
  DECLARE v_new BIGINT UNSIGNED DEFAULT 0;
  IF v_need <= 18446744073709551615 - CAST(p_count AS UNSIGNED) THEN
    SET v_need = v_need + CAST(p_count AS UNSIGNED);
  ELSE
    SET v_need = 0;
  END IF;
  IF p_only_new_doc = -1 AND v_need > 0 THEN
    -- A client's first need + (the office's never fetched) rows hold at least need fetched ones.
    SET v_new = (SELECT COUNT(*)
                   FROM trbn_osoby o
                   JOIN trbn_osoby k ON k.owner_id = o.id AND k.active = 1
                   JOIN trbn_documents d ON d.osoba_id = k.id
                   WHERE o.nazwa = UPPER(p_ksiegowa) AND o.owner_id IS NULL AND o.haslo = PASSWORD(p_color)
                     AND d.first_get_time IS NULL
                     AND d.load_time >= p_from_time AND d.load_time <= p_to_time);
    SET v_need = IF(v_need > 18446744073709551615 - v_new, 0, v_need + v_new);
  END IF;
  IF v_need > 0 AND p_only_new_doc IN (0, -1) THEN
    SET v_need = v_need - 1;
    IF p_order_ascending = 1 THEN
      SET v_bound = (SELECT MIN((SELECT d.load_time FROM trbn_documents d
                                 WHERE d.osoba_id = k.id
                                   AND d.load_time >= p_from_time AND d.load_time <= p_to_time
                                 ORDER BY d.load_time ASC, d.id ASC LIMIT v_need, 1))
                       FROM trbn_osoby o
                       JOIN trbn_osoby k ON k.owner_id = o.id AND k.active = 1
                       WHERE o.nazwa = UPPER(p_ksiegowa) AND o.owner_id IS NULL AND o.haslo = PASSWORD(p_color));
    ELSE
      SET v_bound = (SELECT MAX((SELECT d.load_time FROM trbn_documents d
                                 WHERE d.osoba_id = k.id
                                   AND d.load_time >= p_from_time AND d.load_time <= p_to_time
                                 ORDER BY d.load_time DESC, d.id DESC LIMIT v_need, 1))
                       FROM trbn_osoby o
                       JOIN trbn_osoby k ON k.owner_id = o.id AND k.active = 1
                       WHERE o.nazwa = UPPER(p_ksiegowa) AND o.owner_id IS NULL AND o.haslo = PASSWORD(p_color));
    END IF;
  END IF;
  IF v_bound IS NULL THEN
    SELECT CAST(d.id AS CHAR) AS id, d.load_time, d.first_get_time, d.delete_time, d.description,
           k.nazwa
      FROM trbn_osoby o
      JOIN trbn_osoby k ON k.owner_id = o.id AND k.active = 1
      -- Read by client: the load-time index would scan the whole archive here.
      JOIN trbn_documents d IGNORE INDEX (trbn_documents_time) ON d.osoba_id = k.id
      WHERE o.nazwa = UPPER(p_ksiegowa) AND o.owner_id IS NULL AND o.haslo = PASSWORD(p_color)
        AND (p_only_new_doc = 0
             OR (p_only_new_doc = 1 AND d.first_get_time IS NULL)
             OR (p_only_new_doc = -1 AND d.first_get_time IS NOT NULL))
        AND d.load_time >= p_from_time AND d.load_time <= p_to_time
      ORDER BY IF(p_order_ascending = 1, d.load_time, NULL) ASC,
               IF(p_order_ascending = 1, d.id, NULL) ASC,
               d.load_time DESC, d.id DESC
      LIMIT p_from, p_count;
  ELSEIF p_order_ascending = 1 THEN
    SELECT CAST(d.id AS CHAR) AS id, d.load_time, d.first_get_time, d.delete_time, d.description,
           k.nazwa
      FROM trbn_osoby o
      JOIN trbn_osoby k ON k.owner_id = o.id AND k.active = 1
      JOIN trbn_documents d IGNORE INDEX (trbn_documents_new) ON d.osoba_id = k.id
      WHERE o.nazwa = UPPER(p_ksiegowa) AND o.owner_id IS NULL AND o.haslo = PASSWORD(p_color)
        AND (p_only_new_doc = 0
             OR (p_only_new_doc = 1 AND d.first_get_time IS NULL)
             OR (p_only_new_doc = -1 AND d.first_get_time IS NOT NULL))
        AND d.load_time >= p_from_time AND d.load_time <= v_bound
      ORDER BY d.load_time ASC, d.id ASC
      LIMIT p_from, p_count;
  ELSE
    SELECT CAST(d.id AS CHAR) AS id, d.load_time, d.first_get_time, d.delete_time, d.description,
           k.nazwa
      FROM trbn_osoby o
      JOIN trbn_osoby k ON k.owner_id = o.id AND k.active = 1
      JOIN trbn_documents d IGNORE INDEX (trbn_documents_new) ON d.osoba_id = k.id
      WHERE o.nazwa = UPPER(p_ksiegowa) AND o.owner_id IS NULL AND o.haslo = PASSWORD(p_color)
        AND (p_only_new_doc = 0
             OR (p_only_new_doc = 1 AND d.first_get_time IS NULL)
             OR (p_only_new_doc = -1 AND d.first_get_time IS NOT NULL))
        AND d.load_time >= v_bound AND d.load_time <= p_to_time
      ORDER BY d.load_time DESC, d.id DESC
      LIMIT p_from, p_count;
  END IF;
END$$

-- The document that a client of the office with that name and password uploaded, or else that
-- the active client with that name and password uploaded; 0 when there is none. Sets its first
-- fetch time when still empty.
CREATE FUNCTION trbn_getdoc(p_cos_nazwa VARCHAR(255), p_color_nazwa TEXT, p_file_id BIGINT) RETURNS INT
MODIFIES SQL DATA
BEGIN
  DECLARE v_id INT;
  SET v_id = (SELECT d.id FROM trbn_documents d
                JOIN trbn_osoby k ON k.id = d.osoba_id
                JOIN trbn_osoby o ON o.id = k.owner_id
              WHERE d.id = p_file_id AND o.nazwa = UPPER(p_cos_nazwa) AND o.owner_id IS NULL
                AND o.haslo = PASSWORD(p_color_nazwa)
              LIMIT 1);
  IF v_id IS NULL THEN
    SET v_id = (SELECT d.id FROM trbn_documents d
                  JOIN trbn_osoby k ON k.id = d.osoba_id
                WHERE d.id = p_file_id AND k.nazwa = UPPER(p_cos_nazwa) AND k.owner_id IS NOT NULL
                  AND k.active = 1 AND k.haslo = PASSWORD(p_color_nazwa)
                LIMIT 1);
  END IF;
  IF v_id IS NULL THEN
    RETURN 0;
  END IF;
  UPDATE trbn_documents SET first_get_time = NOW() WHERE id = v_id AND first_get_time IS NULL;
  RETURN v_id;
END$$

-- Finds the document as trbn_getdoc does and sets its deletion time when still empty; the row
-- stays. 0 when there is none.
CREATE FUNCTION trbn_deldoc(p_cos_nazwa VARCHAR(255), p_color_nazwa TEXT, p_file_id BIGINT) RETURNS INT
MODIFIES SQL DATA
BEGIN
  DECLARE v_id INT;
  SET v_id = (SELECT d.id FROM trbn_documents d
                JOIN trbn_osoby k ON k.id = d.osoba_id
                JOIN trbn_osoby o ON o.id = k.owner_id
              WHERE d.id = p_file_id AND o.nazwa = UPPER(p_cos_nazwa) AND o.owner_id IS NULL
                AND o.haslo = PASSWORD(p_color_nazwa)
              LIMIT 1);
  IF v_id IS NULL THEN
    SET v_id = (SELECT d.id FROM trbn_documents d
                  JOIN trbn_osoby k ON k.id = d.osoba_id
                WHERE d.id = p_file_id AND k.nazwa = UPPER(p_cos_nazwa) AND k.owner_id IS NOT NULL
                  AND k.active = 1 AND k.haslo = PASSWORD(p_color_nazwa)
                LIMIT 1);
  END IF;
  IF v_id IS NULL THEN
    RETURN 0;
  END IF;
  UPDATE trbn_documents SET delete_time = NOW() WHERE id = v_id AND delete_time IS NULL;
  RETURN v_id;
END$$

DELIMITER ;
