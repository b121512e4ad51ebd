"""pytest plugin for running tests/e2e against the Windows program under Wine
(scripts/test-windows loads it with -p wine_e2e).

Cases that check a POSIX-only behaviour are skipped, each with the reason; all
others run against tiwo.exe, and the few whose outcome differs on Windows ask
runner.windows_program().
"""

import os

import pytest

# Test name (without parameters) or full node name -> why it does not apply.
NOT_ON_WINDOWS = {
    "test_output_mode_follows_umask":
        "Windows files have no permission bits: the umask does not apply",
    # Environment names are case-insensitive on Windows: HTTP_PROXY and
    # http_proxy (NO_PROXY and no_proxy) are one variable, so a pair with two
    # different values cannot exist there.
    "test_environment[http-env1-a]":
        "upper- and lower-case twins are one variable on Windows",
    "test_environment[http-env7-a]":
        "upper- and lower-case twins are one variable on Windows",
    "test_an_interruption_the_parent_ignores_is_ignored":
        "a signal ignored by the parent is a POSIX notion",
    "test_a_file_size_limit_fails_the_write_like_a_full_disk":
        "a limit on the size of a process's files is a POSIX notion",
}


def pytest_configure(config):
    # For the few cases whose outcome differs on Windows (runner.windows_program()).
    os.environ["TIWO_PROGRAM"] = "windows"


def pytest_collection_modifyitems(config, items):
    for item in items:
        name = item.name.split("[")[0]
        reason = NOT_ON_WINDOWS.get(item.name) or NOT_ON_WINDOWS.get(name)
        if reason:
            item.add_marker(pytest.mark.skip(reason=f"Windows: {reason}"))
