#!/usr/bin/env bash
# Makes the certificates of the TLS tests with the openssl command, all PEM, into DIR:
#
#   ca.pem, ca.key                  root "Ko Test Root"
#   intermediate.pem, .key          a CA signed by the root
#   server.pem, .key                RSA leaf signed by the root: localhost, 127.0.0.1, ::1
#   other-name.pem, .key            leaf signed by the root for other.example only
#   expired.pem, .key               leaf signed by the root, valid only in 2020
#   selfsigned.pem, .key            self-signed leaf: localhost, 127.0.0.1
#   chained.pem, .key               leaf signed by the intermediate: localhost, 127.0.0.1, ::1
#   chained-full.pem                chained.pem followed by intermediate.pem
#   untrusted-ca.pem, .key          a root nobody trusts, "Ko Untrusted Root"
#   untrusted.pem, .key             leaf signed by it: localhost, 127.0.0.1
#   ecdsa.pem, .key                 ECDSA P-256 leaf signed by the root: localhost, 127.0.0.1, ::1
#   client.pem, .key                client certificate "Ko Test Client" signed by the root
#   client-encrypted.key            client.key under AES-256 with the passphrase of
#   client-encrypted.pass           "kopass" (no line end)
#
# Keys are PKCS#8. A DIR that already holds a complete set is left as it is, so running the
# script again is cheap; anything less is made anew.
#
#     tests/peers/make_test_pki.sh /tmp/pki
set -Eeuo pipefail

if (($# != 1)); then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$1
mkdir -p "$dir"
[[ -f "$dir/.complete" ]] && exit 0

work=$(mktemp -d "$dir/.work-XXXXXX")
trap 'rm -rf "$work"' EXIT
# openssl's messages stay quiet unless a step fails.
trap 'echo "make_test_pki: failed at line $LINENO" >&2; cat openssl.log >&2' ERR
cd "$work"

rsa_keys=(ca intermediate server other-name expired selfsigned chained untrusted-ca untrusted client)

# The RSA keys are the slow part: made side by side.
make_keys() {
    local name
    for name in "${rsa_keys[@]}"; do
        openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$name.key" 2>>openssl.log &
    done
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ecdsa.key 2>>openssl.log &
    local failed=0
    for job in $(jobs -p); do wait "$job" || failed=1; done
    ((failed == 0)) || { echo "make_test_pki: key generation failed" >&2; exit 1; }
}

cat >extensions.cnf <<'EOF'
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[intermediate]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[server_all]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1

[server_v4]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost, IP:127.0.0.1

[other_name]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:other.example

[ecdsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1

[client]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

serial=1000

# self_signed NAME SUBJECT SECTION
self_signed() {
    openssl x509 -new -key "$1.key" -subj "$2" -days 3650 -sha256 \
        -set_serial $((serial += 1)) -extfile extensions.cnf -extensions "$3" \
        -out "$1.pem" 2>>openssl.log
}

# signed NAME SUBJECT ISSUER SECTION
signed() {
    openssl req -new -key "$1.key" -subj "$2" -config /dev/null -out "$1.csr" 2>>openssl.log
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -days 3650 -sha256 \
        -set_serial $((serial += 1)) -extfile extensions.cnf -extensions "$4" \
        -out "$1.pem" 2>>openssl.log
}

# expired NAME SUBJECT ISSUER SECTION: "openssl x509 -req" of OpenSSL 3.0 cannot date a
# certificate in the past, "openssl ca" can.
expired() {
    mkdir -p ca-db
    : >ca-db/index.txt
    cat >ca.cnf <<EOF
[ca]
default_ca = past
[past]
database = ca-db/index.txt
new_certs_dir = ca-db
serial = ca-db/serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
organizationName = optional
commonName = supplied
EOF
    printf '%06X\n' $((serial += 1)) >ca-db/serial
    openssl req -new -key "$1.key" -subj "$2" -config /dev/null -out "$1.csr" 2>>openssl.log
    openssl ca -batch -notext -config ca.cnf -cert "$3.pem" -keyfile "$3.key" -in "$1.csr" \
        -startdate 20200101000000Z -enddate 20201231235959Z \
        -extfile extensions.cnf -extensions "$4" -out "$1.pem" 2>>openssl.log
}

make_keys
self_signed ca "/O=Ko Tests/CN=Ko Test Root" root
signed intermediate "/O=Ko Tests/CN=Ko Test Intermediate" ca intermediate
signed server "/O=Ko Tests/CN=localhost" ca server_all
signed other-name "/O=Ko Tests/CN=other.example" ca other_name
expired expired "/O=Ko Tests/CN=localhost" ca server_all
self_signed selfsigned "/O=Ko Tests/CN=localhost" server_v4
signed chained "/O=Ko Tests/CN=localhost" intermediate server_all
cat chained.pem intermediate.pem >chained-full.pem
self_signed untrusted-ca "/O=Ko Tests/CN=Ko Untrusted Root" root
signed untrusted "/O=Ko Tests/CN=localhost" untrusted-ca server_v4
signed ecdsa "/O=Ko Tests/CN=localhost" ca ecdsa
signed client "/O=Ko Tests/CN=Ko Test Client" ca client
printf 'kopass' >client-encrypted.pass
openssl pkey -in client.key -aes256 -passout file:client-encrypted.pass \
    -out client-encrypted.key 2>>openssl.log

chmod 600 ./*.key
mv ./*.pem ./*.key client-encrypted.pass "$dir/"
touch "$dir/.complete"
