#!/usr/bin/python3
"""An independent implementation of the stored-value cipher, built on the
`cryptography` package, against which the unit tests check the back end's.

    value_cipher_reference.py encrypt PASSWORD SALT_FILE PLAINTEXT
    value_cipher_reference.py decrypt PASSWORD SALT_FILE ENCODED
    value_cipher_reference.py encrypt-legacy PASSWORD SUFFIX PLAINTEXT

Prints the result and a line break; exits with status 1 when decryption
fails.
"""

import base64
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def current_key(password: bytes, salt_file: bytes) -> bytes:
    with open(salt_file, "rb") as f:
        salt = f.read()
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=100000)
    return kdf.derive(password)


def legacy_key(password: bytes, suffix: bytes) -> bytes:
    digest = hashes.Hash(hashes.SHA256())
    digest.update(password + suffix)
    return digest.finalize()


def encrypt(key: bytes, plaintext: bytes) -> bytes:
    nonce = os.urandom(12)
    return base64.b64encode(nonce + AESGCM(key).encrypt(nonce, plaintext, None))


def decrypt(key: bytes, encoded: bytes) -> bytes:
    data = base64.b64decode(encoded, validate=True)
    return AESGCM(key).decrypt(data[:12], data[12:], None)


def main() -> int:
    command, password, third, text = (os.fsencode(a) for a in sys.argv[1:5])
    if command == b"encrypt":
        out = encrypt(current_key(password, third), text)
    elif command == b"encrypt-legacy":
        out = encrypt(legacy_key(password, third), text)
    elif command == b"decrypt":
        try:
            out = decrypt(current_key(password, third), text)
        except InvalidTag:
            return 1
    else:
        return 2
    sys.stdout.buffer.write(out + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
