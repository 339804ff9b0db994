<?php
// Placeholder: answers "pong", so that /t/ can be checked.
header('Content-Type: text/plain');
echo "pong";
