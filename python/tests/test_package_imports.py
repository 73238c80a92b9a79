"""The package's import graph, read from its sources: no cycle, no module
that reaches into another's underscore names, no library module that
imports the command line, and no import inside a function but the lazy
loading of an optional dependency."""

import ast
from importlib.machinery import EXTENSION_SUFFIXES
from pathlib import Path

import pytest

import vantorel

# Loaded where they are needed, so that the package imports without them.
OPTIONAL = {"h5py", "pandas", "matplotlib", "distributed", "dask", "tqdm",
            "spikeinterface", "pynapple", "PIL"}
# The command line; the library below it never imports it.
COMMAND_LINE = ("cli", "__main__", "commands")


def modules(root: Path) -> dict:
    """Dotted name -> (path, is a package) of every module under root; a
    compiled one (the binding) has no path to read."""
    found = {}
    for path in sorted(root.rglob("*.py")):
        parts = (root.name,) + path.relative_to(root).with_suffix("").parts
        package = parts[-1] == "__init__"
        found[".".join(parts[:-1] if package else parts)] = (path, package)
    for suffix in EXTENSION_SUFFIXES:
        for path in root.rglob(f"*{suffix}"):
            parts = path.relative_to(root).parts
            name = parts[-1][:-len(suffix)]
            found[".".join((root.name,) + parts[:-1] + (name,))] = (None,
                                                                    False)
    return found


def imports(name: str, path: Path, package: bool, known) -> list:
    """(line, imported module, names taken from it, inside a function) of
    each import of the module's source; a name that is itself a module
    counts as an import of that module, and an underscore attribute read
    from a module so imported (``module._name``) as a name taken from
    it."""
    tree = ast.parse(path.read_text(encoding="utf-8"))
    here = name if package else name.rpartition(".")[0]
    found = []
    bound = {}  # local name -> the package's module it stands for

    def visit(node, in_function):
        for child in ast.iter_child_nodes(node):
            inner = in_function or isinstance(
                child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda))
            if isinstance(child, ast.Import):
                for alias in child.names:
                    found.append((child.lineno, alias.name, (), inner))
            elif isinstance(child, ast.ImportFrom):
                base = child.module or ""
                if child.level:
                    anchor = here.split(".")
                    anchor = anchor[:len(anchor) - (child.level - 1)]
                    base = ".".join(anchor + ([base] if base else []))
                taken = []
                for alias in child.names:
                    if f"{base}.{alias.name}" in known:
                        found.append((child.lineno, f"{base}.{alias.name}",
                                      (), inner))
                        bound[alias.asname or alias.name] = (
                            f"{base}.{alias.name}")
                    else:
                        taken.append(alias.name)
                if taken or not child.names:
                    found.append((child.lineno, base, tuple(taken), inner))
            visit(child, inner)

    visit(tree, False)
    for node in ast.walk(tree):
        if (isinstance(node, ast.Attribute) and isinstance(node.value,
                                                           ast.Name)
                and node.value.id in bound and node.attr.startswith("_")
                and not node.attr.startswith("__")):
            found.append((node.lineno, bound[node.value.id], (node.attr,),
                          False))
    return found


def problems(root: Path) -> list:
    """What is wrong with the imports of the package at root, one line
    each."""
    known = modules(root)
    top = root.name
    graph = {name: set() for name in known}
    wrong = []
    for name, (path, package) in known.items():
        if path is None:
            continue
        where = f"{path.relative_to(root.parent)}"
        library = name.split(".")[1:2] not in ([c] for c in COMMAND_LINE)
        for line, target, names, in_function in imports(name, path, package,
                                                        known):
            first = target.split(".")[0]
            if in_function and first not in OPTIONAL:
                wrong.append(f"{where}:{line}: imports {target} inside a "
                             f"function")
            if first != top:
                continue
            for taken in names:
                if taken.startswith("_"):
                    wrong.append(f"{where}:{line}: takes {taken} from "
                                 f"{target}")
            if library and target.split(".")[1:2] in (
                    [c] for c in COMMAND_LINE):
                wrong.append(f"{where}:{line}: a library module imports "
                             f"{target}")
            if target in known and target != name:
                graph[name].add(target)
    wrong += [f"import cycle: {' -> '.join(cycle)}" for cycle in
              cycles(graph)]
    return wrong


def cycles(graph: dict) -> list:
    """One cycle through each strongly connected set of more than one
    module (or a module that imports itself)."""
    found, state = [], {}

    def walk(node, trail):
        state[node] = "open"
        trail.append(node)
        for after in sorted(graph[node]):
            if state.get(after) == "open":
                found.append(trail[trail.index(after):] + [after])
            elif after not in state:
                walk(after, trail)
        trail.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            walk(node, [])
    return found


def graph_lines(root: Path) -> list:
    """"module -> imported, ..." for each module of the package."""
    known = modules(root)
    lines = []
    for name, (path, package) in known.items():
        if path is None:
            continue
        targets = sorted({t for _, t, _, _ in imports(name, path, package,
                                                     known)
                          if t in known and t != name})
        lines.append(f"{name} -> {', '.join(targets) or '-'}")
    return lines


def test_the_package_has_none_of_them():
    root = Path(vantorel.__file__).resolve().parent
    assert len(modules(root)) > 10
    assert problems(root) == []


# Each a small package with one thing wrong, and what must be said of it.
SEEDED = [
    ("cycle", {"a.py": "from . import b\n", "b.py": "from .a import f\n"},
     "import cycle: pkg.a -> pkg.b -> pkg.a"),
    ("underscore_name", {"a.py": "from .b import _helper\n",
                         "b.py": "def _helper():\n    pass\n"},
     "pkg/a.py:1: takes _helper from pkg.b"),
    ("underscore_attribute", {"a.py": "from . import b\nb._helper()\n",
                              "b.py": "def _helper():\n    pass\n"},
     "pkg/a.py:2: takes _helper from pkg.b"),
    ("import_in_a_function", {"a.py": "def f():\n    import json\n"},
     "pkg/a.py:2: imports json inside a function"),
    ("library_up_into_the_command_line",
     {"a.py": "from .cli import main\n", "cli.py": "def main():\n    pass\n"},
     "pkg/a.py:1: a library module imports pkg.cli"),
]


@pytest.mark.parametrize("files, said", [case[1:] for case in SEEDED],
                         ids=[case[0] for case in SEEDED])
def test_a_seeded_mistake_is_found(tmp_path, files, said):
    root = tmp_path / "pkg"
    root.mkdir()
    (root / "__init__.py").write_text("")
    # What the check allows, beside the mistake: the lazy loading of an
    # optional dependency, a private module imported by name.
    (root / "_private.py").write_text("def helper():\n    import h5py\n")
    (root / "fine.py").write_text("from . import _private\n"
                                  "from ._private import helper\n")
    for name, text in files.items():
        (root / name).write_text(text)
    assert problems(root) == [said]


if __name__ == "__main__":
    for line in graph_lines(Path(vantorel.__file__).resolve().parent):
        print(line)
