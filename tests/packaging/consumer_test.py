"""Builds the small program in consumer/ against Ko the way another project would, then has it
fetch a file from a loopback server:
  installed     installs the Ko build into a fresh prefix and finds it with find_package(ko)
  subdirectory  adds Ko's source tree with add_subdirectory()
"""
import os
import shutil
import tempfile

import ko_packaging
from ko_packaging import Failure

CONSUMER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "consumer")
KNOWN_FILE = "known.txt"
KNOWN_TEXT = b"Ko, linked from another project.\r\nSecond line\n" + bytes(range(32, 127)) + b"\n"


def parse_options():
    parser = ko_packaging.build_options(__doc__)
    parser.add_argument("mode", choices=["installed", "subdirectory"])
    parser.add_argument("--ko-build", required=True, help="the Ko build tree to install")
    parser.add_argument("--ko-source", required=True, help="Ko's source tree")
    parser.add_argument("--other-system", default="windows",
                        help="the system whose folders (src/ko/<layer>/<system>/) are not installed")
    return parser.parse_args()


def install(options, prefix):
    """Installs the build into prefix; every header of src/ko/ must arrive under include/ko/."""
    ko_packaging.run([options.cmake, "--install", options.ko_build, "--prefix", prefix],
                     "cmake --install")
    wanted = {header for header in headers_below(os.path.join(options.ko_source, "src", "ko"))
              if options.other_system not in header.split(os.sep)[:-1]}
    installed = headers_below(os.path.join(prefix, "include", "ko"))
    if not wanted or wanted != installed:
        raise Failure(f"headers not installed under include/ko: {sorted(wanted - installed)}; "
                      f"installed but not in src/ko: {sorted(installed - wanted)}")


def headers_below(folder):
    found = set()
    for parent, _, names in os.walk(folder):
        found |= {os.path.relpath(os.path.join(parent, name), folder)
                  for name in names if name.endswith(".h")}
    return found


def build_against_package(options, work):
    prefix = os.path.join(work, "prefix")
    install(options, prefix)
    build_dir = os.path.join(work, "consumer")
    ko_packaging.configure(options, CONSUMER_DIR, build_dir, f"-DCMAKE_PREFIX_PATH={prefix}")
    # A ko package elsewhere on the machine must not stand in for the one just installed.
    found = ko_packaging.cache_value(build_dir, "ko_DIR")
    expected = os.path.join(prefix, "lib", "cmake", "ko")
    if found is None or os.path.realpath(found) != os.path.realpath(expected):
        raise Failure(f"find_package(ko) found {found}, not {expected}")
    ko_packaging.build(options, build_dir)
    return build_dir


def build_from_source(options, work):
    build_dir = os.path.join(work, "consumer")
    ko_packaging.configure(options, CONSUMER_DIR, build_dir, f"-DKO_SOURCE_DIR={options.ko_source}")
    ko_packaging.build(options, build_dir)
    # Added as a subdirectory, Ko builds only its library: its tests and programs stay out.
    for folder in ("tests", "app", "tools"):
        if os.path.exists(os.path.join(build_dir, "ko", folder)):
            raise Failure(f"add_subdirectory(ko) also configured Ko's {folder}/")
    return build_dir


def check_fetches(program, work):
    """The program prints the served file, and reports a refused answer as the exception's text."""
    with ko_packaging.serving(work, KNOWN_FILE, KNOWN_TEXT) as server:
        code, out, err = ko_packaging.fetch_with(program, server.url(KNOWN_FILE))
        if code != 0 or out != KNOWN_TEXT:
            raise Failure(f"fetch of {KNOWN_FILE}: exit {code}, output {out!r}, errors {err!r}")
        code, out, err = ko_packaging.fetch_with(program, server.url("missing.txt"))
        if code != 1 or b"404" not in err:
            raise Failure(f"fetch of a missing file: exit {code}, output {out!r}, errors {err!r}")


def test():
    options = parse_options()
    work = tempfile.mkdtemp(prefix=f"ko-consumer-{options.mode}-")
    try:
        builder = build_against_package if options.mode == "installed" else build_from_source
        build_dir = builder(options, work)
        check_fetches(os.path.join(build_dir, "fetch"), work)
        print(f"{options.mode}: the consumer built and fetched {KNOWN_FILE}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    ko_packaging.main_of(test)
