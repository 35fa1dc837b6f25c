#!/usr/bin/env python3
"""Serves a built site on 127.0.0.1: serve_site.py [--port=N] [--plain] DIRECTORY

A static server (Python's http.server): the pages need nothing but files. It also sends
the two headers that make a page cross-origin isolated, so that the page and its audio
thread can share memory (the pages work without them too, as on any static host, with
messages in its place); --plain leaves them out. Port 0 takes a free one. Prints the
address once it listens; Ctrl+C or SIGTERM stops it cleanly.
"""
import functools
import http.server
import signal
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    isolated = True
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def end_headers(self):
        # A rebuilt site is picked up on the next load.
        self.send_header("Cache-Control", "no-store")
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()

    def send_head(self):
        # Never "304 Not Modified": file times count whole seconds, so a site rebuilt
        # within the second of the last fetch would look unchanged.
        del self.headers["If-Modified-Since"]
        return super().send_head()

    def log_message(self, format, *args):
        pass  # one line per file fetched would bury the address


def main(argv):
    port = 8000
    directory = None
    isolated = True
    for arg in argv:
        if arg.startswith("--port="):
            value = arg[len("--port="):]
            if not value.isdigit() or int(value) > 65535:
                print(f"serve_site: --port must be a number from 0 to 65535, not {value!r}", file=sys.stderr)
                return 2
            port = int(value)
        elif arg == "--plain":
            isolated = False
        elif directory is None and not arg.startswith("-"):
            directory = arg
        else:
            print("usage: serve_site.py [--port=N] [--plain] DIRECTORY", file=sys.stderr)
            return 2
    if directory is None:
        print("usage: serve_site.py [--port=N] [--plain] DIRECTORY", file=sys.stderr)
        return 2
    handler_class = type("SiteHandler", (Handler,), {"isolated": isolated})
    handler = functools.partial(handler_class, directory=directory)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    except OSError as error:
        print(f"serve_site: cannot listen on 127.0.0.1:{port}: {error.strerror}", file=sys.stderr)
        return 1
    # Ctrl+C stops it even when started from a shell that ignores SIGINT in its background.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt))
    print(f"Serving {directory} at http://127.0.0.1:{server.server_address[1]}/ (Ctrl+C stops)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    print("Stopped.", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
