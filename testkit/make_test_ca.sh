#!/bin/sh
# Makes a throw-away certificate authority and a certificate for 127.0.0.1 signed by it:
# DIR/NAME-ca.pem, DIR/NAME-server.pem and DIR/NAME-server.key. For loopback tests only.
set -eu
dir=$1
name=$2
cd "$dir"
curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $curve -keyout "$name-ca.key" -out "$name-ca.pem" -days 2 -subj "/CN=$name test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req $curve -keyout "$name-server.key" -out "$name-server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$name-ext.cnf"
openssl x509 -req -in "$name-server.csr" -CA "$name-ca.pem" -CAkey "$name-ca.key" -CAcreateserial \
    -out "$name-server.pem" -days 2 -extfile "$name-ext.cnf" 2>/dev/null
