"""What the tests share: the programs and samples CTest points them at, and generated IR."""

import os
import subprocess

import pytest

SHELL = os.environ.get("TQ_QUERY_SHELL")
GEN_IR = os.environ.get("TQ_GEN_IR")
EXAMPLES = os.environ.get("TQ_EXAMPLES")


def generate(path, operations, seed):
    """Writes gen-ir's file of `operations` operations for `seed` to `path`."""
    with open(path, "wb") as out:
        subprocess.run([GEN_IR, str(operations), str(seed)], stdout=out, check=True)
    return str(path)


@pytest.fixture(scope="session")
def examples():
    return EXAMPLES


@pytest.fixture(scope="session")
def generated(tmp_path_factory):
    """Four generated files of 3,000 operations, each with its own seed."""
    folder = tmp_path_factory.mktemp("generated")
    return [generate(folder / f"g{seed}.ir", 3000, seed) for seed in range(1, 5)]
