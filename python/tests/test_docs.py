"""The session in docs/python.md runs as written, from the top folder."""

import doctest
import os

import pytest

from conftest import EXAMPLES

pytest.importorskip("distributed")


def test_the_worked_session_gives_what_the_guide_shows(monkeypatch):
    top = os.path.dirname(EXAMPLES)
    with open(os.path.join(top, "docs", "python.md")) as guide:
        # The code fences are no part of the session's output.
        text = "".join(line for line in guide if not line.startswith("```"))
    monkeypatch.chdir(top)
    test = doctest.DocTestParser().get_doctest(text, {}, "python.md", "docs/python.md", 0)
    runner = doctest.DocTestRunner(
        optionflags=doctest.ELLIPSIS | doctest.IGNORE_EXCEPTION_DETAIL)
    runner.run(test)
    assert runner.failures == 0 and runner.tries > 20
