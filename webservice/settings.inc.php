<?php
// Settings of the web service, filled in when it is installed on a hosting.
// Included by index.php; outputs nothing by itself.

// Database server, user, password and database name.
define('_DB_SERVER_', '');
define('_DB_USER_', '');
define('_DB_PASSWD_', '');
define('_DB_NAME_', '');

// Folder of the stored document images, beside the scripts.
define('UPLOAD_DIR', 'files/');
