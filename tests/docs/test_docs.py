"""The README and docs/*.md as a reader uses them: every command line they show that starts
with one of the tools parses, and every link between the files leads somewhere.

Command lines are the lines of the files' ```sh blocks (a line ending in a backslash goes on
in the next), cut at the first shell operator (|, ||, &&, ;, &, a redirection). A line is the
tool's when its first word after VAR=value assignments is granex, mkrdr or mkpds (or a path to
one), or when it runs python3 -m granex.plot.

- mkrdr and mkpds lines run with --help appended, so that they only parse: status 0.
- granex lines run on samples that mkrdr makes here, in a directory of their own: the input (the
  last argument) is the file of tests/data of that name if there is one, else the packet stream
  dumped from the sample with --packets, else the HDF5 sample for a name with .h5, else a binary
  one; an --xtce definition is the geolocation definition of tests/data/xtce. A run may fail
  for want of what the sample holds (a product it has not), never as a usage error: the
  tool's --json error record, read again when the run failed, does not say "usage".
- python3 -m granex.plot lines run whole on the same inputs, and must succeed.

CTest runs this with GRANEX_BIN, MKRDR_BIN, MKPDS_BIN and GRANEX_SOURCE_DIR set, and with
GRANEX_PYTHON_DIR, where the module is built, when it is (tests/CMakeLists.txt).
"""

import glob
import json
import os
import re
import shlex
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ["GRANEX_SOURCE_DIR"]
TOOLS = {"granex": os.environ["GRANEX_BIN"], "mkrdr": os.environ["MKRDR_BIN"],
         "mkpds": os.environ["MKPDS_BIN"]}
PLOT = "granex.plot"
PYTHON_DIR = os.environ.get("GRANEX_PYTHON_DIR", "")
DATA_DIR = os.path.join(SOURCE_DIR, "tests", "data")
DEFINITION = os.path.join(DATA_DIR, "xtce", "jpss", "jpss1_geolocation_xtce_v1.xml")
FILES = [os.path.join(SOURCE_DIR, "README.md")] + sorted(
    glob.glob(os.path.join(SOURCE_DIR, "docs", "*.md")))
OPERATORS = set("();<>|&")
FENCE = re.compile(r"^(\s*)```+\s*([\w+-]*)")


def relative(path):
    return os.path.relpath(path, SOURCE_DIR)


def code_blocks(path):
    """(language, [(line number, text)]) of each fenced block of the file."""
    blocks, current, language = [], None, None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = FENCE.match(line)
            if current is None and fence:
                current, language = [], fence.group(2)
            elif current is not None and line.strip().startswith("```"):
                blocks.append((language, current))
                current = None
            elif current is not None:
                current.append((number, line.rstrip("\n")))
    assert current is None, f"{relative(path)}: a code block is not closed"
    return blocks


def logical_lines(lines):
    """The block's lines with backslash continuations joined, each with its first number."""
    out, pending, start = [], "", None
    for number, text in lines:
        if start is None:
            start = number
        if text.endswith("\\"):
            pending += text[:-1] + " "
            continue
        out.append((start, pending + text))
        pending, start = "", None
    if pending:
        out.append((start, pending))
    return out


def words_before_operator(text):
    lexer = shlex.shlex(text, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    words = []
    for token in lexer:
        if set(token) <= OPERATORS:
            break
        words.append(token)
    return words


def tool_command(text):
    """(tool, environment assignments, arguments) of a line that runs a tool, else None."""
    try:
        words = words_before_operator(text)
    except ValueError:  # an unclosed quote: no command a reader could run
        return None
    env = {}
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        name, _, value = words.pop(0).partition("=")
        env[name] = value
    if not words:
        return None
    name = os.path.basename(words[0])
    if name in TOOLS:
        return name, env, words[1:]
    if re.fullmatch(r"python3(\.\d+)?", name) and words[1:3] == ["-m", PLOT]:
        return PLOT, env, words[3:]
    return None


def command_lines():
    found = []
    for path in FILES:
        for language, lines in code_blocks(path):
            if language != "sh":
                continue
            for number, text in logical_lines(lines):
                command = tool_command(text)
                if command is not None:
                    found.append(pytest.param(*command, text,
                                              id=f"{relative(path)}:{number}"))
    return found


COMMANDS = command_lines()


def test_each_tool_has_command_lines_to_check():
    shown = {param.values[0] for param in COMMANDS}
    assert shown == {"granex", "mkrdr", "mkpds", PLOT}


def test_tool_lines_outside_shell_blocks_are_synopses():
    """A command line in a block of another language would escape the checks below: outside
    ```sh blocks a line that runs a tool with options must be a synopsis, with [optional]
    parts."""
    for path in FILES:
        for language, lines in code_blocks(path):
            if language == "sh":
                continue
            for number, text in lines:
                command = tool_command(text)
                if command is not None and any(a.startswith("-") for a in command[2]):
                    assert "[" in text, f"{relative(path)}:{number}: {text}"


@pytest.fixture(scope="session")
def samples(tmp_path_factory):
    """The inputs the lines run on: an HDF5 sample, a binary RDR and a packet stream."""
    root = tmp_path_factory.mktemp("samples")
    h5, binary, stream = root / "sample.h5", root / "sample.bin", root / "sample.pkt"
    for args in (["--sample", str(h5)], ["--binary", "--cris", "1", "--scans", "1", str(binary)]):
        subprocess.run([TOOLS["mkrdr"], *args], check=True, capture_output=True)
    subprocess.run([TOOLS["granex"], "-outfile", str(stream), str(h5)], check=True,
                   capture_output=True)
    return {"h5": str(h5), "binary": str(binary), "stream": str(stream)}


def carried(name):
    """The file of tests/data (or the source tree) that name names, if there is one."""
    if os.path.isfile(os.path.join(SOURCE_DIR, name)):
        return os.path.join(SOURCE_DIR, name)
    base = os.path.basename(name)
    for path in glob.glob(os.path.join(DATA_DIR, "**", base), recursive=True):
        return path
    return None


def sample_for(name, samples, packets):
    found = carried(name)
    if found:
        return found
    if packets:
        return samples["stream"]
    return samples["h5"] if re.search(r"\.[hH]5", name) else samples["binary"]


def run(argv, env_add, cwd, python_path=None):
    env = dict(os.environ)
    env.pop("LEAP_SECOND_FILENAME", None)
    for name, value in env_add.items():
        # A path of the source tree, as the line means it when run there.
        source_path = os.path.join(SOURCE_DIR, value)
        env[name] = source_path if not os.path.isabs(value) and os.path.exists(
            source_path) else value
    if python_path is not None:
        env["PYTHONPATH"] = python_path
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True,
                          errors="replace", check=False)


