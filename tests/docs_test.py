#!/usr/bin/env python3
"""The documents say what the tree holds, so they cannot drift from it:

  docs_test.py SOURCE_DIR map            every folder that holds code is on docs/architecture.md,
                                         every file or folder it names is there, and no
                                         folder's code includes more than its row allows
  docs_test.py SOURCE_DIR dependencies   every package scripts/install-deps installs is named in
                                         the README's Dependencies, and every -dev package named
                                         there is installed
  docs_test.py SOURCE_DIR pictures BUILD the README's pictures in docs/pictures/ are what the
                                         build makes (BUILD/dist/doc/)
"""
import os
import re
import subprocess
import sys

CODE = re.compile(r"(\.(cpp|h|c|js|mjs|py|sh|html|css|in|cmake)|^CMakeLists\.txt|^run|^test)$")


def tracked_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if out.returncode == 0 and out.stdout:
        return out.stdout.split()
    # Not a git checkout (an unpacked release): every file under the tree but build trees.
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith("build") and d not in (".git", "node_modules")]
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return found


def check_map(root):
    text = open(os.path.join(root, "docs", "architecture.md"), encoding="utf-8").read()
    folders = set()
    for path in tracked_files(root):
        folder, name = os.path.split(path)
        if folder and (CODE.search(name) or os.access(os.path.join(root, path), os.X_OK)):
            folders.add(folder)
    missing = sorted(f for f in folders if f"`{f}/`" not in text)
    for folder in missing:
        print(f"docs/architecture.md does not name `{folder}/`: add a line for it")
    stale = sorted(set(re.findall(r"^\| `([^`]+)/` \|", text, re.M)) -
                   folders - {f for f in os.listdir(root) if os.path.isdir(os.path.join(root, f))})
    for folder in stale:
        print(f"docs/architecture.md names `{folder}/`, which holds no code")
    gone = named_paths_missing(root, text)
    for path in gone:
        print(f"docs/architecture.md names `{path}`, which is not in the tree")
    breaches = includes_beyond_rows(root, text)
    for breach in breaches:
        print(breach)
    return not missing and not stale and not gone and not breaches


# A name in backticks that is a path: it holds a slash or ends in a file's ending. Options
# (`--export=FILE.txt`), bare endings (`.txt`) and names with a blank, a wildcard or a
# placeholder in capitals (`fuzz/corpus/NAME`) are not paths.
PATH_LIKE = re.compile(r"/|\.(cpp|h|js|mjs|py|sh|html|css|in|md|txt|json)$")
PATTERN = re.compile(r"^-|^\.\w+$|[\s*<>]|(^|/)[A-Z_]{2,}(/|$)")


def named_paths_missing(root, text):
    """The paths the page names that are not in the tree. A bare file name (`transducer.cpp`)
    is read in the folder the page named last before it, as a reader would, or at the top."""
    gone = []
    folder = ""
    for name in re.findall(r"`([^`]+)`", text):
        if not PATH_LIKE.search(name) or PATTERN.search(name):
            continue
        path = name[2:] if name.startswith("./") else name
        if "/" in path.rstrip("/"):
            found = os.path.exists(os.path.join(root, path))
            if found:
                folder = path if path.endswith("/") else os.path.dirname(path)
        elif path.endswith("/"):
            found = os.path.isdir(os.path.join(root, path))
            if found:
                folder = path
        else:
            found = any(os.path.exists(os.path.join(root, where, path)) for where in (folder, ""))
        if not found:
            gone.append(name)
    return gone


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+/[^"]+)"', re.M)
TEST_CODE = re.compile(r"(_test|_fuzz|_bench|fixture_main)\.(cpp|h)$")


def includes_beyond_rows(root, text):
    """Includes of a folder's own code (not its tests) that its row's "May include" does not
    name. Rows that allow anything or everything below are scripts/check-sources' to hold."""
    rows = re.findall(r"^\| `([^`]+)/` \|[^|]*\|([^|]*)\|", text, re.M)
    files = tracked_files(root)
    breaches = []
    for folder, may in rows:
        may = may.strip()
        if "anything" in may or "everything" in may or may.startswith("("):
            continue
        allowed = re.findall(r"`([^`]+)`", may)
        for path in files:
            if os.path.dirname(path) != folder or not path.endswith((".cpp", ".h")) or \
                    TEST_CODE.search(path):
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                included = INCLUDE.findall(f.read())
            for target in included:
                if target.startswith(folder + "/") or any(
                        target == a or (a.endswith("/") and target.startswith(a)) for a in allowed):
                    continue
                breaches.append(f"{path} includes {target}, which the row of `{folder}/` on "
                                f"docs/architecture.md does not allow ({may})")
    return breaches


def check_dependencies(root):
    script = open(os.path.join(root, "scripts", "install-deps"), encoding="utf-8").read()
    wanted = set()
    for names in re.findall(r"_packages=\(([^)]*)\)", script):
        wanted |= set(names.split())
    readme = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    section = readme.split("\n## Dependencies\n", 1)
    if len(section) != 2:
        print("README.md has no '## Dependencies' section")
        return False
    body = section[1].split("\n## ", 1)[0]
    named = set(re.findall(r"(?<![\w.-])([a-z0-9][a-z0-9.+-]*[a-z0-9])(?![\w.+-])", body))
    ok = True
    for package in sorted(wanted - named):
        print(f"README.md's Dependencies do not name {package}, which scripts/install-deps installs")
        ok = False
    # A library package named there that is no longer installed (its code went away).
    for package in sorted(p for p in named - wanted if p.endswith("-dev")):
        print(f"README.md's Dependencies name {package}, which scripts/install-deps does not install")
        ok = False
    return ok


def check_pictures(root, build):
    pairs = [("docs/pictures/kestrune.png", "dist/doc/screen/640x640/apps/kestrune.png"),
             ("docs/pictures/kestrune-f3.svg", "dist/doc/kestrune-f3.svg"),
             ("docs/pictures/speaker-models.svg", "dist/doc/speaker-models.svg")]
    ok = True
    for copy, made in pairs:
        made = os.path.join(build, made)
        try:
            same = open(os.path.join(root, copy), "rb").read() == open(made, "rb").read()
        except OSError as e:
            print(f"{copy}: {e}")
            same = False
        if not same:
            print(f"{copy} is not what the build makes: cp {made} {copy}")
            ok = False
    return ok


def main():
    root, what = sys.argv[1], sys.argv[2]
    if what == "map":
        ok = check_map(root)
    elif what == "dependencies":
        ok = check_dependencies(root)
    elif what == "pictures":
        ok = check_pictures(root, sys.argv[3])
    else:
        sys.exit(__doc__)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
