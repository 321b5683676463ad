#!/usr/bin/env python3
"""Checks that every source file of the program (src/) and of the fuzz targets
includes what it uses of the standard library and of nlohmann-json.

The test and release configurations compile each file with a precompiled
header that holds the common standard headers and nlohmann/json.hpp, and in
unity batches of several files: a file that uses std::map or a JSON value
without including <map> or <nlohmann/json.hpp> compiles there all the same,
and breaks only the fuzz configuration, which compiles each file on its own
without a precompiled header. Compiling every file that way is minutes of a
two-core machine; this check is a fraction of it:

  1. the headers each file reaches on its own, without the precompiled header,
     with the flags its build gives it (compile_commands.json of the build
     folder), are listed by the preprocessor (-M); the file's own text and
     that of the project's headers it reaches are read, without comments;
  2. a file is suspect when that text names a standard library entity
     (std::map, std::optional, ...) whose header it does not reach, or uses
     the JSON type without reaching nlohmann/json.hpp;
  3. each suspect is compiled on its own (syntax only, no precompiled header):
     a failure is reported with the compiler's first lines, and fails the
     check.

Usage: check-includes.py BUILD_DIR SOURCE_DIR [--jobs N]
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# The public headers of the precompiled header and the names they declare
# that the project uses qualified (std::name).
PUBLIC = {
    "algorithm": "sort stable_sort find find_if find_if_not any_of all_of none_of count count_if copy_if "
                 "transform remove remove_if unique reverse min_element max_element minmax_element upper_bound "
                 "equal_range binary_search search for_each replace replace_if rotate partition stable_partition "
                 "nth_element partial_sort includes set_union set_intersection set_difference merge clamp shuffle "
                 "adjacent_find is_sorted generate ranges sample",
    "array": "array to_array",
    "atomic": "atomic atomic_flag atomic_thread_fence",
    "charconv": "to_chars from_chars chars_format to_chars_result from_chars_result",
    "chrono": "chrono",
    "condition_variable": "condition_variable condition_variable_any cv_status",
    "cstring": "memcpy memmove memset memcmp strlen strcmp strncmp strchr strrchr strerror memchr strstr",
    "expected": "expected unexpected unexpect bad_expected_access",
    "filesystem": "filesystem",
    "fstream": "ifstream ofstream fstream basic_ifstream basic_ofstream filebuf",
    "functional": "function bind invoke reference_wrapper mem_fn not_fn bind_front identity ref cref hash",
    "limits": "numeric_limits",
    "map": "map multimap",
    "memory": "unique_ptr shared_ptr weak_ptr make_unique make_shared enable_shared_from_this allocate_shared "
              "static_pointer_cast dynamic_pointer_cast const_pointer_cast addressof default_delete owner_less",
    "mutex": "mutex recursive_mutex timed_mutex lock_guard unique_lock scoped_lock once_flag call_once try_lock "
             "defer_lock adopt_lock try_to_lock",
    "optional": "optional nullopt nullopt_t make_optional bad_optional_access",
    "span": "span dynamic_extent as_bytes as_writable_bytes",
    "string": "string wstring u16string u32string u8string basic_string to_string stoi stol stoll stoul stoull "
              "stod getline",
    "string_view": "string_view u16string_view u32string_view basic_string_view",
    "thread": "thread this_thread jthread",
    "utility": "move forward pair make_pair exchange swap in_place in_place_t index_sequence make_index_sequence "
               "as_const declval to_underlying cmp_less unreachable integer_sequence",
    "variant": "variant visit holds_alternative get_if monostate variant_alternative_t bad_variant_access",
    "vector": "vector",
}

# The library's own headers that declare a name as well (so that reaching
# them is enough); a name missing here only makes a file suspect, and the
# compile then decides.
INTERNAL = {
    "move": "bits/move.h", "forward": "bits/move.h", "swap": "bits/move.h", "addressof": "bits/move.h",
    "exchange": "bits/utility.h bits/stl_algobase.h", "pair": "bits/stl_pair.h", "make_pair": "bits/stl_pair.h",
    "in_place": "bits/utility.h", "in_place_t": "bits/utility.h", "index_sequence": "bits/utility.h",
    "make_index_sequence": "bits/utility.h", "integer_sequence": "bits/utility.h", "declval": "type_traits",
    "string": "bits/stringfwd.h bits/basic_string.h", "basic_string": "bits/basic_string.h",
    "to_string": "bits/basic_string.h", "getline": "bits/basic_string.h",
    "unique_ptr": "bits/unique_ptr.h", "make_unique": "bits/unique_ptr.h", "default_delete": "bits/unique_ptr.h",
    "shared_ptr": "bits/shared_ptr.h", "make_shared": "bits/shared_ptr.h", "weak_ptr": "bits/shared_ptr.h",
    "enable_shared_from_this": "bits/shared_ptr.h", "static_pointer_cast": "bits/shared_ptr.h",
    "function": "bits/std_function.h", "hash": "bits/functional_hash.h", "invoke": "bits/invoke.h",
    "ref": "bits/refwrap.h", "cref": "bits/refwrap.h", "reference_wrapper": "bits/refwrap.h",
    "vector": "bits/stl_vector.h", "map": "bits/stl_map.h", "multimap": "bits/stl_multimap.h",
    "mutex": "bits/std_mutex.h", "lock_guard": "bits/std_mutex.h", "unique_lock": "bits/unique_lock.h",
    "chrono": "bits/chrono.h", "this_thread": "bits/this_thread_sleep.h",
    "ifstream": "iosfwd", "ofstream": "iosfwd", "fstream": "iosfwd",
}

STD_NAME = re.compile(r"\bstd::([A-Za-z_][A-Za-z_0-9]*)")
JSON_USE = re.compile(r"\bJson\b|\bnlohmann::|\bjson::")
LINE_MARKER = re.compile(r'^# \d+ "([^"]+)"')
LIBRARY_PATH = re.compile(r".*/c\+\+/[^/]+/(.*)$")

OWNERS = {}
for header, names in PUBLIC.items():
    for name in names.split():
        OWNERS.setdefault(name, set()).add(header)


def units(build_dir, source_dir):
    """(file, compiler, flags, directory) of every file to check, once each."""
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    found = {}
    for entry in entries:
        unit = entry["file"]
        args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
        flags, skip = [], False
        for arg in args[1:]:
            if skip:
                skip = False
                continue
            if arg in ("-include", "-o", "-c", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if arg in ("-MD", "-MMD", "-Winvalid-pch") or arg == unit or arg.endswith(".cxx"):
                continue
            flags.append(arg)
        files = [unit]
        if "/Unity/" in unit and unit.endswith(".cxx"):
            with open(unit, encoding="utf-8") as batch:
                files = [m.group(1) for m in (re.match(r'#include "(.*)"', line) for line in batch) if m]
        for path in files:
            relative = os.path.relpath(path, source_dir)
            name = os.path.basename(path)
            if relative.startswith("src/") or "fuzz" in name or "/fuzz/" in relative:
                found.setdefault(path, (path, args[0], flags, entry["directory"]))
    return sorted(found.values())


COMMENTS = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
_texts = {}


def project_text(path):
    """The file's text without comments, read once per run."""
    if path not in _texts:
        with open(path, encoding="utf-8", errors="replace") as f:
            _texts[path] = COMMENTS.sub(" ", f.read())
    return _texts[path]


