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


def test_the_readme_query_prints_what_the_readme_says(capsys, monkeypatch):
    top = os.path.dirname(EXAMPLES)
    with open(os.path.join(top, "README.md")) as readme:
        text = readme.read()
    start = text.index("    import tavro_query as tq\n")
    code = text[start:text.index("\n\n", start)]
    shown = text[text.index("`", text.index("It prints", start)) + 1:]
    shown = " ".join(shown[:shown.index("`")].split())
    monkeypatch.chdir(top)
    exec(compile("\n".join(line[4:] for line in code.splitlines()), "README.md", "exec"), {})
    assert len(code.splitlines()) == 3
    assert capsys.readouterr().out == shown + "\n"
