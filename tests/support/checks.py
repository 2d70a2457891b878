"""The tally of a Python end-to-end test: each failed check is printed as it happens, and the
closing line `N passed, M failed` with the exit code ends the run."""
import sys

_failures = []
_passed = 0


def check(condition, what):
    global _passed
    if condition:
        _passed += 1
    else:
        _failures.append(what)
        print("FAILED:", what)


def finish():
    print(f"{_passed} passed, {len(_failures)} failed")
    sys.exit(1 if _failures else 0)
