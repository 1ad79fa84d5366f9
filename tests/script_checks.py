"""The checks of a test script run by ctest: each prints "ok" or "FAIL" and
its name, a failure with what explains it; the script ends by the list.

    from script_checks import check, failures
"""

failures = []


def check(ok, what, detail=''):
    print(('ok   ' if ok else 'FAIL ') + what, flush=True)
    if not ok:
        if detail:
            print(detail)
        failures.append(what)
