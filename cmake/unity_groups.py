#!/usr/bin/env python3
"""Sorts a target's C++ sources into unity batches that cannot change what any of them means.

usage: unity_groups.py BATCH_SIZE OUT_FILE HEADER... -- SOURCE...

Writes one line per source: "<group>\t<path>", where <group> is a batch number or "-" for a file
that has to be compiled on its own. Two files never share a batch when a name one of them gives
internal linkage (anonymous namespace, static, a namespace-scope const), or that no header declares,
is declared at namespace scope by the other: together, the first one's helper could win the second one's overload
resolution without an error. A file is left alone when it defines a macro it does not undefine
(it would reach the files after it, and a header it sets up may already have been read without it),
uses a namespace other than the literal ones at file scope, gives internal linkage to a name a
header given declares at namespace scope, or builds namespace-scope objects as the library loads
(other than from literals): in a batch their order against the other files' would follow the batch,
not the link, and the address sanitizer's initialization-order check would not see across them.

The scan is lexical, not a parser: it knows this project's style (one declaration a statement, no
macros that open or close scopes) and errs on the side of keeping files apart.
"""
import re
import sys
from pathlib import Path

# Namespaces a file may use at file scope and still share a batch: they only add literal operators.
HARMLESS_USING = {
    "Qt::Literals::StringLiterals", "Qt::StringLiterals", "Qt::Literals",
    "std::chrono_literals", "std::literals", "std::string_literals", "std::literals::chrono_literals",
    "std::string_view_literals", "std::literals::string_literals",
}
KEYWORDS = {
    "const", "constexpr", "consteval", "constinit", "static", "inline", "extern", "volatile",
    "unsigned", "signed", "long", "short", "int", "char", "bool", "void", "double", "float", "auto",
    "struct", "class", "union", "enum", "typename", "template", "operator", "virtual", "explicit",
    "friend", "typedef", "using", "namespace", "noexcept", "override", "final", "decltype",
    "thread_local", "mutable", "return", "sizeof", "alignas", "concept", "requires",
}

MACRO = re.compile(r"[A-Z][A-Z0-9_]+$")
TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|[{}()\[\];=<>,*&~]|\S")


def strip(text):
    """Comments, string and character literals out; preprocessor lines returned apart."""
    out, directives = [], []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            j = i
            line = []
            while j < n:
                k = text.find("\n", j)
                k = n if k < 0 else k
                part = text[j:k]
                line.append(part.rstrip("\\"))
                j = k + 1
                if not part.endswith("\\"):
                    break
            directives.append(re.sub(r"/\*.*?\*/|//.*", "", " ".join(line)))
            out.append("\n")
            i = j
            continue
        if c == "\n":
            at_line_start = True
            out.append(c)
            i += 1
            continue
        if c in " \t":
            out.append(c)
            i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k < 0 else k
            continue
        if text.startswith("/*", i):
            k = text.find("*/", i + 2)
            i = n if k < 0 else k + 2
            out.append(" ")
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 40])
        if m:
            end = text.find(")" + m.group(1) + '"', i + m.end())
            i = n if end < 0 else end + len(m.group(1)) + 2
            out.append(" __str__ ")
            continue
        if c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                k = i
                while k > 0 and (text[k - 1].isalnum() or text[k - 1] in "_."):
                    k -= 1
                if text[k].isdigit():
                    i += 1
                    continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(" __str__ ")
            continue
        out.append(c)
        i += 1
    return "".join(out), directives


