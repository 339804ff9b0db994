<?php
// Drives vk_send_document of the package's functions.php outside any server; prints one line per
// case for SendDocumentTest.cpp.
//   php send_document_check.php FUNCTIONS_PHP pieces       output against json_encode's
//   php send_document_check.php FUNCTIONS_PHP fail         a file whose reading fails
//   php send_document_check.php FUNCTIONS_PHP memory FILE  peak memory while sending FILE
require $argv[1];
// Held back until the end: output before header() would make PHP's CLI complain.
ob_start();

function answer_for($id)
{
    return array('error' => 0, 'errorstr' => 'wynik poprawny', 'id' => (string)$id, 'plik' => null,
                 'plik_nazwa' => $id . '.png');
}

// Bytes whose Base64 text has many "/" and "+" in it.
function bytes_of($n)
{
    $s = '';
    for ($i = 0; $i < $n; $i++) {
        $s .= chr($i % 3 == 0 ? 0xFF : ($i * 131 + 7) % 256);
    }
    return $s;
}

// Gives $good bytes, then fails every read.
class FailingFile
{
    public $context;
    public static $good = 0;
    private $left;
    public function stream_open($path, $mode, $options, &$opened) { $this->left = self::$good; return true; }
    public function stream_read($n)
    {
        if ($this->left <= 0) {
            return false;
        }
        $k = min($n, $this->left);
        $this->left -= $k;
        return str_repeat('/', $k);
    }
    public function stream_eof() { return false; }
    public function stream_stat() { return array(); }
}

switch ($argv[2]) {
    case 'pieces':
        foreach (array(3, 6, 9, 300, VK_PIECE_BYTES) as $piece) {
            foreach (array(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 299, 300, 301, 1000,
                           VK_PIECE_BYTES - 1, VK_PIECE_BYTES, VK_PIECE_BYTES + 1, 2 * VK_PIECE_BYTES + 2) as $n) {
                if ($piece < 300 && $n > 1000) {
                    continue;
                }
                $bytes = bytes_of($n);
                $file = fopen('php://memory', 'w+b');
                fwrite($file, $bytes);
                rewind($file);
                $answer = answer_for(12345);
                ob_start();
                $ok = vk_send_document($answer, $file, $started, $piece);
                $out = ob_get_clean();
                $answer['plik'] = base64_encode($bytes);
                $same = $ok && $started && $out === json_encode($answer);
                echo "piece $piece size $n " . ($same ? 'same' : 'differs') . "\n";
            }
        }
        break;

    case 'fail':
        stream_wrapper_register('failing', 'FailingFile');
        foreach (array(0, 5, 40) as $good) {
            FailingFile::$good = $good;
            $file = fopen('failing://x', 'rb');
            $answer = answer_for(7);
            ob_start();
            $ok = vk_send_document($answer, $file, $started, 6);
            $out = ob_get_clean();
            $answer['plik'] = base64_encode(str_repeat('/', 1000));
            $prefix = strncmp($out, json_encode($answer), strlen($out)) == 0;
            echo "good $good ok " . ($ok ? 1 : 0) . ' started ' . ($started ? 1 : 0) . ' written ' . strlen($out)
                . ' prefix ' . ($prefix ? 1 : 0) . "\n";
        }
        break;

    case 'memory':
        $file = fopen($argv[3], 'rb');
        ob_start(function ($text) { return ''; }, 65536);
        $ok = vk_send_document(answer_for(1), $file, $started);
        ob_end_clean();
        echo 'ok ' . ($ok ? 1 : 0) . ' peak ' . memory_get_peak_usage() . ' piece ' . VK_PIECE_BYTES . "\n";
        break;
}
