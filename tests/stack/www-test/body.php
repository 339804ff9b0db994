<?php
// Answers ?size= bytes of a fixed pattern, framed by Content-Length (?mode=length) or chunked
// (?mode=chunked, the default for PHP over HTTP/1.1). Byte i is ((i % 65536) * 31 + 7) % 256 xor
// (i / 65536) % 256, so a test can check every byte and every block's place.
$size = isset($_GET['size']) ? max(0, intval($_GET['size'])) : 0;
$mode = $_GET['mode'] ?? 'chunked';
$block = '';
for ($j = 0; $j < 65536; $j++) $block .= chr(($j * 31 + 7) % 256);
header('Content-Type: application/octet-stream');
if ($mode === 'length') header('Content-Length: ' . $size);
for ($k = 0, $left = $size; $left > 0; $k++) {
  $n = min($left, 65536);
  echo substr($block, 0, $n) ^ str_repeat(chr($k % 256), $n);
  $left -= $n;
  if ($mode !== 'length' && $k % 16 == 15) flush();
}