def declared_name(stmt):
    """The name a namespace-scope statement declares, or None (a definition of something declared
    elsewhere, Foo::bar, declares nothing new)."""
    toks = []
    k = 0
    while k < len(stmt):  # attributes out: [[nodiscard]], [[noreturn]]
        if stmt[k] == "[" and k + 1 < len(stmt) and stmt[k + 1] == "[":
            while k < len(stmt) and not (stmt[k] == "]" and k > 0 and stmt[k - 1] == "]"):
                k += 1
            k += 1
            continue
        toks.append(stmt[k])
        k += 1
    # Drop template parameter lists.
    while toks and toks[0] == "template":
        depth, k = 0, 1
        while k < len(toks):
            if toks[k] == "<":
                depth += 1
            elif toks[k] == ">":
                depth -= 1
                if depth == 0:
                    break
            k += 1
        toks = toks[k + 1:]
    if not toks:
        return None
    if toks[0] == "using":
        if len(toks) > 2 and toks[2] == "=":
            return toks[1]
        return toks[-1] if toks[-1] not in KEYWORDS else None  # using a::b; brings b in
    if toks[0] == "typedef":
        idents = [t for t in toks if re.match(r"[A-Za-z_]\w*$", t) and t not in KEYWORDS]
        return idents[-1] if idents else None
    if "(" not in toks or toks.index("(") > next((i for i, t in enumerate(toks) if t in ("class", "struct", "union", "enum")), len(toks)):
        for i, t in enumerate(toks):
            if t in ("class", "struct", "union", "enum"):
                rest = [x for x in toks[i + 1:] if x not in ("class", "struct", "final", "alignas")]
                if rest and re.match(r"[A-Za-z_]\w*$", rest[0]):
                    if len(rest) > 1 and rest[1] == "::":
                        return None
                    if len(rest) > 1 and (re.match(r"[A-Za-z_]\w*$", rest[1]) or rest[1] in "*&"):
                        break  # struct sigaction previous; declares a variable
                    return rest[0]
                return None
    depth = 0
    for i, t in enumerate(toks):
        if t == "<":
            depth += 1
        elif t == ">":
            depth = max(0, depth - 1)
        elif depth == 0 and t in ("(", "=", "[", "{"):
            if i == 0:
                return None
            name = toks[i - 1]
            if i >= 2 and toks[i - 2] == "operator":
                return None
            if i >= 2 and toks[i - 2] == "::":
                return None
            if t == "(" and name in ("static_assert", "Q_LOGGING_CATEGORY", "Q_DECLARE_METATYPE", "Q_DECLARE_LOGGING_CATEGORY"):
                return None
            return name if re.match(r"[A-Za-z_]\w*$", name) and name not in KEYWORDS else None
    idents = [t for t in toks if re.match(r"[A-Za-z_]\w*$", t) and t not in KEYWORDS]
    if len(toks) >= 2 and toks[-2] == "::":
        return None
    return idents[-1] if idents else None


def scan(path):
    """(internal names, all namespace-scope names, reasons to stand alone)."""
    text, directives = strip(Path(path).read_text(encoding="utf-8", errors="replace"))
    alone = []
    defined = []
    for d in directives:
        m = re.match(r"#\s*define\s+(\w+)", d)
        if m:
            defined.append(m.group(1))
        m = re.match(r"#\s*undef\s+(\w+)", d)
        if m and m.group(1) in defined:
            defined.remove(m.group(1))
    if defined:
        alone.append("defines " + ", ".join(defined))
    toks = TOKEN.findall(text)
    internal, declared = set(), set()
    using = set()
    loads = []
    stack = []  # "ns", "anon" or "block"
    unbalanced = False
    stmt = []
    after = []  # what the statement holds once the outermost block closes
    paren = 0
    i = 0
    while i < len(toks):
        t = toks[i]
        in_ns = all(s != "block" for s in stack)
        if not in_ns:
            if t == "{":
                stack.append("block")
            elif t == "}":
                stack.pop()
                if all(s != "block" for s in stack):
                    stmt = after
            i += 1
            continue
        if t == "(":
            paren += 1
        elif t == ")":
            paren = max(0, paren - 1)
        if paren == 0 and not stmt and MACRO.match(t) and i + 1 < len(toks) and toks[i + 1] == "(":
            # A macro at namespace scope, often without a semicolon: Q_DECLARE_METATYPE(T).
            depth, k = 0, i + 1
            while k < len(toks):
                depth += {"(": 1, ")": -1}.get(toks[k], 0)
                if depth == 0:
                    break
                k += 1
            args = [x for x in toks[i + 2:k] if re.match(r"[A-Za-z_]\w*$", x)]
            if t.startswith("Q_GLOBAL_STATIC") and len(args) >= 2:
                internal.add(args[-1] if t == "Q_GLOBAL_STATIC" else args[1])
                declared.add(args[-1] if t == "Q_GLOBAL_STATIC" else args[1])
            elif t == "Q_LOGGING_CATEGORY" and args:
                declared.add(args[0])
            if t not in INIT_FREE_MACROS:
                loads.append(t + "(...)")
            i = k + 1
            if i < len(toks) and toks[i] == ";":
                i += 1
            continue
        if paren == 0 and t == "{":
            if stmt[:1] == ["namespace"] or stmt[:2] == ["inline", "namespace"]:
                named = [x for x in stmt if x not in ("inline", "namespace")]
                stack.append("ns" if named else "anon")
                stmt = []
            elif stmt[:1] == ["extern"] and len(stmt) <= 2:
                stack.append("ns")
                stmt = []
            else:
                record(stmt, stack, internal, declared, loads, braced=True)
                stack.append("block")
                # After a class body or a braced initializer declarators may follow (struct {...} x;),
                # after a function body a new statement starts.
                head = stmt[:stmt.index("(")] if "(" in stmt else stmt
                aggregate = "=" in head or any(k in head for k in ("class", "struct", "union", "enum"))
                after = ["__body__"] if aggregate else []
                stmt = []
            i += 1
            continue
        if paren == 0 and t == "}":
            if stack:
                stack.pop()
            else:
                unbalanced = True
            stmt = []
            i += 1
            continue
        if paren == 0 and t == ";":
            if stmt and stmt[0] == "__body__":
                pass
            elif stmt[:2] == ["using", "namespace"]:
                used = "".join(stmt[2:])
                if used not in HARMLESS_USING:
                    if stack:
                        alone.append("uses namespace " + used + " inside a namespace")
                    else:
                        using.add(used)
            else:
                record(stmt, stack, internal, declared, loads)
            stmt = []
            i += 1
            continue
        stmt.append(t)
        i += 1
    if loads:
        alone.append("builds objects as it loads: " + "; ".join(loads[:3]))
    if stack or unbalanced:
        alone.append("its braces do not balance outside the preprocessor's view")
    return internal, declared, alone, frozenset(using)


