#!/usr/bin/env python3
"""Writes a key file and a credentials file the way the sealing tool does, for
the tests and the demo: a fresh Fernet key, and the password as a Fernet token.

    seal.py KEY_FILE CREDS_FILE USERNAME   (the password is read from standard input)
"""

import os
import sys

from cryptography.fernet import Fernet


def seal(key_path, creds_path, username, password, key=None):
    key = key or Fernet.generate_key()
    token = Fernet(key).encrypt(password.encode()).decode()
    write_private(key_path, key.decode() + "\n")
    write_private(creds_path, "Username=%s\nPassword=%s\n" % (username, token))
    return key, token


def seal_client(key_path, creds_path, client_id, secret, login_realm="master", key=None):
    """The same for a client's secret, in the entries tavrin-seal -client writes."""
    key = key or Fernet.generate_key()
    token = Fernet(key).encrypt(secret.encode()).decode()
    write_private(key_path, key.decode() + "\n")
    write_private(creds_path, "ClientId=%s\nClientSecret=%s\nLoginRealm=%s\n" % (client_id, token, login_realm))
    return key, token


def write_private(path, text):
    """Writes text to a file only its owner may read, as the tools expect."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.fchmod(fd, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)


if __name__ == "__main__":
    seal(sys.argv[1], sys.argv[2], sys.argv[3], sys.stdin.read().rstrip("\n"))
