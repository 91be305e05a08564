"""Prints the test case classes a suite defines itself, one a line, so that
each can be a test entry of its own and the entries run side by side.

    case_classes.py SUITE
"""

import importlib
import sys
import unittest


def cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases(test)
        else:
            yield test


def main():
    module = importlib.import_module(sys.argv[1])
    names = []
    for test in cases(unittest.defaultTestLoader.loadTestsFromModule(module)):
        # Classes imported from another suite run there.
        cls = type(test)
        if cls.__module__ == module.__name__ and cls.__name__ not in names:
            names.append(cls.__name__)
    print("\n".join(names))


if __name__ == "__main__":
    main()
