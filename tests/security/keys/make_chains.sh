#!/bin/sh
# Makes the certificates of the chain tests with the openssl command line, in the folder $1
# (P-256 keys, so that it takes a second or two):
#   root.pem              "Test Root", self-signed CA
#   inter.pem             "Test Intermediate", issued by root, path length 0
#   leaf, expired, wildcard, iponly, ipcn, nods, clientonly, revoked, deep (.pem, .key):
#                         end-entity certificates issued by inter (see below)
#   subca.pem             a CA under inter, which inter's path length forbids; deep is under it
#   inter.crl             inter's revocation list, revoking revoked.pem
#   inter-stale.crl       the same list, due since 2021
#   self.pem              a self-signed server certificate
#   other-root.pem, other.pem   a root that no test trusts, and a leaf under it
#   isrg.pem, dst.pem, isrg-cross.pem, r3.pem, le.pem
#                         a root, another root that cross-signed the first one's key
#                         (isrg-cross), an intermediate under the first and a leaf under that
set -eu
cd "$1"

newkey() {
  [ -f "$1.key" ] || openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"
}

# selfsigned NAME SUBJECT EXTENSIONS
selfsigned() {
  newkey "$1"
  { cat req.cnf; printf '[e]\n%b\n' "$3"; } >"$1.req.cnf"
  openssl req -x509 -new -key "$1.key" -subj "$2" -days 3650 -sha256 -config "$1.req.cnf" \
    -extensions e -out "$1.pem"
}

# ca NAME: makes NAME (key and certificate already there) an issuer for `openssl ca`.
ca() {
  mkdir -p "$1.db"
  : >"$1.db/index.txt"
  echo 1000 >"$1.db/serial"
  echo 1000 >"$1.db/crlnumber"
  cat >"$1.cnf" <<EOF
[ca]
default_ca = this
[this]
dir = $1.db
database = \$dir/index.txt
serial = \$dir/serial
crlnumber = \$dir/crlnumber
new_certs_dir = \$dir
certificate = $1.pem
private_key = $1.key
default_md = sha256
policy = any
unique_subject = no
default_crl_days = 30
[any]
countryName = optional
organizationName = optional
commonName = supplied
EOF
}

# issue NAME ISSUER SUBJECT EXTENSIONS [START END]
issue() {
  newkey "$1"
  openssl req -new -key "$1.key" -subj "$3" -config req.cnf -out "$1.csr"
  printf '[e]\n%b\n' "$4" >"$1.ext"
  if [ $# -ge 6 ]; then
    openssl ca -batch -config "$2.cnf" -in "$1.csr" -out "$1.pem" -notext -extfile "$1.ext" \
      -extensions e -startdate "$5" -enddate "$6"
  else
    openssl ca -batch -config "$2.cnf" -in "$1.csr" -out "$1.pem" -notext -extfile "$1.ext" \
      -extensions e -days 3650
  fi
}

printf '[req]\ndistinguished_name=dn\n[dn]\n' >req.cnf

CA='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign'
CA0='basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign'
SERVER='keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth'
CRLDP='crlDistributionPoints=URI:http://crl.example.test/inter.crl'

selfsigned root "/CN=Test Root" "$CA"
ca root
issue inter root "/CN=Test Intermediate" "$CA0"
ca inter
issue leaf inter "/CN=leaf.example.test" \
  "$SERVER\nsubjectAltName=DNS:www.example.test,DNS:example.test\n$CRLDP"
issue expired inter "/CN=expired.example.test" \
  "$SERVER\nsubjectAltName=DNS:expired.example.test" 20200101000000Z 20210101000000Z
issue wildcard inter "/CN=wildcard" "$SERVER\nsubjectAltName=DNS:*.example.test"
issue iponly inter "/CN=ip.example.test" "$SERVER\nsubjectAltName=IP:10.0.0.1,IP:::1"
issue ipcn inter "/CN=10.0.0.5" "$SERVER"
issue nods inter "/CN=nods.example.test" \
  "keyUsage=critical,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:nods.example.test"
issue clientonly inter "/CN=client.example.test" \
  "keyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\nsubjectAltName=DNS:client.example.test"
issue revoked inter "/CN=revoked.example.test" \
  "$SERVER\nsubjectAltName=DNS:revoked.example.test\n$CRLDP"
issue subca inter "/CN=Test Sub CA" "$CA"
ca subca
issue deep subca "/CN=deep.example.test" "$SERVER\nsubjectAltName=DNS:deep.example.test"

openssl ca -config inter.cnf -revoke revoked.pem
openssl ca -config inter.cnf -gencrl -out inter.crl
openssl ca -config inter.cnf -gencrl -crl_lastupdate 20200101000000Z \
  -crl_nextupdate 20210101000000Z -out inter-stale.crl

selfsigned self "/CN=self.example.test" \
  "basicConstraints=CA:FALSE\n$SERVER\nsubjectAltName=DNS:self.example.test"
selfsigned other-root "/CN=Other Root" "$CA"
ca other-root
issue other other-root "/CN=other.example.test" "$SERVER\nsubjectAltName=DNS:other.example.test"

selfsigned isrg "/CN=ISRG Root X1" "$CA"
selfsigned dst "/CN=DST Root CA X3" "$CA"
ca isrg
ca dst
cp isrg.key isrg-cross.key
issue isrg-cross dst "/CN=ISRG Root X1" "$CA"
issue r3 isrg "/CN=R3" "$CA0"
ca r3
issue le r3 "/CN=le.example.test" "$SERVER\nsubjectAltName=DNS:le.example.test"
echo done >made
