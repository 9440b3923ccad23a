# What the packaging tests share: the command-line options that describe the Ko build under test,
# configuring and building a CMake project the way that build was made, and a loopback HTTP
# server that serves a folder of known files.
import argparse
import os
import re
import select
import signal
import subprocess
import sys


class Failure(Exception):
    """A check of a packaging test did not hold; the message says which and why."""


def build_options(description):
    """The options every packaging test takes: how the Ko build under test was configured."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--cmake", required=True, help="the cmake program")
    parser.add_argument("--c-compiler", required=True)
    parser.add_argument("--cxx-compiler", required=True)
    parser.add_argument("--build-type", default="")
    parser.add_argument("--compile-flags", default="",
                        help="the instrumentation the library was compiled with (sanitizers)")
    parser.add_argument("--link-flags", default="", help="what its programs are linked with")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2,
                        help="parallel compile jobs of a build")
    return parser


def run(command, what, **kwargs):
    """Runs a command to its end; its output is shown only when it fails, which raises Failure."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        raise Failure(f"{what} failed (exit {result.returncode}): {' '.join(command)}\n"
                      f"{result.stdout}")
    return result.stdout


def configure(options, source_dir, build_dir, *definitions):
    """Configures a project with the Ko build's compilers, build type and instrumentation."""
    command = [options.cmake, "-S", source_dir, "-B", build_dir,
               f"-DCMAKE_C_COMPILER={options.c_compiler}",
               f"-DCMAKE_CXX_COMPILER={options.cxx_compiler}",
               f"-DCMAKE_BUILD_TYPE={options.build_type}",
               f"-DCMAKE_C_FLAGS={options.compile_flags}",
               f"-DCMAKE_CXX_FLAGS={options.compile_flags}",
               f"-DCMAKE_EXE_LINKER_FLAGS={options.link_flags}",
               # Only the package the test names may be found, never one a user registered.
               "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF",
               "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF", *definitions]
    run(command, f"configuring {source_dir}")


def build(options, build_dir, keep_going=False):
    """Builds a configured project; keep_going builds what it can past an error."""
    command = [options.cmake, "--build", build_dir, "-j", str(options.jobs)]
    if keep_going:
        command += ["--", "-k"]
    return run(command, f"building {build_dir}")


def cache_value(build_dir, name):
    """A variable's value in a configured project's CMakeCache.txt, or None."""
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    return None


class LoopbackHttpServer:
    """python3's http.server on a free port of 127.0.0.1, serving one folder; stopped by its PID
    when the with-block ends."""

    def __init__(self, folder):
        self.folder = folder
        self.process = None
        self.port = None

    def __enter__(self):
        # Port 0 lets the kernel choose, and the server's first line names the port it got, so
        # no other program can take it between a probe and the start.
        self.process = subprocess.Popen(
            [sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
             "--directory", self.folder],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.port = self._read_port()
        except BaseException:
            self._stop()
            raise
        return self

    def __exit__(self, *exc):
        self._stop()

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def _read_port(self):
        ready, _, _ = select.select([self.process.stdout], [], [], 15)
        line = self.process.stdout.readline() if ready else ""
        found = re.search(r"port (\d+)", line)
        if not found:
            raise Failure(f"python3's http.server did not start: {line!r}")
        return int(found.group(1))

    def _stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.process.stdout.close()


def serving(work, name, content):
    """A LoopbackHttpServer for a new folder under work that holds one file, name, of content."""
    folder = os.path.join(work, "served")
    os.mkdir(folder)
    with open(os.path.join(folder, name), "wb") as file:
        file.write(content)
    return LoopbackHttpServer(folder)


def fetch_with(program, url):
    """Runs a program that takes a URL; gives its exit code, standard output and error."""
    result = subprocess.run([program, url], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=60)
    return result.returncode, result.stdout, result.stderr


def main_of(test):
    """Runs a test's body and turns a Failure into a message and exit status 1."""
    try:
        test()
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
