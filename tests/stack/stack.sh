#!/usr/bin/env bash
# Local hosting stack for the tests: MariaDB, PHP-FPM, nginx and Apache httpd (both HTTPS with a
# throw-away CA, serving the same installations) and squid (CONNECT proxy with Basic, Digest and
# NTLM), all on free loopback ports, all state under DIR.
#
#   stack.sh start DIR [PKGDIR]     start everything, install the package (default: webservice/),
#                                   write DIR/stack.env
#   stack.sh stop DIR               stop everything that start started
#   stack.sh install DIR PKGDIR [NAME]
#                                   install PKGDIR once more, into a fresh database and served folder
#                                   of the running stack; writes DIR/install-NAME.env and prints it
#   VK_STACK_LOG_BIN=1 stack.sh start ...
#                                   MariaDB with binary logging (and log_bin_trust_function_creators=1)
#
# See README.md beside this script for the keys of stack.env.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
IS_ROOT=0; [ "$(id -u)" -eq 0 ] && IS_ROOT=1

die() { echo "stack.sh: $*" >&2; exit 1; }

# Waits until "$@" succeeds, polling; gives up after $WAIT_SECS seconds or when it returns 99.
WAIT_SECS=${VK_STACK_WAIT_SECS:-30}
wait_for() {
  local what=$1; shift
  local deadline=$((SECONDS + WAIT_SECS)) rc
  while :; do
    "$@" >/dev/null 2>&1 && return 0
    rc=$?
    [ $rc -ne 99 ] || { echo "stack.sh: $what died" >&2; return 1; }
    [ $SECONDS -lt $deadline ] || { echo "stack.sh: $what not ready after ${WAIT_SECS}s" >&2; return 1; }
    sleep 0.05
  done
}

