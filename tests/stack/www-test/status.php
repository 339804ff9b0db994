<?php
// Answers with the status given in ?code= (a redirect carries a Location) and a short body.
$code = isset($_GET['code']) ? intval($_GET['code']) : 200;
if ($code < 200 || $code > 599) $code = 400;
http_response_code($code);
if ($code >= 300 && $code < 400) header('Location: /t/echo.php');
header('Content-Type: text/plain');
echo "status $code";