# What a namespace-scope object may be built from and still do nothing when the library loads but
# fill in constant data: literals, the Qt literal makers, and types without constructors.
LITERAL_MAKERS = {
    "QStringLiteral", "QByteArrayLiteral", "QLatin1String", "QLatin1StringView", "QLatin1Char",
    "QStringView", "QByteArrayView", "QChar", "u", "U", "L", "u8", "_s", "_ba", "_L1", "__str__",
    "true", "false", "nullptr",
}
PLAIN_TYPES = {
    "bool", "char", "char8_t", "char16_t", "char32_t", "wchar_t", "short", "int", "long", "unsigned",
    "signed", "float", "double", "size_t", "ssize_t", "qint8", "quint8", "qint16", "quint16", "qint32",
    "quint32", "qint64", "quint64", "qsizetype", "quintptr", "qreal", "uint", "ushort", "ulong",
    "int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t",
    "intptr_t", "uintptr_t", "std", "const", "volatile", "static", "inline", "thread_local", "extern",
    # built at compile time
    "mutex", "atomic", "atomic_flag", "once_flag", "<", ">", "[", "]",
}
INIT_FREE_MACROS = {"Q_DECLARE_METATYPE", "Q_LOGGING_CATEGORY", "Q_DECLARE_LOGGING_CATEGORY",
                    "Q_GLOBAL_STATIC", "Q_GLOBAL_STATIC_WITH_ARGS", "Q_DECLARE_TYPEINFO",
                    "Q_DECLARE_OPERATORS_FOR_FLAGS", "Q_DECLARE_FLAGS", "Q_NAMESPACE", "Q_ENUM_NS"}


