# nginx serving a folder on 127.0.0.1, for the demo and the benchmarks (source this file).
#
#   source scripts/lib/nginx.sh
#   nginx_start /path/to/root /path/to/prefix [workers] [rules]
#                                      # sets NGINX_PORT, NGINX_PID, NGINX_URL; `rules`: a file
#                                      # included in the server block (mirel-publish server-config)
#   ...                                                   # access log: $prefix/access.log
#   nginx_stop
#
# nginx runs in the foreground of a background job with its own prefix (configuration, logs,
# temporary folders), so nothing under /etc or /var is touched and several can run at once.

NGINX_PORT=
NGINX_PID=
NGINX_URL=
NGINX_PREFIX=

# The lines before the http block for an nginx in the foreground with its files in PREFIX:
#   nginx_main_lines PREFIX WORKERS CONNECTIONS
nginx_main_lines() {
  local prefix=$1 user_line=
  # As root the workers would switch to "nobody", who cannot read a private temporary folder.
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  cat <<LINES
daemon off;
$user_line
worker_processes $2;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections $3; }
LINES
}

# The http block's lines every nginx of ours has: temporary folders inside PREFIX (nothing
# under /var), files as bytes, sent by the kernel, connections kept for any number of requests.
nginx_http_basics() {
  local prefix=$1
  cat <<LINES
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 1000000;
LINES
}

nginx_start() {
  local root prefix workers program attempt include_line
  root=$(cd "$1" && pwd)
  prefix=$(mkdir -p "$2" && cd "$2" && pwd)
  workers=${3:-1}
  include_line=
  [[ -n "${4:-}" ]] && include_line="include $(cd "$(dirname "$4")" && pwd)/$(basename "$4");"
  program=$(command -v nginx || echo /usr/sbin/nginx)
  mkdir -p "$prefix/tmp"
  for attempt in 1 2 3 4 5 6 7 8; do
    NGINX_PORT=$((20000 + RANDOM % 40000))
    cat >"$prefix/nginx.conf" <<CONF
$(nginx_main_lines "$prefix" "$workers" 1024)
http {
  log_format mirel '\$request_method \$uri \$status \$body_bytes_sent \$http_range';
  access_log $prefix/access.log mirel;
$(nginx_http_basics "$prefix")
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $root;
    $include_line
  }
}
CONF
    "$program" -p "$prefix/" -c "$prefix/nginx.conf" -e "$prefix/error.log" </dev/null >/dev/null 2>>"$prefix/error.log" &
    NGINX_PID=$!
    local waited
    for waited in $(seq 1 200); do
      if ! kill -0 "$NGINX_PID" 2>/dev/null; then break; fi   # ended: port taken, try another
      if curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/"; then
        NGINX_URL="http://127.0.0.1:$NGINX_PORT"
        NGINX_PREFIX=$prefix
        return 0
      fi
      sleep 0.02
    done
    kill "$NGINX_PID" 2>/dev/null
    wait "$NGINX_PID" 2>/dev/null
  done
  echo "nginx did not start:" >&2
  cat "$prefix/error.log" >&2
  return 1
}

nginx_stop() {
  [[ -n "$NGINX_PID" ]] || return 0
  kill "$NGINX_PID" 2>/dev/null
  wait "$NGINX_PID" 2>/dev/null
  NGINX_PID=
}
