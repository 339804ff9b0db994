<?php
// Entry script of the web service: one JSON request in the body of a POST, one JSON answer.
// The method named in "funkcja" runs its routine in the database; see functions.php.

require_once __DIR__ . '/settings.inc.php';
require_once __DIR__ . '/functions.php';

// Before any stored file is read or written, and before anything can fail.
vk_protect_files();

// Older hostings hand the raw body over in $HTTP_RAW_POST_DATA; PHP 7 and later only
// through php://input.
if (isset($HTTP_RAW_POST_DATA)) {
    $raw = $HTTP_RAW_POST_DATA;
} else {
    $raw = file_get_contents('php://input');
}
$request = json_decode((string)$raw, true);
if (!is_array($request)) {
    $request = array();
}

// The checks run in this order; the first that fails ends the request.
$name = isset($request['funkcja']) ? $request['funkcja'] : null;
if (!is_string($name)) {
    vk_fail(1, 'Funkcja ' . vk_text($name) . ' nie ustawiona');
}
$methods = vk_methods();
if (!isset($methods[$name])) {
    vk_fail(1, 'Metoda ' . $name . ' nie istnieje');
}
$method = $methods[$name];
$db = vk_connect();
vk_check_arguments($method, $request);

$answer = $method['answer'];
switch ($name) {
    case 'listksiegdoc':
        $answer['lista'] = vk_call_procedure($db, $method, $request);
        break;

    case 'getdoc':
        // The first fetch time stands only once the answer with the file is written: a failure
        // before that (the file unreadable, the script ended) leaves the document a new one.
        if (!$db->begin_transaction()) {
            vk_fail($db->errno, $db->error);
        }
        $id = vk_call_function($db, $method, $request);
        if ($id > 0) {
            if (!is_file(vk_document_path($id))) {
                // Gone for good: the fetch time stays, or it would be offered as new for ever.
                $db->commit();
                vk_fail(1, 'Brak pliku ' . $id . '.png');
            }
            $answer['id'] = (string)$id;
            $answer['plik_nazwa'] = $id . '.png';
            $started = false;
            $file = vk_open_document($id);
            if ($file === false || !vk_send_document($answer, $file, $started)) {
                $db->rollback();
                if (!$started) {
                    vk_fail(1, 'Brak pliku ' . $id . '.png');
                }
                // Cut short: the answer is no JSON, the plug-in takes it as a failed download.
                exit;
            }
            fclose($file);
            $db->commit();
            $db->close();
            exit;
        }
        $db->commit();
        $answer['error'] = 2;
        $answer['errorstr'] = 'Brak pliku lub brak uprawnień do pliku ' . vk_text($request['file_id']) . '.png';
        $answer['id'] = $request['file_id'];
        break;

    case 'deldoc':
        $id = vk_call_function($db, $method, $request);
        if ($id > 0 && isset($request['pernament']) && $request['pernament'] === true) {
            vk_remove_document($id);
        }
        $answer['id'] = (string)$id;
        break;

    default:
        $answer['id'] = (string)vk_call_function($db, $method, $request);
        break;
}
$db->close();
vk_send($answer);