def scan(unit, source_dir, build_dir):
    """The unit's reached headers and the text of the project's files in it,
    or the preprocessor's error."""
    path, compiler, flags, directory = unit
    run = subprocess.run([compiler, *flags, "-M", "-MF", "-", path], capture_output=True, text=True, cwd=directory)
    if run.returncode != 0:
        return None, None, run.stderr
    listed = run.stdout.replace("\\\n", " ").split()
    reached = {os.path.normpath(os.path.join(directory, p)) for p in listed[1:]}
    project = os.path.join(source_dir, "")
    build = os.path.join(build_dir, "")
    own = [project_text(p) for p in sorted(reached) if p.startswith(project) and not p.startswith(build)]
    return reached, "\n".join(own), None


def suspicions(path, reached, own):
    """What the unit may use without reaching its header."""
    library = set()
    for header in reached:
        m = LIBRARY_PATH.match(header)
        if m:
            library.add(m.group(1))
    found = set()
    for m in STD_NAME.finditer(own):
        name = m.group(1)
        for header in OWNERS.get(name, ()):
            if header not in library and not any(h in library for h in INTERNAL.get(name, "").split()):
                found.add(f"<{header}> for std::{name}")
    if not any(h.endswith("nlohmann/json.hpp") for h in reached):
        with open(path, encoding="utf-8") as f:
            if JSON_USE.search(f.read()):
                found.add("<nlohmann/json.hpp> for the JSON type")
    return sorted(found)


def compiles_alone(unit):
    path, compiler, flags, directory = unit
    run = subprocess.run([compiler, *flags, "-fsyntax-only", path], capture_output=True, text=True, cwd=directory)
    return run.returncode == 0, run.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("source_dir")
    parser.add_argument("--jobs", type=int, default=2)
    options = parser.parse_args()
    build_dir = os.path.realpath(options.build_dir)
    source_dir = os.path.realpath(options.source_dir)
    todo = units(build_dir, source_dir)
    if not todo:
        print("check-includes: no source files in the build's compile commands", file=sys.stderr)
        return 1
    failures = 0
    with ThreadPoolExecutor(max(1, options.jobs)) as pool:
        scanned = list(pool.map(lambda u: (u, *scan(u, source_dir, build_dir)), todo))
        suspects = []
        for unit, reached, own, error in scanned:
            if error is not None:
                failures += 1
                print(f"{unit[0]}: does not preprocess on its own:\n{error}")
                continue
            found = suspicions(unit[0], reached, own)
            if found:
                suspects.append((unit, found))
        for (unit, found), (ok, error) in zip(suspects, pool.map(lambda s: compiles_alone(s[0]), suspects)):
            if ok:
                continue
            failures += 1
            first = "\n".join(error.strip().split("\n")[:12])
            print(f"{os.path.relpath(unit[0], source_dir)}: does not compile without the precompiled header; "
                  f"it may lack {', '.join(found)}:\n{first}\n")
    print(f"check-includes: {len(todo)} files, {len(suspects)} compiled on their own, {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