def runs_at_load(stmt, braced):
    """Whether a namespace-scope statement defines an object whose construction (or destruction at
    exit) may do something: such objects keep the order the link gives them only alone."""
    toks = [t for t in stmt if t not in ("[", "]")] if stmt[:1] == ["["] else list(stmt)
    if not toks or toks[0] in ("template", "using", "typedef", "namespace", "friend", "static_assert"):
        return False
    if any(k in toks for k in ("constexpr", "constinit", "class", "struct", "union", "enum", "operator")):
        return False
    eq = toks.index("=") if "=" in toks else None
    paren = toks.index("(") if "(" in toks else None
    head = toks[:eq] if eq is not None else toks
    if paren is not None and (eq is None or paren < eq):
        inside = toks[paren + 1:]
        if braced or not any(t == "__str__" or t[:1].isdigit() for t in inside):
            return False  # a function, declared or defined
        init = inside  # T x("...") or T x(3)
        head = toks[:paren]
    elif eq is not None:
        init = toks[eq + 1:]
    else:
        init = None
    if "extern" in head and init is None and not braced:
        return False
    if "[" in head:
        head = head[:head.index("[")]  # int pairs[2]: the array's size aside
    plain = all(t in PLAIN_TYPES or t in ("*", "&", "::") or t[:1].isdigit() for t in head[:-1]) or "*" in head
    if braced:
        return not plain
    if init is None:
        return not plain
    for k, t in enumerate(init):
        if re.match(r"[A-Za-z_]\w*$", t) and t not in LITERAL_MAKERS and k + 1 < len(init) and init[k + 1] == "(":
            return True  # a call
    if plain:
        return False
    # An object of a class type: only when it is made from a literal.
    return not (init and (init[0] in LITERAL_MAKERS or init[0] == "__str__"))


def record(stmt, stack, internal, declared, loads=None, braced=False):
    if not stmt or stmt[0] == "__body__":
        return
    if loads is not None and all(s != "block" for s in stack) and runs_at_load(stmt, braced):
        loads.append(" ".join(stmt[:6]))
    names = []
    paren_at = stmt.index("(") if "(" in stmt else len(stmt)
    if "=" in stmt:
        paren_at = min(paren_at, stmt.index("="))
    if "," in stmt[:paren_at] and not any(k in stmt for k in ("template", "using", "typedef")):
        # int a, b = 2; one declaration of several variables
        part, depth = [], 0
        for t in stmt + [","]:
            depth += {"<": 1, ">": -1, "(": 1, ")": -1, "{": 1, "}": -1}.get(t, 0)
            if t == "," and depth == 0:
                head = part if not names else stmt[:1] + part
                names.append(declared_name(head))
                part = []
            else:
                part.append(t)
    else:
        names.append(declared_name(stmt))
    for name in filter(None, names):
        add(name, stmt, stack, internal, declared)


def add(name, stmt, stack, internal, declared):
    declared.add(name)
    anon = "anon" in stack
    is_function = "(" in stmt and "=" not in stmt[:stmt.index("(")]
    static = "static" in stmt
    const_var = (not is_function and ("const" in stmt or "constexpr" in stmt)
                 and "extern" not in stmt and "inline" not in stmt)
    if anon or static or const_var:
        internal.add(name)


def header_names(headers):
    names = set()
    for h in headers:
        _, declared, _, _ = scan(h)
        names |= declared
    return names


def main(argv):
    batch = int(argv[1])
    out = Path(argv[2])
    headers = argv[3:argv.index("--")]
    sources = argv[argv.index("--") + 1:]
    public = header_names(headers)
    info = {}
    for s in sources:
        internal, declared, alone, using = scan(s)
        shadowing = sorted(internal & public)
        if shadowing:
            alone.append("shadows " + ", ".join(shadowing[:5]))
        info[s] = (internal, declared, alone, using)
    # A file's using-directives reach the files after it: a batch holds files with the same ones.
    groups = []  # [files, internal, declared, using]
    lines = []
    for s in sources:
        internal, declared, alone, using = info[s]
        if alone:
            lines.append(f"-\t{s}\t{'; '.join(alone)}")
            continue
        for g, (files, g_internal, g_declared, g_using) in enumerate(groups):
            if (len(files) < batch and g_using == using and not (internal & g_declared)
                    and not (g_internal & declared) and not ((declared - public) & g_declared)):
                files.append(s)
                g_internal |= internal
                g_declared |= declared
                lines.append(f"{g}\t{s}")
                break
        else:
            groups.append([[s], set(internal), set(declared), using])
            lines.append(f"{len(groups) - 1}\t{s}")
    text = "\n".join(lines) + "\n"
    if not out.exists() or out.read_text() != text:
        out.write_text(text)


if __name__ == "__main__":
    main(sys.argv)
