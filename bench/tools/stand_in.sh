#!/usr/bin/env bash
# A stand-in for the tallycard binary, so that the suite itself can be checked
# before the engine serves: takes the same -h/-p flags and answers the bench
# URLs (/hello, /, /static/public/...) from the repo's public/ tree, sized to
# its affinity mask like tallycard. It is nginx underneath, so its figures say
# nothing about tallycard. Use: TALLYCARD_BIN=bench/tools/stand_in.sh bench/run.sh
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
host=localhost port=8080
while getopts "h:p:" flag; do
  case "$flag" in
    h) host="$OPTARG" ;;
    p) port="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
dir="${TMPDIR:-/tmp}/tallycard-stand-in-$port"
mkdir -p "$dir/www/static"
rm -rf "$dir/www/static/public"
cp -r "$repo/public" "$dir/www/static/public"
# A page of about the real page's size, and a listing-sized file.
head -c 5000 /dev/zero | tr '\0' 'x' | sed 's/^/<!doctype html><p>/' >"$dir/www/index.html"
printf '<!doctype html>\n<pre>\n<a href="some-text.txt">some-text.txt</a>\n</pre>\n' >"$dir/www/listing.html"
chmod -R a+rX "$dir"
cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes $(nproc);
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 20000; }
worker_rlimit_nofile 65536;
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  types { text/html html; text/css css; text/plain txt; font/ttf ttf; }
  keepalive_requests 1000000;
  server {
    listen $host:$port backlog=4096;
    root $dir/www;
    location = /hello { default_type text/plain; return 200 "This is temporary here, hello"; }
    location = / { try_files /index.html =404; }
    location = /static/public/ { try_files /listing.html =404; }
  }
}
CONF
echo "starting stand-in on $host:$port" >&2
exec nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log"
