#!/bin/sh
# Certificates for the tests' own MQTT broker, made afresh by openssl:
#   ca.pem           the test CA
#   server.pem/.key  the broker's, for IP 127.0.0.1, signed by it
#   other.pem/.key   signed by it too, but for another host name
#   client.pem/.key  a till's client certificate, signed by it
#   stranger.pem     a CA that signed none of them
#   make_test_certs.sh DIRECTORY
set -eu
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
ca() {
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" 2>/dev/null
}
signed() {
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  printf '%s\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
    -extfile "$1.ext" 2>/dev/null
}
ca ca "Kalimbor test CA"
ca stranger "Somebody else's CA"
signed server 127.0.0.1 "subjectAltName=IP:127.0.0.1"
signed other elsewhere.example "subjectAltName=DNS:elsewhere.example"
signed client till-2 "extendedKeyUsage=clientAuth"
chmod 600 ./*.key
