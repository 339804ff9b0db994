<?php
// Method table and helpers of the web service. Included by index.php; outputs nothing by itself.

// Every method the service answers: the routine that does its work ("rows" for the listing
// procedure, otherwise a stored function returning one integer), its argument members in the
// order the routine takes them, and its answer before the routine has run.
function vk_methods()
{
    $ok = array('error' => 0, 'errorstr' => 'wynik poprawny');
    return array(
        'ksieg_ping' => array(
            'routine' => 'trbn_ksieg_ping',
            'rows' => false,
            'args' => array('ksiegowa', 'color_nazwa'),
            'answer' => $ok + array('id' => '0'),
        ),
        'ksieg_insert' => array(
            'routine' => 'trbn_ksieg_insert',
            'rows' => false,
            'args' => array('ksiegowa', 'color_nazwa'),
            'answer' => $ok + array('id' => '0'),
        ),
        'ksieg_update' => array(
            'routine' => 'trbn_ksieg_update',
            'rows' => false,
            'args' => array('ksiegowa', 'color_nazwa', 'new_color_nazwa', 'new_active'),
            'answer' => $ok + array('id' => '0'),
        ),
        'listksiegdoc' => array(
            'routine' => 'trbn_listksiegdoc',
            'rows' => true,
            'args' => array('ksiegowa', 'color', 'from', 'count', 'only_new_doc', 'from_time', 'to_time',
                            'order_ascending'),
            'answer' => $ok + array('lista' => array()),
        ),
        'getdoc' => array(
            'routine' => 'trbn_getdoc',
            'rows' => false,
            'args' => array('cos_nazwa', 'color_nazwa', 'file_id'),
            'answer' => $ok + array('id' => '0', 'plik' => null, 'plik_nazwa' => null),
        ),
        'deldoc' => array(
            'routine' => 'trbn_deldoc',
            'rows' => false,
            'args' => array('cos_nazwa', 'color_nazwa', 'file_id'),
            'answer' => $ok + array('id' => '0'),
        ),
    );
}

// A request value as text, for the messages.
function vk_text($value)
{
    if ($value === null || $value === false) {
        return '';
    }
    if ($value === true) {
        return '1';
    }
    if (is_array($value)) {
        return json_encode($value);
    }
    return (string)$value;
}

// Ends the request early: only "error" and "errorstr".
function vk_fail($errno, $text)
{
    header('Content-Type: application/json');
    echo json_encode(array('error' => (int)$errno, 'errorstr' => (string)$text));
    exit;
}

// Sends a completed answer.
function vk_send($answer)
{
    header('Content-Type: application/json; charset=utf-8');
    echo json_encode($answer);
    exit;
}

function vk_connect()
{
    mysqli_report(MYSQLI_REPORT_OFF);
    $db = mysqli_init();
    if (!$db) {
        vk_fail(2002, 'mysqli_init failed');
    }
    if (!@$db->real_connect(_DB_SERVER_, _DB_USER_, _DB_PASSWD_, _DB_NAME_)) {
        vk_fail($db->connect_errno, $db->connect_error);
    }
    $db->set_charset('utf8mb4');
    return $db;
}

// The first argument member that is missing or null ends the request.
function vk_check_arguments($method, $request)
{
    foreach ($method['args'] as $arg) {
        if (!isset($request[$arg])) {
            vk_fail(2, $arg . ' argument nie ustawiony');
        }
    }
}

// Runs the method's routine with its arguments as bound parameters, in list order:
// numbers as numbers, true as 1, everything else as text.
function vk_execute($db, $method, $request)
{
    $marks = implode(', ', array_fill(0, count($method['args']), '?'));
    if ($method['rows']) {
        $sql = 'CALL ' . $method['routine'] . '(' . $marks . ')';
    } else {
        $sql = 'SELECT ' . $method['routine'] . '(' . $marks . ')';
    }
    $stmt = $db->prepare($sql);
    if (!$stmt) {
        vk_fail($db->errno, $db->error);
    }
    $types = '';
    $values = array();
    foreach ($method['args'] as $arg) {
        $value = $request[$arg];
        if ($value === true) {
            $types .= 'i';
            $values[] = 1;
        } elseif (is_int($value)) {
            $types .= 'i';
            $values[] = $value;
        } elseif (is_float($value)) {
            $types .= 'd';
            $values[] = $value;
        } else {
            $types .= 's';
            $values[] = vk_text($value);
        }
    }
    if (!$stmt->bind_param($types, ...$values) || !$stmt->execute()) {
        vk_fail($stmt->errno, $stmt->error);
    }
    $result = $stmt->get_result();
    if (!$result) {
        vk_fail($stmt->errno, $stmt->error);
    }
    $rows = array();
    while ($row = $result->fetch_assoc()) {
        $rows[] = $row;
    }
    $result->free();
    // A procedure's CALL ends with a further (empty) result.
    while ($stmt->more_results()) {
        $stmt->next_result();
    }
    $stmt->close();
    return $rows;
}

