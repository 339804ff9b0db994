<?php
// Answers for the service's tests, chosen by ?mode=:
//   echo     a success answer of the web service's form that also carries what was received:
//            "body" (the request object), "uri" (the request's path and query); ?id= as below
//   notjson  status 200 with a body that is no JSON
//   empty    status 200 with an empty body
//   array    status 200 with a JSON value that is not an object
//   status   the status given in ?code= with a JSON body
//   huge     status 200 announcing a body of 10^12 bytes, then sending (32 MB at most) until the
//            client goes
$mode = isset($_GET['mode']) ? $_GET['mode'] : 'echo';
$raw = file_get_contents('php://input');
switch ($mode) {
  case 'notjson':
    header('Content-Type: text/html; charset=utf-8');
    echo "<html><body>Hosting: zapraszamy wkr\xc3\xb3tce</body></html>";
    break;
  case 'empty':
    header('Content-Type: application/json');
    break;
  case 'array':
    header('Content-Type: application/json');
    echo '[1,2,3]';
    break;
  case 'huge':
    header('Content-Type: application/json');
    header('Content-Length: 1000000000000');
    $block = str_repeat('x', 16384);
    for ($i = 0; $i < 2048 && !connection_aborted(); $i++) {
      echo $block;
      flush();
    }
    break;
  case 'status':
    http_response_code(isset($_GET['code']) ? intval($_GET['code']) : 500);
    header('Content-Type: application/json');
    echo '{"error":0,"errorstr":"wynik poprawny","id":"1"}';
    break;
  default:
    header('Content-Type: application/json; charset=utf-8');
    // ?id= sets "id": a text, "null" for null, "none" for no "id" at all.
    $answer = array('error' => 0, 'errorstr' => 'wynik poprawny', 'id' => isset($_GET['id']) ? $_GET['id'] : '1');
    if ($answer['id'] === 'null') $answer['id'] = null;
    if ($answer['id'] === 'none') unset($answer['id']);
    $answer['body'] = json_decode($raw);
    $answer['uri'] = $_SERVER['REQUEST_URI'];
    echo json_encode($answer);
}
