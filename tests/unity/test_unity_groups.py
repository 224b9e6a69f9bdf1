#!/usr/bin/env python3
"""Checks cmake/unity_groups.py on small sources: files that could change each other's meaning
in one unity batch are kept apart, the others share one.

usage: test_unity_groups.py PATH_TO_UNITY_GROUPS_PY
"""
import subprocess
import sys
import tempfile
from pathlib import Path

SCRIPT = sys.argv[1]
failures = []


def groups(files, headers=None, batch=16):
    """{file name: group or "-"} for the given {name: text} sources."""
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        paths = []
        for name, text in files.items():
            (tmp / name).write_text(text)
            paths.append(str(tmp / name))
        header_paths = []
        for name, text in (headers or {}).items():
            (tmp / name).write_text(text)
            header_paths.append(str(tmp / name))
        out = tmp / "groups.txt"
        subprocess.run([sys.executable, SCRIPT, str(batch), str(out), *header_paths, "--", *paths],
                       check=True)
        result = {}
        for line in out.read_text().splitlines():
            fields = line.split("\t")
            result[Path(fields[1]).name] = fields[0]
        return result


def check(case, got, together=(), apart=(), alone=()):
    for a, b in together:
        if got[a] == "-" or got[a] != got[b]:
            failures.append(f"{case}: {a} and {b} should share a batch: {got}")
    for a, b in apart:
        if got[a] != "-" and got[a] == got[b]:
            failures.append(f"{case}: {a} and {b} must not share a batch: {got}")
    for a in alone:
        if got[a] != "-":
            failures.append(f"{case}: {a} should be compiled alone: {got}")


plain_a = "#include <QString>\nnamespace {\nint helperA() { return 1; }\n}\nint publicA() { return helperA(); }\n"
plain_b = "namespace {\nint helperB() { return 2; }\n}\nint publicB() { return helperB(); }\n"

check("distinct helpers", groups({"a.cpp": plain_a, "b.cpp": plain_b}), together=[("a.cpp", "b.cpp")])

# The same helper name with other parameters: together, a call in b could pick a's overload.
check("overloaded helpers",
      groups({"a.cpp": "namespace {\nint helper(long v) { return int(v); }\n}\nint a() { return helper(1); }\n",
              "b.cpp": "static int helper(double v) { return int(v); }\nint b() { return helper(1); }\n"}),
      apart=[("a.cpp", "b.cpp")])

# Namespace-scope constants have internal linkage too.
check("constants",
      groups({"a.cpp": "const int kLimit = 3;\nint a() { return kLimit; }\n",
              "b.cpp": "namespace x {\nconstexpr int kLimit = 4;\n}\nint b() { return x::kLimit; }\n"}),
      apart=[("a.cpp", "b.cpp")])

# A function taking an anonymous type is internal without saying so, and not in any header.
check("undeclared functions",
      groups({"a.cpp": "namespace { struct S {}; }\nconst S &module() { static S s; return s; }\n",
              "b.cpp": "int module(int v) { return v; }\n"}),
      apart=[("a.cpp", "b.cpp")])

# A type in one file, a function of that name in the other.
check("types and functions",
      groups({"a.cpp": "namespace {\nclass Failure : public Base {\npublic:\n  int code;\n};\n}\n",
              "b.cpp": "[[noreturn]] void Failure(const char *why);\n"}),
      apart=[("a.cpp", "b.cpp")])

# A macro call without a semicolon must not hide what follows it.
check("macro without semicolon",
      groups({"a.cpp": "struct W {};\nQ_DECLARE_METATYPE(W)\nnamespace {\nint hidden() { return 0; }\n}\n",
              "b.cpp": "static int hidden() { return 1; }\n"}),
      apart=[("a.cpp", "b.cpp")])

# Several variables in one declaration, an elaborated type.
check("several declarators",
      groups({"a.cpp": "struct sigaction previousTerm, previousInt;\n",
              "b.cpp": "static int previousInt = 0;\n"}),
      apart=[("a.cpp", "b.cpp")])