def granex_argv(args, samples, cwd):
    args = list(args)
    for i, arg in enumerate(args):
        if arg == "--xtce" and i + 1 < len(args):
            args[i + 1] = DEFINITION
        elif arg.startswith("--xtce="):
            args[i] = "--xtce=" + DEFINITION
        elif arg in ("-outfile", "--output") and i + 1 < len(args):
            parent = os.path.dirname(args[i + 1])
            if parent and not os.path.isabs(parent):
                os.makedirs(os.path.join(cwd, parent), exist_ok=True)
    if args and not args[-1].startswith("-") and "--describe" not in args:
        args[-1] = sample_for(args[-1], samples, "--packets" in args)
    return [TOOLS["granex"], *args]


def plot_argv(args, samples):
    args, out, takes_value = list(args), [], {"-o", "--output", "--title", "--dpi"}
    i = 0
    while i < len(args):
        if args[i] in takes_value:
            out += args[i:i + 2]
            i += 2
            continue
        out.append(args[i] if args[i].startswith("-") else sample_for(args[i], samples, False))
        i += 1
    return [sys.executable, "-m", PLOT, *out]


@pytest.mark.parametrize("tool, env, args, text", COMMANDS)
def test_command_line_parses(tool, env, args, text, samples, tmp_path):
    if tool in ("mkrdr", "mkpds"):
        r = run([TOOLS[tool], *args, "--help"], env, tmp_path)
        assert r.returncode == 0, f"{text}\n{r.stderr}"
        assert r.stdout.startswith("Usage:"), f"{text}\n{r.stdout[:200]}"
    elif tool == "granex":
        argv = granex_argv(args, samples, tmp_path)
        r = run(argv, env, tmp_path)
        if r.returncode not in (0, 3):
            again = run([argv[0], "--json", *argv[1:]], env, tmp_path)
            errors = [json.loads(line) for line in again.stdout.splitlines()
                      if line.startswith('{"record":"error"')]
            assert errors and errors[0]["kind"] != "usage", f"{text}\n{r.stderr}"
    else:
        if not PYTHON_DIR:
            pytest.skip("the Python module is not built (GRANEX_PYTHON is OFF)")
        probe = run([sys.executable, "-c", "import matplotlib"], {}, tmp_path)
        if probe.returncode != 0:
            pytest.skip("granex.plot needs matplotlib (python3-matplotlib), not installed")
        r = run(plot_argv(args, samples), env, tmp_path, PYTHON_DIR)
        assert r.returncode == 0, f"{text}\n{r.stderr}"


# Links: [text](target) and ![alt](target) outside code, relative to the file that holds them.
LINK = re.compile(r"!?\[([^\]]*)\]\(([^)\s]+)\)")


def prose(path):
    """The file's text without its code blocks and code spans."""
    text, out, fenced = open(path, encoding="utf-8").read(), [], False
    for line in text.split("\n"):
        if line.strip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            out.append(line)
    return re.sub(r"`[^`]*`", "", "\n".join(out))


def links(path):
    return [m.group(2) for m in LINK.finditer(prose(path))]


def is_url(target):
    return re.match(r"^[a-z][a-z0-9+.-]*:", target) is not None


def link_params():
    """Every link of the files but URLs, which are not the tree's to check."""
    return [pytest.param(path, target, id=f"{relative(path)}->{target}")
            for path in FILES for target in links(path) if not is_url(target)]


def heading_anchors(path):
    """Anchors from the headings as written, code spans' text included."""
    seen, out, fenced = {}, set(), False
    for line in open(path, encoding="utf-8").read().split("\n"):
        if line.strip().startswith("```"):
            fenced = not fenced
            continue
        heading = None if fenced else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else f"{slug}-{n}")
    return out


@pytest.mark.parametrize("path, target", link_params())
def test_link_leads_to_a_file_and_heading_that_exist(path, target):
    assert not target.startswith("/"), "links between the files are relative"
    file_part, _, anchor = target.partition("#")
    resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
        if file_part else path
    assert os.path.commonpath([resolved, SOURCE_DIR]) == SOURCE_DIR, "outside the tree"
    assert os.path.exists(resolved), f"{relative(resolved)} does not exist"
    if anchor:
        assert anchor in heading_anchors(resolved), \
            f"{relative(resolved)} has no heading #{anchor}"


def test_every_file_of_docs_is_reached_from_the_readme():
    reached, todo = set(), [FILES[0]]
    while todo:
        path = todo.pop()
        if path in reached or not path.endswith(".md"):
            continue
        reached.add(path)
        for target in links(path):
            file_part = target.partition("#")[0]
            if file_part and not is_url(file_part):
                todo.append(os.path.normpath(os.path.join(os.path.dirname(path), file_part)))
    assert sorted(set(FILES) - reached) == []
