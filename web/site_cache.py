#!/usr/bin/env python3
"""Writes a built site's service worker: site_cache.py SITE_DIR SERVICE_WORKER_SOURCE

Lists every file of the site (all but the worker itself), names the build by a hash of
their names and contents, and writes SITE_DIR/sw.js: the list and the name, then the
worker's code. Run at build time once every file is in place; writes nothing when the
worker would not change, so that a rebuild of the same files is the same site.
"""
import hashlib
import json
import os
import sys


def main(argv):
    if len(argv) != 2:
        print("usage: site_cache.py SITE_DIR SERVICE_WORKER_SOURCE", file=sys.stderr)
        return 2
    site, source = argv
    worker = os.path.join(site, "sw.js")
    names = []
    for folder, _, files in os.walk(site):
        for name in files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, site).replace(os.sep, "/")
            if relative not in ("sw.js", "sw.js.new"):
                names.append(relative)
    names.sort()
    digest = hashlib.sha256()
    for name in names:
        digest.update(name.encode() + b"\0")
        with open(os.path.join(site, name), "rb") as f:
            data = f.read()
        digest.update(str(len(data)).encode() + b"\0" + data)
    with open(source, encoding="utf-8") as f:
        code = f.read()
    text = ("// Written by web/site_cache.py: the files of this build of the site, and its name.\n"
            f"const siteVersion = '{digest.hexdigest()[:16]}';\n"
            f"const siteFiles = {json.dumps(names, indent=0)};\n" + code)
    try:
        with open(worker, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except FileNotFoundError:
        pass
    with open(worker + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(worker + ".new", worker)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
