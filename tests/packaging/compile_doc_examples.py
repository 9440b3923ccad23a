"""Compiles every ```cpp (or ```c++) block of the given Markdown files against Ko, word for
word, so the documents cannot drift from the API. A block with its own main() is compiled as it
stands; any other block keeps its #include lines at the top and has the rest wrapped in the body
of main(), the only wrapping done. A whole program whose main() takes arguments is also run, with
the URL of a file on a loopback server as its one argument, and must print that file and exit 0.
"""
import dataclasses
import os
import re
import shutil
import tempfile

import ko_packaging
from ko_packaging import Failure

# The examples may leave results unused (they show what a call gives); any other warning of
# -Wall -Wextra is an error, because a reader copies the example into a project of their own.
WARNING_FLAGS = "-Wall -Wextra -Werror -Wno-unused-variable -Wno-unused-but-set-variable"
FENCE_OPEN = re.compile(r"^(\s*)```(?:cpp|c\+\+|cxx)\s*$", re.IGNORECASE)
FENCE_CLOSE = re.compile(r"^\s*```\s*$")
HAS_MAIN = re.compile(r"\bint\s+main\s*\(")
MAIN_TAKES_ARGUMENTS = re.compile(r"\bint\s+main\s*\(\s*int\b")
SERVED_FILE = "example.txt"
SERVED_TEXT = b"served to a documented example\n"


@dataclasses.dataclass
class Example:
    document: str
    line: int  # of the block's first line of code, counted from 1
    lines: list

    def is_whole_program(self):
        return any(HAS_MAIN.search(line) for line in self.lines)

    def takes_url(self):
        return any(MAIN_TAKES_ARGUMENTS.search(line) for line in self.lines)

    def where(self):
        return f"{self.document}:{self.line}"


def parse_options():
    parser = ko_packaging.build_options(__doc__)
    parser.add_argument("--ko-package", required=True, help="the folder holding koConfig.cmake")
    parser.add_argument("--doc", action="append", default=[], help="a document that must exist")
    parser.add_argument("--optional-doc", action="append", default=[],
                        help="a document compiled only when it exists")
    return parser.parse_args()


def examples_in(document):
    """The ```cpp blocks of a Markdown file, their indentation taken off."""
    found, current, indent = [], None, ""
    with open(document, encoding="utf-8") as text:
        for number, line in enumerate(text, start=1):
            line = line.rstrip("\n")
            if current is None:
                opening = FENCE_OPEN.match(line)
                if opening:
                    indent, current = opening.group(1), Example(document, number + 1, [])
            elif FENCE_CLOSE.match(line):
                found.append(current)
                current = None
            else:
                current.lines.append(line[len(indent):] if line.startswith(indent) else line)
    if current is not None:
        raise Failure(f"{current.where()}: a ```cpp block is never closed")
    return found


def source_of(example):
    """The example as a translation unit; #line keeps the compiler's messages on the document."""
    def placed(number, line):
        return f'#line {example.line + number} "{example.document}"\n{line}\n'

    numbered = list(enumerate(example.lines))
    if example.is_whole_program():
        return "".join(placed(n, line) for n, line in numbered)
    includes = [(n, line) for n, line in numbered if line.lstrip().startswith("#include")]
    body = [(n, line) for n, line in numbered if not line.lstrip().startswith("#include")]
    return ("".join(placed(n, line) for n, line in includes) + "int main() {\n" +
            "".join(placed(n, line) for n, line in body) + "}\n")


def write_project(folder, examples):
    """A CMake project with one program per example, each linked with ko::net."""
    names = []
    for index, example in enumerate(examples):
        stem = re.sub(r"\W", "_", os.path.basename(example.document))
        names.append(f"{stem}_{index}_line{example.line}")
        with open(os.path.join(folder, names[-1] + ".cpp"), "w", encoding="utf-8") as source:
            source.write(source_of(example))
    with open(os.path.join(folder, "CMakeLists.txt"), "w", encoding="utf-8") as project:
        project.write(f"""cmake_minimum_required(VERSION 3.25)
project(ko_doc_examples LANGUAGES C CXX)
find_package(ko CONFIG REQUIRED)
separate_arguments(warnings UNIX_COMMAND "{WARNING_FLAGS}")
foreach(example IN ITEMS {" ".join(names)})
    add_executable(${{example}} ${{example}}.cpp)
    target_link_libraries(${{example}} PRIVATE ko::net)
    target_compile_options(${{example}} PRIVATE ${{warnings}})
endforeach()
""")
    return names


def compile_all(options, work, examples):
    """Builds every example; a failure names each document line whose example did not build."""
    source_dir, build_dir = os.path.join(work, "src"), os.path.join(work, "build")
    os.mkdir(source_dir)
    names = write_project(source_dir, examples)
    ko_packaging.configure(options, source_dir, build_dir, f"-Dko_DIR={options.ko_package}")
    try:
        ko_packaging.build(options, build_dir, keep_going=True)
    except Failure as failure:
        broken = [example.where() for example, name in zip(examples, names)
                  if not os.path.exists(os.path.join(build_dir, name))]
        raise Failure(f"examples that do not compile: {', '.join(broken)}\n{failure}")
    return [os.path.join(build_dir, name) for name in names]


def run_url_takers(examples, programs, work):
    ran = 0
    with ko_packaging.serving(work, SERVED_FILE, SERVED_TEXT) as server:
        for example, program in zip(examples, programs):
            if not example.takes_url():
                continue
            code, out, err = ko_packaging.fetch_with(program, server.url(SERVED_FILE))
            if code != 0 or out != SERVED_TEXT:
                raise Failure(f"{example.where()}: exit {code}, output {out!r}, errors {err!r}")
            ran += 1
    return ran


def test():
    options = parse_options()
    documents = options.doc + [doc for doc in options.optional_doc if os.path.exists(doc)]
    examples = [example for document in documents for example in examples_in(document)]
    if not examples:
        raise Failure(f"no ```cpp block in {', '.join(documents)}")
    work = tempfile.mkdtemp(prefix="ko-doc-examples-")
    try:
        programs = compile_all(options, work, examples)
        ran = run_url_takers(examples, programs, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(examples)} examples compiled, {ran} run, from {len(documents)} documents")


if __name__ == "__main__":
    ko_packaging.main_of(test)
