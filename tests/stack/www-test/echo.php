<?php
// Describes the request as JSON: method, the headers the client sends, and the body's length and MD5.
$body = file_get_contents('php://input');
header('Content-Type: application/json');
echo json_encode([
  'method' => $_SERVER['REQUEST_METHOD'],
  'uri' => $_SERVER['REQUEST_URI'],
  'host' => $_SERVER['HTTP_HOST'] ?? null,
  'agent' => $_SERVER['HTTP_USER_AGENT'] ?? null,
  'type' => $_SERVER['CONTENT_TYPE'] ?? null,
  'length' => $_SERVER['CONTENT_LENGTH'] ?? null,
  'proxy_connection' => $_SERVER['HTTP_PROXY_CONNECTION'] ?? null,
  'body_length' => strlen($body),
  'body_md5' => md5($body),
], JSON_UNESCAPED_SLASHES);
