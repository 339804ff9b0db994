<?php
// Stands in front of the installed web service ("vk") and bends single answers for the document
// tests. Rules come in the query string (trailing slashes of the request address are ignored):
//   fail=METHOD[:ID]:KIND  KIND 500 (status 500), text (an answer that is not JSON) or cut (the
//                          connection ends inside the answer); ID limits a getdoc rule to a document;
//                          several as fail[]=...&fail[]=...
//   error=N                listksiegdoc answers "error" N and nothing else of the service
//   addrow=ID              listksiegdoc gets one more row for document ID (client "OBCY")
//   addraw[]=JSON          listksiegdoc gets one more row, this JSON value as it is (null too)
//   copies=N               listksiegdoc's rows, each repeated N times
//   rename=ID:NAME         getdoc of document ID answers "plik_nazwa" NAME
//   echo=1                 every answer carries the decoded request under "request"
// Every other request goes to the real service unchanged.
$query = rtrim(isset($_SERVER['QUERY_STRING']) ? $_SERVER['QUERY_STRING'] : '', '/');
parse_str($query, $rules);
$raw = file_get_contents('php://input');
$request = json_decode((string)$raw, true);
if (!is_array($request)) {
    $request = array();
}
$method = isset($request['funkcja']) ? (string)$request['funkcja'] : '';
$fileId = isset($request['file_id']) ? (string)$request['file_id'] : '';

foreach (isset($rules['fail']) ? (array)$rules['fail'] : array() as $rule) {
    $parts = explode(':', (string)$rule);
    $kind = array_pop($parts);
    $onMethod = $parts[0];
    $onId = isset($parts[1]) ? $parts[1] : null;
    if ($onMethod === $method && ($onId === null || $onId === $fileId)) {
        if ($kind === '500') {
            http_response_code(500);
            header('Content-Type: text/plain');
            echo 'internal error';
            exit;
        }
        if ($kind === 'text') {
            header('Content-Type: text/html');
            echo '<html><body>Service unavailable</body></html>';
            exit;
        }
        if ($kind === 'cut') {
            // Promises more than it sends: nginx then drops the connection inside the answer.
            header('Content-Type: application/json');
            header('Content-Length: 100000');
            echo '{"error":0,';
            flush();
            exit;
        }
    }
}

if ($method === 'listksiegdoc' && isset($rules['error'])) {
    $answer = array('error' => (int)$rules['error'], 'errorstr' => 'from argument nie ustawiony');
    if (!empty($rules['echo'])) {
        $answer['request'] = $request;
    }
    header('Content-Type: application/json');
    echo json_encode($answer);
    exit;
}

// The real service, its answer adjusted on the way out.
ob_start(function ($out) use ($rules, $request, $method, $fileId) {
    $answer = json_decode($out, true);
    if (!is_array($answer)) {
        return $out;
    }
    if ($method === 'listksiegdoc' && isset($rules['addrow']) && isset($answer['lista'])) {
        $answer['lista'][] = array('id' => (string)$rules['addrow'], 'load_time' => '2001-01-01 00:00:00',
            'first_get_time' => null, 'delete_time' => null, 'description' => null, 'nazwa' => 'OBCY');
    }
    if ($method === 'listksiegdoc' && isset($rules['addraw']) && isset($answer['lista'])) {
        foreach ((array)$rules['addraw'] as $raw) {
            $answer['lista'][] = json_decode((string)$raw, true);
        }
    }
    if ($method === 'listksiegdoc' && isset($rules['copies']) && isset($answer['lista'])) {
        $rows = array();
        foreach ($answer['lista'] as $row) {
            for ($i = 0; $i < (int)$rules['copies']; $i++) {
                $rows[] = $row;
            }
        }
        $answer['lista'] = $rows;
    }
    if ($method === 'getdoc' && isset($rules['rename'])) {
        $p = explode(':', $rules['rename'], 2);
        if (count($p) === 2 && $p[0] === $fileId) {
            $answer['plik_nazwa'] = $p[1];
        }
    }
    if (!empty($rules['echo'])) {
        $answer['request'] = $request;
    }
    return json_encode($answer);
});
chdir($_SERVER['DOCUMENT_ROOT'] . '/vk');
require $_SERVER['DOCUMENT_ROOT'] . '/vk/index.php';