# A zombie is not alive: an orphan's stays until init reaps it, seconds on some machines.
alive() {
  [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null || return 1
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# ---------------------------------------------------------------------------------------------
# Packages
apache_bin() { command -v apache2 || { [ -x /usr/sbin/apache2 ] && echo /usr/sbin/apache2; }; }
need_packages() {
  local missing=()
  command -v mariadbd >/dev/null || missing+=(mariadb-server)
  command -v mariadb >/dev/null || missing+=(mariadb-client)
  command -v php >/dev/null || missing+=(php8.2-cli)
  command -v php-fpm8.2 >/dev/null || missing+=(php8.2-fpm)
  [ -e /etc/php/8.2/mods-available/mysqli.ini ] || missing+=(php8.2-mysql)
  command -v nginx >/dev/null || missing+=(nginx)
  apache_bin >/dev/null || missing+=(apache2)
  [ -x /usr/lib/squid/basic_ncsa_auth ] && command -v squid >/dev/null || missing+=(squid)
  command -v openssl >/dev/null || missing+=(openssl)
  command -v curl >/dev/null || missing+=(curl)
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "stack.sh: installing ${missing[*]}" >&2
  local sudo=""; [ $IS_ROOT -eq 1 ] || sudo=sudo
  # The distribution's own services must not start: the stack runs its own instances.
  local added_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod +x /usr/sbin/policy-rc.d
    added_policy=1
  fi
  local rc=0
  { $sudo apt-get update && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"; } >&2 || rc=$?
  [ $added_policy -eq 1 ] && $sudo rm -f /usr/sbin/policy-rc.d
  [ $rc -eq 0 ] || die "apt-get failed"
}

# ---------------------------------------------------------------------------------------------
# Ports: random free loopback ports outside the ephemeral range, never two alike in one run.
PICKED=" "
# The kernel's tables of listening sockets (state 0A): "PORT-IN-HEX INODE" lines. Read by awk:
# bash reads a /proc file one byte per system call, seconds for the tables of a busy machine.
# The kernel hands the tables out a page per read and finds its place again for the next one: while
# sockets come and go, a line may come twice (or not at all), so each socket is printed once.
listening_sockets() {
  awk '$4 == "0A" && !seen[$10]++ { n = split($2, a, ":"); print a[n], $10 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null || true
}
listening_ports() {
  local hex _
  while read -r hex _; do
    [ -n "$hex" ] && echo $((16#$hex))
  done <<< "$(listening_sockets)"
  return 0
}
# "localhost" may name ::1 first; nginx listens there too when the loopback has it.
has_ipv6_loopback() { grep -qs '^00000000000000000000000000000001 .* lo$' /proc/net/if_inet6; }
# Sets the variable named $1 to a free port. Not run in a subshell, so that PICKED keeps the picks.
# SRANDOM comes from the kernel; RANDOM of stacks started at the same moment may agree.
free_port() {
  local busy p tries=0
  busy=" $(listening_ports | tr '\n' ' ') "
  while :; do
    if [ -n "${SRANDOM:-}" ]; then p=$((20000 + SRANDOM % 12000)); else p=$((20000 + (RANDOM * 32768 + RANDOM) % 12000)); fi
    case "$busy$PICKED" in *" $p "*) ;; *) PICKED+="$p "; printf -v "$1" %s "$p"; return 0 ;; esac
    tries=$((tries + 1)); [ $tries -lt 1000 ] || die "no free port"
  done
}
# True when process $1 itself holds $2 listening sockets (one per address it listens on) on each of
# the ports that follow. A port that merely answers may belong to another stack that took it after
# it was picked here, for one of the addresses or for all.
owns_ports() {
  local pid=$1 want=$2 port hex inode n inodes sockets
  shift 2
  inodes=" $(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')"
  sockets=$(listening_sockets)
  for port in "$@"; do
    n=0
    while read -r hex inode; do
      [ -n "$hex" ] && [ $((16#$hex)) -eq "$port" ] && case "$inodes" in *" $inode "*) n=$((n + 1)) ;; esac
    done <<< "$sockets"
    [ $n -ge "$want" ] || return 1
  done
}

randhex() { openssl rand -hex "$1"; }

# ---------------------------------------------------------------------------------------------
# State of a running stack: DIR/state holds PID files and the names of what start made.
state_get() { [ -f "$DIR/state/$1" ] && cat "$DIR/state/$1" || true; }
state_set() { printf '%s\n' "$2" > "$DIR/state/$1"; }

start_bg() { # name logfile cmd... : starts a detached process, records its PID
  local name=$1 log=$2; shift 2
  setsid "$@" </dev/null >>"$log" 2>&1 &
  state_set "$name.pid" $!
}

stop_one() { # name signal
  local pid; pid=$(state_get "$1.pid")
  [ -n "$pid" ] || return 0
  if alive "$pid"; then
    kill -"$2" "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + 20))
    while alive "$pid" && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
    if alive "$pid"; then
      echo "stack.sh: $1 ($pid) did not stop, killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
      while alive "$pid"; do sleep 0.05; done
    fi
  fi
  rm -f "$DIR/state/$1.pid"
}

cmd_stop() {
  [ -d "$DIR/state" ] || return 0
  stop_one squid TERM &
  stop_one nginx TERM &
  stop_one apache TERM &
  stop_one phpfpm TERM &
  stop_one mariadb TERM &
  wait
  local shm run
  shm=$(state_get squid.name)
  # squid's shared-memory segments carry its instance name; leftovers would block a later start.
  [ -n "$shm" ] && rm -f /dev/shm/"$shm"-* /dev/shm/"$shm".* 2>/dev/null
  run=$(state_get run)
  case "$run" in /tmp/vk-stack.*) rm -rf "$run" ;; esac
  [ -L "$DIR/www" ] && rm -f "$DIR/www"
  rm -rf "$DIR/state"
  rm -f "$DIR/stack.env" "$DIR/stack.env.sh" "$DIR"/install-*.env "$DIR"/install-*.env.sh
}

# ---------------------------------------------------------------------------------------------
make_certs() {
  local t=$DIR/tls
  rm -rf "$t"; mkdir -p "$t"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  ca() { # name cn
    openssl req -x509 "${ec[@]}" -keyout "$t/$1.key" -out "$t/$1.pem" -days 30 -subj "/CN=$2" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  }
  leaf() { # name ca san
    openssl req -new "${ec[@]}" -keyout "$t/$1.key" -out "$t/$1.csr" -subj "/CN=$1" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$3" > "$t/$1.ext"
    openssl x509 -req -in "$t/$1.csr" -CA "$t/$2.pem" -CAkey "$t/$2.key" -CAcreateserial -days 30 \
      -extfile "$t/$1.ext" -out "$t/$1.pem" 2>/dev/null
  }
  ca ca "Varnikon test CA $(randhex 4)"
  ca other-ca "Untrusted test CA $(randhex 4)"
  leaf server ca "DNS:localhost,IP:127.0.0.1"
  leaf wrongname ca "DNS:wrong.example"
  leaf untrusted other-ca "DNS:localhost,IP:127.0.0.1"
  rm -f "$t"/*.csr "$t"/*.ext "$t"/*.srl
  chmod 600 "$t"/*.key
}

start_mariadb() {
  local d=$DIR/mysql
  rm -rf "$d"; mkdir -p "$d/tmp"
  local user=(); [ $IS_ROOT -eq 1 ] && user=(--user=root)
  # VK_STACK_LOG_BIN=1: binary logging as many hostings have it, with the setting the package's
  # triggers and stored functions need there.
  local binlog=()
  [ "${VK_STACK_LOG_BIN:-0}" = 1 ] && binlog=(--log-bin="$d/binlog" --server-id=1 --log-bin-trust-function-creators=1)
  # A private temporary folder: a starting server deletes every "#sql*" file in its own, which in a
  # shared /tmp would take the temporary tables of other stacks' servers.
  mariadb-install-db --no-defaults "${user[@]}" --datadir="$d/data" --tmpdir="$d/tmp" \
    --auth-root-authentication-method=socket --skip-test-db >"$d/install.log" 2>&1 ||
    { cat "$d/install.log" >&2; die "mariadb-install-db failed"; }
  start_bg mariadb "$DIR/logs/mariadb.out" mariadbd --no-defaults "${user[@]}" --datadir="$d/data" --tmpdir="$d/tmp" \
    --socket="$RUN/mysqld.sock" --pid-file="$d/mariadb.pid" --skip-networking --skip-name-resolve \
    --log-error="$DIR/logs/mariadb.err" --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2 --max-connections=300 "${binlog[@]}"
  local pid; pid=$(state_get mariadb.pid)
  db_ready() { alive "$pid" || return 99; mariadb-admin --no-defaults --socket="$RUN/mysqld.sock" -uroot ping; }
  wait_for MariaDB db_ready || { cat "$DIR/logs/mariadb.err" >&2; die "MariaDB did not start"; }
  DB_USER=vk_app
  DB_PASS=$(randhex 12)
  root_sql "CREATE USER '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASS';
            GRANT ALL PRIVILEGES ON \`vk\\_%\`.* TO '$DB_USER'@'localhost';"
  state_set db.user "$DB_USER"
  state_set db.pass "$DB_PASS"
}

root_sql() { mariadb --no-defaults --socket="$RUN/mysqld.sock" -uroot -e "$1"; }

start_phpfpm() {
  local d=$DIR/php
  mkdir -p "$d"
  local user=""; [ $IS_ROOT -eq 1 ] && user=$'user = root\ngroup = root\nlisten.group = www-data'
  cat > "$d/php-fpm.conf" <<EOF
[global]
pid = $d/php-fpm.pid
error_log = $DIR/logs/php-fpm.log
daemonize = no

[vk]
$user
listen = $RUN/php-fpm.sock
listen.mode = 0660
pm = dynamic
pm.max_children = 24
pm.start_servers = 4
pm.min_spare_servers = 2
pm.max_spare_servers = 8
request_terminate_timeout = 120
catch_workers_output = yes
clear_env = yes
php_admin_value[error_log] = $DIR/logs/php-error.log
php_admin_flag[log_errors] = on
php_admin_flag[display_errors] = off
php_admin_value[post_max_size] = 64M
php_admin_value[upload_max_filesize] = 64M
php_admin_value[memory_limit] = 128M
php_admin_value[mysqli.default_socket] = $RUN/mysqld.sock
EOF
  local r=(); [ $IS_ROOT -eq 1 ] && r=(-R)
  start_bg phpfpm "$DIR/logs/php-fpm.out" php-fpm8.2 "${r[@]}" -F -y "$d/php-fpm.conf"
  local pid; pid=$(state_get phpfpm.pid)
  fpm_ready() { alive "$pid" || return 99; [ -S "$RUN/php-fpm.sock" ]; }
  wait_for PHP-FPM fpm_ready || { cat "$DIR/logs/php-fpm.log" >&2 2>/dev/null; die "PHP-FPM did not start"; }
}

write_nginx_conf() {
  local d=$DIR/nginx
  LISTEN6_MAIN= LISTEN6_WRONG= LISTEN6_UNTRUSTED=
  ADDRS=1   # listening addresses per port
  if has_ipv6_loopback; then
    ADDRS=2
    LISTEN6_MAIN="    listen [::1]:$HTTPS_PORT ssl;"
    LISTEN6_WRONG="    listen [::1]:$WRONG_PORT ssl;"
    LISTEN6_UNTRUSTED="    listen [::1]:$UNTRUSTED_PORT ssl;"
  fi
  local user=""; [ $IS_ROOT -eq 1 ] && user="user root root;"
  cat > "$d/site.conf" <<EOF
root $WWW;
index index.php;
# Lets the tests see whether a request reused a kept-alive connection.
add_header X-Conn \$connection always;
add_header X-Conn-Requests \$connection_requests always;
# Stored documents are handed out only by the web service.
location ~ /files(/|\$) { deny all; }
location ~ \.php\$ {
  try_files \$fastcgi_script_name =404;
  include /etc/nginx/fastcgi_params;
  fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
  fastcgi_pass unix:$RUN/php-fpm.sock;
  fastcgi_read_timeout 120s;
}
EOF
  cat > "$d/nginx.conf" <<EOF
$user
worker_processes 2;
pid $d/nginx.pid;
error_log $DIR/logs/nginx-error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format vk '\$remote_addr [\$time_local] "\$request" \$status \$body_bytes_sent '
                'conn=\$connection req=\$connection_requests port=\$server_port';
  access_log $DIR/logs/nginx-access.log vk;
  client_body_temp_path $d/tmp/body;
  proxy_temp_path $d/tmp/proxy;
  fastcgi_temp_path $d/tmp/fastcgi;
  uwsgi_temp_path $d/tmp/uwsgi;
  scgi_temp_path $d/tmp/scgi;
  client_max_body_size 64m;
  server_tokens off;
  ssl_protocols TLSv1.2 TLSv1.3;
  server {
    listen 127.0.0.1:$HTTPS_PORT ssl;
$LISTEN6_MAIN
    server_name localhost;
    ssl_certificate $DIR/tls/server.pem;
    ssl_certificate_key $DIR/tls/server.key;
    include $d/site.conf;
  }
  server {
    listen 127.0.0.1:$WRONG_PORT ssl;
$LISTEN6_WRONG
    ssl_certificate $DIR/tls/wrongname.pem;
    ssl_certificate_key $DIR/tls/wrongname.key;
    include $d/site.conf;
  }
  server {
    listen 127.0.0.1:$UNTRUSTED_PORT ssl;
$LISTEN6_UNTRUSTED
    ssl_certificate $DIR/tls/untrusted.pem;
    ssl_certificate_key $DIR/tls/untrusted.key;
    include $d/site.conf;
  }
}
EOF
}

start_nginx() {
  local d=$DIR/nginx
  rm -rf "$d"; mkdir -p "$d/tmp"
  local attempt
  for attempt in 1 2 3 4 5; do
    free_port HTTPS_PORT; free_port WRONG_PORT; free_port UNTRUSTED_PORT
    write_nginx_conf
    start_bg nginx "$DIR/logs/nginx.out" nginx -p "$d" -c "$d/nginx.conf" -e "$DIR/logs/nginx-error.log" -g 'daemon off;'
    local pid; pid=$(state_get nginx.pid)
    nginx_ready() { alive "$pid" || return 99; owns_ports "$pid" "$ADDRS" "$HTTPS_PORT" "$WRONG_PORT" "$UNTRUSTED_PORT"; }
    if wait_for nginx nginx_ready; then return 0; fi
    stop_one nginx TERM   # most likely a port taken meanwhile: try others
  done
  cat "$DIR/logs/nginx-error.log" >&2
  die "nginx did not start"
}

# Apache httpd as most offices' hostings run it: PHP through PHP-FPM, .htaccess files honoured
# (AllowOverride All) and folders without an index listed (Options Indexes).
write_apache_conf() {
  local d=$DIR/apache m=/usr/lib/apache2/modules mod
  local listen="Listen 127.0.0.1:$APACHE_PORT"
  APACHE_ADDRS=1
  if has_ipv6_loopback; then listen+=$'\n'"Listen [::1]:$APACHE_PORT"; APACHE_ADDRS=2; fi
  {
    cat <<EOF
ServerRoot /etc/apache2
ServerName localhost
ServerTokens Prod
PidFile $d/httpd.pid
DefaultRuntimeDir $RUN/apache
Mutex file:$RUN/apache default
ErrorLog $DIR/logs/apache-error.log
LogLevel warn
EOF
    for mod in mpm_event authz_core authz_host access_compat dir autoindex mime setenvif proxy proxy_fcgi \
               socache_shmcb ssl; do
      echo "LoadModule ${mod}_module $m/mod_$mod.so"
    done
    # httpd refuses to run its workers as root.
    [ $IS_ROOT -eq 1 ] && printf 'User www-data\nGroup www-data\n'
    cat <<EOF
$listen
StartServers 1
ServerLimit 4
ThreadsPerChild 16
MaxRequestWorkers 64
MinSpareThreads 4
MaxSpareThreads 48
Timeout 120
TypesConfig /etc/mime.types
LogFormat "%a %t \"%r\" %>s %B port=%{local}p" vk
CustomLog $DIR/logs/apache-access.log vk
SSLEngine on
SSLProtocol -all +TLSv1.2 +TLSv1.3
SSLCertificateFile $DIR/tls/server.pem
SSLCertificateKeyFile $DIR/tls/server.key
SSLSessionCache shmcb:$RUN/apache/ssl_scache(512000)
DocumentRoot $WWW
DirectoryIndex index.php index.html
<Directory />
  Options None
  AllowOverride None
  Require all denied
</Directory>
<Directory $WWW>
  Options Indexes FollowSymLinks
  AllowOverride All
  Require all granted
</Directory>
<Files ".ht*">
  Require all denied
</Files>
<FilesMatch "\.php\$">
  SetHandler "proxy:unix:$RUN/php-fpm.sock|fcgi://localhost"
</FilesMatch>
EOF
  } > "$d/httpd.conf"
}

start_apache() {
  local d=$DIR/apache bin attempt
  bin=$(apache_bin) || die "no apache2"
  rm -rf "$d" "$RUN/apache"; mkdir -p "$d" "$RUN/apache"
  [ $IS_ROOT -eq 1 ] && chown www-data: "$RUN/apache"
  for attempt in 1 2 3 4 5; do
    free_port APACHE_PORT
    write_apache_conf
    start_bg apache "$DIR/logs/apache.out" "$bin" -f "$d/httpd.conf" -DFOREGROUND
    local pid; pid=$(state_get apache.pid)
    apache_ready() { alive "$pid" || return 99; owns_ports "$pid" "$APACHE_ADDRS" "$APACHE_PORT"; }
    if wait_for "Apache httpd" apache_ready; then return 0; fi
    stop_one apache TERM   # most likely a port taken meanwhile: try another
  done
  cat "$DIR/logs/apache.out" "$DIR/logs/apache-error.log" >&2 2>/dev/null
  die "Apache httpd did not start"
}

write_squid_conf() {
  local s=$RUN/squid
  cat > "$s/squid.conf" <<EOF
http_port 127.0.0.1:$PROXY_BASIC_PORT name=p_basic
http_port 127.0.0.1:$PROXY_DIGEST_PORT name=p_digest
http_port 127.0.0.1:$PROXY_NTLM_PORT name=p_ntlm
http_port 127.0.0.1:$PROXY_OPEN_PORT name=p_open
$([ $IS_ROOT -eq 1 ] && echo "cache_effective_user proxy")
visible_hostname localhost
pid_filename $s/squid.pid
cache_log $s/cache.log
access_log stdio:$s/access.log
coredump_dir $s
cache deny all
cache_mem 4 MB
shutdown_lifetime 1 seconds
pinger_enable off
logfile_rotate 0

auth_param basic program /usr/lib/squid/basic_ncsa_auth $s/basic.passwd
auth_param basic children 2 startup=1 idle=1
auth_param basic realm vk-basic
auth_param digest program /usr/lib/squid/digest_file_auth -c $s/digest.passwd
auth_param digest children 2 startup=1 idle=1
auth_param digest realm $PROXY_REALM
auth_param ntlm program /usr/lib/squid/ntlm_fake_auth
auth_param ntlm children 2 startup=1 idle=1

acl p_basic myportname p_basic
acl p_digest myportname p_digest
acl p_ntlm myportname p_ntlm
acl p_open myportname p_open
# Each authenticating port offers its own scheme only.
auth_schemes basic p_basic
auth_schemes digest p_digest
auth_schemes ntlm p_ntlm

acl CONNECT method CONNECT
acl https_ports port $HTTPS_PORT $WRONG_PORT $UNTRUSTED_PORT $APACHE_PORT
acl to_loopback dst 127.0.0.1/32 ::1
acl authed proxy_auth REQUIRED
http_access deny !CONNECT
http_access deny !https_ports
http_access deny !to_loopback
http_access allow p_open
http_access deny p_open
http_access allow authed
http_access deny all
EOF
}

start_squid() {
  local s=$RUN/squid
  mkdir -p "$s"
  PROXY_USER=vkproxy
  PROXY_PASS=$(randhex 8)
  PROXY_REALM=vk-digest
  printf '%s:%s\n' "$PROXY_USER" "$(openssl passwd -apr1 "$PROXY_PASS")" > "$s/basic.passwd"
  printf '%s:%s:%s\n' "$PROXY_USER" "$PROXY_REALM" \
    "$(printf '%s' "$PROXY_USER:$PROXY_REALM:$PROXY_PASS" | openssl md5 -r | cut -d' ' -f1)" > "$s/digest.passwd"
  [ $IS_ROOT -eq 1 ] && chown -R proxy: "$s"
  local attempt name
  for attempt in 1 2 3 4 5; do
    free_port PROXY_BASIC_PORT; free_port PROXY_DIGEST_PORT
    free_port PROXY_NTLM_PORT; free_port PROXY_OPEN_PORT
    write_squid_conf
    name=vk$(randhex 6)
    state_set squid.name "$name"
    local logged; logged=$(stat -c %s "$DIR/logs/squid.out" 2>/dev/null || echo 0)
    start_bg squid "$DIR/logs/squid.out" squid -N -d1 -n "$name" -f "$s/squid.conf"
    local pid; pid=$(state_get squid.pid)
    squid_ready() {
      alive "$pid" || return 99
      # squid goes on without a port it cannot bind: try other ports at once.
      [[ $(tail -c +$((logged + 1)) "$DIR/logs/squid.out") != *'Cannot bind socket'* ]] || return 99
      owns_ports "$pid" 1 "$PROXY_BASIC_PORT" "$PROXY_DIGEST_PORT" "$PROXY_NTLM_PORT" "$PROXY_OPEN_PORT"
    }
    if wait_for squid squid_ready; then return 0; fi
    stop_one squid TERM
    rm -f /dev/shm/"$name"-* /dev/shm/"$name".* 2>/dev/null
  done
  cat "$DIR/logs/squid.out" >&2
  die "squid did not start"
}

# ---------------------------------------------------------------------------------------------
# Installs a package as an office would: the four files into a served folder, the settings filled
# in, the SQL script run on an empty database, the folder files/ made.
install_package() { # pkgdir name
  local pkg=$1 name=$2 f
  for f in index.php functions.php settings.inc.php varnik_tabrilon.sql; do
    [ -f "$pkg/$f" ] || die "package file missing: $pkg/$f"
  done
  local db=vk_$name web=$DIR/www/$name
  DB_USER=$(state_get db.user); DB_PASS=$(state_get db.pass)
  root_sql "DROP DATABASE IF EXISTS \`$db\`; CREATE DATABASE \`$db\`;"
  rm -rf "$web"; mkdir -p "$web/files"
  cp "$pkg/index.php" "$pkg/functions.php" "$pkg/settings.inc.php" "$web/"
  sed -i -e "s/'_DB_SERVER_', ''/'_DB_SERVER_', 'localhost'/" \
         -e "s/'_DB_USER_', ''/'_DB_USER_', '$DB_USER'/" \
         -e "s/'_DB_PASSWD_', ''/'_DB_PASSWD_', '$DB_PASS'/" \
         -e "s/'_DB_NAME_', ''/'_DB_NAME_', '$db'/" "$web/settings.inc.php"
  grep -q "'_DB_PASSWD_', '$DB_PASS'" "$web/settings.inc.php" || die "settings.inc.php: constants not found"
  mariadb --no-defaults --socket="$RUN/mysqld.sock" --user="$DB_USER" --password="$DB_PASS" "$db" \
    < "$pkg/varnik_tabrilon.sql" || die "varnik_tabrilon.sql failed"
  INST_DB=$db
  INST_WEB=$web
}

write_env() { # file name db web : the keys of one installation, then the stack's own
  local file=$1 name=$2 db=$3 web=$4
  local port aport; port=$(state_get https.port); aport=$(state_get apache.port)
  {
    echo "VK_HTTPS_PORT=$port"
    echo "VK_BASE=localhost:$port/$name"
    echo "VK_URL=https://localhost:$port/$name/"
    echo "VK_APACHE_BASE=localhost:$aport/$name"
    echo "VK_APACHE_URL=https://localhost:$aport/$name/"
    echo "VK_CA_FILE=$DIR/tls/ca.pem"
    echo "VK_WEBROOT=$web"
    echo "VK_DB_SOCKET=$(state_get run)/mysqld.sock"
    echo "VK_DB_NAME=$db"
    echo "VK_DB_USER=$(state_get db.user)"
    echo "VK_DB_PASS=$(state_get db.pass)"
    echo "VK_MYSQL=mariadb --no-defaults --socket=$(state_get run)/mysqld.sock --user=$(state_get db.user) --password=$(state_get db.pass) --default-character-set=utf8mb4 $db"
    cat "$DIR/state/env.common"
  } > "$file.tmp"
  mv "$file.tmp" "$file"
  # The same keys, quoted for `source` in shell scripts.
  sed -e "s/'/'\\\\''/g" -e "s/^\([A-Z_0-9]*\)=\(.*\)\$/export \1='\2'/" "$file" > "$file.sh"
}

start_failed() {
  local rc=$?
  [ $rc -ne 0 ] || return 0
  echo "stack.sh: start failed, stopping what started" >&2
  set +e
  # MariaDB may still be starting beside the step that failed: its PID is known only once it has.
  [ -n "${DB_JOB:-}" ] && wait "$DB_JOB" 2>/dev/null
  cmd_stop
  exit $rc
}

cmd_start() {
  local pkg=${1:-$REPO/webservice}
  pkg=$(cd "$pkg" && pwd) || die "no package folder $1"
  need_packages
  [ -d "$DIR/state" ] && cmd_stop
  mkdir -p "$DIR/state" "$DIR/logs"
  rm -f "$DIR/logs/"*
  RUN=$(mktemp -d /tmp/vk-stack.XXXXXX)   # short socket paths, readable by squid's user
  chmod 755 "$RUN"
  state_set run "$RUN"
  # The served folder lies where Apache's user can reach it whatever the folders above DIR allow;
  # DIR/www names it.
  WWW=$RUN/www
  mkdir -p "$WWW"
  rm -rf "$DIR/www"
  ln -s "$WWW" "$DIR/www"
  trap start_failed EXIT
  make_certs
  # The HTTPS client's own test scripts, served under /t/.
  ln -sfn "$HERE/www-test" "$WWW/t"
  start_mariadb &
  DB_JOB=$!
  start_phpfpm
  start_nginx
  state_set https.port "$HTTPS_PORT"
  start_apache
  state_set apache.port "$APACHE_PORT"
  start_squid
  local db_rc=0
  wait "$DB_JOB" || db_rc=$?
  DB_JOB=
  [ $db_rc -eq 0 ] || die "MariaDB did not start"
  cat > "$DIR/state/env.common" <<EOF
VK_HTTPS_WRONGNAME_PORT=$WRONG_PORT
VK_HTTPS_UNTRUSTED_PORT=$UNTRUSTED_PORT
VK_PROXY_BASIC_PORT=$PROXY_BASIC_PORT
VK_PROXY_DIGEST_PORT=$PROXY_DIGEST_PORT
VK_PROXY_NTLM_PORT=$PROXY_NTLM_PORT
VK_PROXY_OPEN_PORT=$PROXY_OPEN_PORT
VK_PROXY_USER=$PROXY_USER
VK_PROXY_PASS=$PROXY_PASS
VK_PROXY_DIGEST_REALM=$PROXY_REALM
VK_NGINX_ACCESS_LOG=$DIR/logs/nginx-access.log
VK_APACHE_HTTPS_PORT=$APACHE_PORT
VK_APACHE_ACCESS_LOG=$DIR/logs/apache-access.log
VK_APACHE_ERROR_LOG=$DIR/logs/apache-error.log
VK_PHP_ERROR_LOG=$DIR/logs/php-error.log
VK_STACK_DIR=$DIR
EOF
  install_package "$pkg" vk
  # Ready means a request goes all the way through: proxy, each front, PHP and the database.
  local body='{"funkcja":"ksieg_ping","ksiegowa":"","color_nazwa":""}'
  through() { # port pid-of-the-front
    alive "$2" || return 99
    curl -sS --fail --max-time 10 --noproxy '' --proxy "http://127.0.0.1:$PROXY_OPEN_PORT" --cacert "$DIR/tls/ca.pem" \
      --data-binary "$body" "https://localhost:$1/vk/" | grep -q '"error":0'
  }
  wait_for "nginx serving the web service" through "$HTTPS_PORT" "$(state_get nginx.pid)" ||
    die "the web service does not answer"
  wait_for "Apache httpd serving the web service" through "$APACHE_PORT" "$(state_get apache.pid)" ||
    die "the web service does not answer on Apache httpd"
  write_env "$DIR/stack.env" vk "$INST_DB" "$INST_WEB"
  trap - EXIT
  echo "stack.sh: running; keys in $DIR/stack.env"
}

cmd_install() {
  local pkg=${1:-} name=${2:-i$(randhex 4)}
  [ -n "$pkg" ] || die "usage: stack.sh install DIR PKGDIR [NAME]"
  pkg=$(cd "$pkg" && pwd) || die "no package folder $1"
  [[ $name =~ ^[a-z0-9_]{1,40}$ ]] && [ "$name" != vk ] && [ "$name" != t ] || die "bad install name: $name"
  [ -f "$DIR/state/env.common" ] || die "no stack running in $DIR"
  RUN=$(state_get run)
  install_package "$pkg" "$name"
  write_env "$DIR/install-$name.env" "$name" "$INST_DB" "$INST_WEB"
  cat "$DIR/install-$name.env"
}

[ $# -ge 2 ] || die "usage: stack.sh start|stop|install DIR [PKGDIR]"
cmd=$1
mkdir -p "$2"
DIR=$(cd "$2" && pwd)
shift 2
case "$cmd" in
  start) cmd_start "$@" ;;
  stop) cmd_stop ;;
  install) cmd_install "$@" ;;
  *) die "unknown command: $cmd" ;;
esac
