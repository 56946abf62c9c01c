#!/bin/sh
# Makes dev-keys/release.key (an Ed25519 private key, PKCS#8 PEM, mode 0600)
# and release.pub (its 32 raw public bytes in base64, one line): the same
# files as "brisval-release keygen" writes, made with the openssl command
# because configure needs the public key before any tool of ours is built.
set -eu
dir=$1
cd "$dir"
umask 077
openssl genpkey -algorithm ed25519 -out release.key.new
# The DER form of an Ed25519 public key ends with its 32 raw bytes.
openssl pkey -in release.key.new -pubout -outform DER | tail -c 32 | base64 >release.pub.new
chmod 600 release.key.new
chmod 644 release.pub.new
mv release.key.new release.key
mv release.pub.new release.pub