// The integer that a method's stored function returns.
function vk_call_function($db, $method, $request)
{
    $rows = vk_execute($db, $method, $request);
    if (count($rows) == 0) {
        return 0;
    }
    return (int)reset($rows[0]);
}

// The rows of the listing procedure, every value as text or null.
function vk_call_procedure($db, $method, $request)
{
    $rows = vk_execute($db, $method, $request);
    foreach ($rows as $i => $row) {
        foreach ($row as $key => $value) {
            if ($value !== null) {
                $rows[$i][$key] = (string)$value;
            }
        }
    }
    return $rows;
}

// Deny rules for the folder of the stored files, as Apache httpd 2.2 and 2.4 read them from an
// .htaccess: the documents are handed out by this service only, never by their address, and the
// folder is not listed.
function vk_files_rules()
{
    return implode("\n", array(
        '# Stored documents are handed out by the web service only.',
        '<IfModule mod_authz_core.c>',
        '    Require all denied',
        '</IfModule>',
        '<IfModule !mod_authz_core.c>',
        '    Order deny,allow',
        '    Deny from all',
        '</IfModule>',
        'Options -Indexes',
        '',
    ));
}

// Puts the deny rules into the folder of the stored files when they are missing there. Written
// beside and renamed into place, so that the server never reads half a file. A hosting where the
// folder cannot be written still works; other servers need the folder denied in their own settings.
function vk_protect_files()
{
    $dir = __DIR__ . '/' . UPLOAD_DIR;
    $rules = $dir . '.htaccess';
    if (is_file($rules) || !is_dir($dir)) {
        return;
    }
    $text = vk_files_rules();
    $tmp = $rules . '.' . getmypid() . '.' . mt_rand();
    if (@file_put_contents($tmp, $text) !== strlen($text) || !@rename($tmp, $rules)) {
        @unlink($tmp);
    }
}

// A stored document's path is made from its number alone, never from a request value.
function vk_document_path($id)
{
    return __DIR__ . '/' . UPLOAD_DIR . (int)$id . '.png';
}

// The stored file opened for reading, or false.
function vk_open_document($id)
{
    return @fopen(vk_document_path($id), 'rb');
}

// File bytes per piece of "plik": a multiple of 3, so that the pieces' Base64 texts joined are
// the Base64 text of the whole file.
define('VK_PIECE_BYTES', 3 * 262144);

// Sends getdoc's answer with the open file's bytes as "plik". The bytes are exactly those of
// json_encode($answer) with the whole file in it, but the file is read and written in pieces, so
// memory stays near the piece size whatever the file's size. Returns true once all is written;
// false when reading fails, with $started telling whether part of the answer went out already.
function vk_send_document($answer, $file, &$started, $piece = VK_PIECE_BYTES)
{
    $started = false;
    $answer['plik'] = '';
    $json = json_encode($answer);
    $at = strpos($json, '"plik":""') + strlen('"plik":"');
    $carry = '';
    do {
        $data = @fread($file, $piece);
        $eof = feof($file);
        if ($data === false || ($data === '' && !$eof)) {
            return false;
        }
        if ($carry !== '') {
            $data = $carry . $data;
        }
        // All but the last piece end on a whole Base64 group.
        $whole = $eof ? strlen($data) : strlen($data) - strlen($data) % 3;
        $carry = (string)substr($data, $whole);
        if ($whole < strlen($data)) {
            $data = substr($data, 0, $whole);
        }
        if (!$started) {
            header('Content-Type: application/json; charset=utf-8');
            echo substr($json, 0, $at);
            $started = true;
        }
        // json_encode's default escaping of a Base64 text: only "/" becomes "\/".
        echo str_replace('/', '\\/', base64_encode($data));
        unset($data);
    } while (!$eof);
    echo substr($json, $at);
    return true;
}

// Removes a stored file; one that is already gone is no failure.
function vk_remove_document($id)
{
    $path = vk_document_path($id);
    if (is_file($path)) {
        @unlink($path);
    }
}