# Default arguments and character literals do not throw the scan off.
check("default arguments and literals",
      groups({"a.cpp": "namespace {\nint pad(int v, char c = u'-') { return v + c; }\n"
                       "int after() { return 0x1'0; }\n}\n",
              "b.cpp": "static int after() { return 2; }\n", "c.cpp": plain_b}),
      apart=[("a.cpp", "b.cpp")], together=[("a.cpp", "c.cpp")])

# A macro reaches every file after it, and a header it sets up may already have been read.
check("macros",
      groups({"a.cpp": "#define USE_KEYRING 1\n#include \"store.h\"\n", "b.cpp": plain_b}),
      alone=["a.cpp"])
check("macros undefined again",
      groups({"a.cpp": "#define LOCAL(x) (x)\nint a() { return LOCAL(1); }\n#undef LOCAL\n", "b.cpp": plain_b}),
      together=[("a.cpp", "b.cpp")])

# A using-directive reaches the files after it: only files with the same ones share a batch.
check("using-directives",
      groups({"a.cpp": "using namespace app;\n" + plain_a, "b.cpp": plain_b,
              "c.cpp": "using namespace app;\nint c() { return 3; }\n"}),
      apart=[("a.cpp", "b.cpp")], together=[("a.cpp", "c.cpp")])
check("literal namespaces",
      groups({"a.cpp": "using namespace Qt::StringLiterals;\n" + plain_a, "b.cpp": plain_b}),
      together=[("a.cpp", "b.cpp")])

# A helper named like a function a header declares could win the calls of another file.
check("shadowing a header",
      groups({"a.cpp": "namespace {\nQString label() { return {}; }\n}\n", "b.cpp": plain_b},
             headers={"api.h": "#pragma once\nnamespace app {\nQString label(int kind);\n}\n"}),
      alone=["a.cpp"])

# Objects built as the library loads keep the link's order only alone; constant data may share.
check("objects built at load",
      groups({"a.cpp": "static const bool g_ready = setUp(OPTION) == 1;\n",
              "b.cpp": "namespace {\nQHash<QString, int> g_cache;\n}\n",
              "c.cpp": "namespace x {\nconst QJsonValue kNothing{QJsonValue::Undefined};\n}\n",
              "d.cpp": "[[maybe_unused]] const int registered = std::atexit(handler);\n",
              "e.cpp": "const QString kName = QStringLiteral(\"n\");\nconst char *const kKey = \"k\";\n",
              "f.cpp": "int g_pair[2] = {-1, -1};\nstd::mutex g_mutex;\nstd::atomic<bool> g_on{false};\n"
                       "Thing *g_current = nullptr;\nconst QString kOther = u\"o\"_s;\n",
              "g.cpp": "QString describe(int kind);\nvoid run() {}\nconstexpr int kMax = 4;\n"}),
      alone=["a.cpp", "b.cpp", "c.cpp", "d.cpp"], together=[("e.cpp", "f.cpp"), ("e.cpp", "g.cpp")])

# Braces the preprocessor balances but a plain scan cannot.
check("unbalanced braces",
      groups({"a.cpp": "#ifdef X\nvoid f() {\n#else\nvoid f(int) {\n#endif\n}\n", "b.cpp": plain_b}),
      alone=["a.cpp"])

# No batch grows past its size.
many = {f"f{i}.cpp": f"int f{i}() {{ return {i}; }}\n" for i in range(5)}
got = groups(many, batch=2)
sizes = {}
for g in got.values():
    sizes[g] = sizes.get(g, 0) + 1
if max(sizes.values()) > 2 or "-" in sizes:
    failures.append(f"batch size: {got}")

for f in failures:
    print("FAIL:", f)
print(f"unity batches: {len(failures)} case(s) failed" if failures else "unity batches: every case holds")
sys.exit(1 if failures else 0)
