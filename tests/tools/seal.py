#!/usr/bin/env python3
"""Writes a key file and a credentials file the way the sealing tool does, for
the tests and the demo: a fresh Fernet key, and the password as a Fernet token.

    seal.py KEY_FILE CREDS_FILE USERNAME   (the password is read from standard input)
"""

import sys

from cryptography.fernet import Fernet


def seal(key_path, creds_path, username, password, key=None):
    key = key or Fernet.generate_key()
    token = Fernet(key).encrypt(password.encode()).decode()
    with open(key_path, "w") as f:
        f.write(key.decode() + "\n")
    with open(creds_path, "w") as f:
        f.write("Username=%s\nPassword=%s\n" % (username, token))
    return key, token


if __name__ == "__main__":
    seal(sys.argv[1], sys.argv[2], sys.argv[3], sys.stdin.read().rstrip("\n"))
