#!/usr/bin/env python3
"""Writes the thunks of the test-only fbclient.dll bridge.

Usage: make-fbclient-bridge.py HEADER OUTPUT.cc

HEADER is the Firebird client's IdlFbInterfaces.h (Debian's firebird-dev
installs it as /usr/include/firebird/IdlFbInterfaces.h). For every interface
it declares, and every method of it, OUTPUT.cc gets:

  - a forward thunk (the Windows convention, FBBRIDGE_WINDOWS_CALL) that a
    Windows caller reaches through a forward proxy, and that calls the Linux
    object;
  - a reverse thunk (the Linux convention) that the Linux client reaches
    through a reverse proxy, and that calls the Windows object;
  - the interface's description (fbbridge::Interface: parent, version, the
    two thunk tables), which testing/windows/fbclient_bridge/proxies.cc
    uses to make proxies.

Interface pointers among the arguments and results are converted to the
other side's view (fbbridge::ToLinux, fbbridge::ToWindows); everything else
passes unchanged: pointers, and the scalar types of BY_VALUE, on which the
two conventions agree at either word size (a structure passed or returned
by value would not be, on 32-bit: the generator refuses the header then).
The same file serves the 64-bit and the 32-bit bridge: the convention is
the build's FBBRIDGE_WINDOWS_CALL. A method called on an object whose table
is older than the method reports the client's "interface version too old"
error in its status argument, when it has one, and returns zero.

The generated file asserts at compile time that each method sits where the
generator counted it in the header's own tables.
"""

import re
import sys

# Methods that, in the client, release the object when they succeed (the
# caller releases it only when they fail): when one succeeds, the Windows
# side holds one reference fewer through the proxy (fbbridge::Released). The
# thunk holds a reference of its own across the call, whose release tells
# whether the object is gone. A method listed here that releases nothing
# would only leave its proxy alive longer.
RELEASE_ON_SUCCESS = {
    ("IAttachment", "detach"), ("IAttachment", "dropDatabase"),
    ("ITransaction", "commit"), ("ITransaction", "rollback"),
    ("ITransaction", "disconnect"),
    ("IResultSet", "close"),
    ("IStatement", "free"),
    ("IBlob", "close"), ("IBlob", "cancel"),
    ("IEvents", "cancel"),
    ("IRequest", "free"),
    ("IService", "detach"),
}

# The types passed or returned by value that the thunks pass on unchanged.
BY_VALUE = {"void", "int", "const int", "unsigned", "unsigned char", "FB_BOOLEAN",
            "ISC_DATE", "ISC_TIME", "ISC_INT64", "ISC_UINT64"}


class Method:
    def __init__(self, interface, name, result, self_type, params):
        self.interface = interface  # the interface that declares it
        self.name = name
        self.result = result
        self.self_type = self_type
        self.params = params  # [(type, name)]
        self.since = None  # the table version that has it
        self.slot = None  # index among all methods of the declaring interface


class Interface:
    def __init__(self, name, parent):
        self.name = name
        self.parent = parent
        self.version = None
        self.methods = []  # declared here

    def all_methods(self):
        inherited = self.parent.all_methods() if self.parent else []
        return inherited + self.methods


def parse(text):
    end = text.find("IVersionedBaseImpl")  # the implementation helpers follow
    if end < 0:
        sys.exit("make-fbclient-bridge: no IVersionedBaseImpl in the header")
    text = text[:end]
    starts = list(re.finditer(r"^\tclass (I\w+)(?: : public (I\w+))?\n\t\{", text, re.M))
    interfaces = {}
    order = []
    for i, start in enumerate(starts):
        body = text[start.end(): starts[i + 1].start() if i + 1 < len(starts) else len(text)]
        name, parent = start.group(1), start.group(2)
        if parent is not None and parent not in interfaces:
            sys.exit(f"make-fbclient-bridge: {name} derives from unknown {parent}")
        interface = Interface(name, interfaces.get(parent))
        version = re.search(r"static const unsigned VERSION = (\d+);", body)
        if not version:
            sys.exit(f"make-fbclient-bridge: {name} has no VERSION")
        interface.version = int(version.group(1))
        table = re.search(r"struct VTable\b[^{]*\{(.*?)\n\t\t\};", body, re.S)
        if not table:
            sys.exit(f"make-fbclient-bridge: {name} has no VTable")
        for line in table.group(1).splitlines():
            line = line.strip()
            if not line or line.startswith("void* cloopDummy") or line.startswith("uintptr_t version"):
                continue
            m = re.fullmatch(r"(.+?) \(CLOOP_CARG \*(\w+)\)\((.*)\) throw\(\);", line)
            if not m:
                sys.exit(f"make-fbclient-bridge: cannot read this method of {name}: {line}")
            result, method_name, params = m.groups()
            params = [p.strip() for p in params.split(",")]
            self_type = params[0].rsplit(" ", 1)[0]
            typed = []
            for p in params[1:]:
                ptype, pname = re.fullmatch(r"(.+?)\s*\b(\w+)", p).groups()
                typed.append((ptype.strip(), pname))
            for ctype in [result.strip()] + [t for t, _ in typed]:
                if not ctype.endswith("*") and ctype not in BY_VALUE:
                    sys.exit(f"make-fbclient-bridge: {name}::{method_name} passes {ctype} by value, "
                             "which the thunks do not know how to convert")
            interface.methods.append(Method(interface, method_name, result.strip(), self_type, typed))
        # The version each method came with: the guard of its caller in the
        # header ("if (cloopVTable->version < N)"), or else the interface's
        # first version (its parent's plus one).
        first = interface.parent.version + 1 if interface.parent else 1
        guards = {}
        for chunk in re.split(r"\n\t\t(?=[^\t{}\n])", body):
            call = re.search(r"cloopVTable\)->(\w+)\(this", chunk)
            if call:
                guard = re.search(r"cloopVTable->version < (\d+)", chunk)
                guards[call.group(1)] = int(guard.group(1)) if guard else first
        inherited = len(interface.parent.all_methods()) if interface.parent else 0
        for k, method in enumerate(interface.methods):
            method.since = guards.get(method.name, first)
            method.slot = inherited + k
        interfaces[name] = interface
        order.append(interface)
    return order, interfaces


def interface_of(ctype, interfaces):
    """The interface a parameter or result type points to (one level), or None."""
    m = re.fullmatch(r"(?:const )?(I\w+)\*", ctype)
    return interfaces.get(m.group(1)) if m else None


def desc(interface):
    return f"desc_{interface.name}"


def status_param(method, interfaces):
    for ptype, pname in method.params:
        if interface_of(ptype, interfaces) is interfaces["IStatus"]:
            return pname
    return None


def forward_thunk(method, interfaces):
    """Called by Windows on a forward proxy; calls the Linux object."""
    i = method.interface.name
    const = "const " if method.self_type.startswith("const ") else ""
    params = ", ".join([f"{method.self_type} self"] + [f"{t} {n}" for t, n in method.params])
    out = [f"// {i}::{method.name}, Windows calling Linux",
           f"{method.result} FBBRIDGE_WINDOWS_CALL fwd_{i}_{method.name}({params}) {{",
           f"  {const}{i}* fbb_target = static_cast<{const}{i}*>(fbbridge::Target(self));"]
    status = status_param(method, interfaces)
    fail = "return;" if method.result == "void" else "return {};"
    out.append(f"  if (fbbridge::TableVersion(fbb_target) < {method.since}) {{")
    if status:
        out.append(f"    fbbridge::SetVersionError(fbbridge::ToLinux({status}, {desc(interfaces['IStatus'])}), "
                   f"\"{i}\", fbbridge::TableVersion(fbb_target), {method.since});")
    out.append(f"    {fail}")
    out.append("  }")
    key = (i, method.name)
    releases = key in RELEASE_ON_SUCCESS and status is not None
    if releases:
        # The status as the client sees it, asked afterwards whether the
        # call succeeded.
        out.append(f"  IStatus* fbb_status = fbbridge::ToLinuxAs({status}, {desc(interfaces['IStatus'])});")
    args = ["fbb_target"]
    for ptype, pname in method.params:
        target_interface = interface_of(ptype, interfaces)
        if releases and pname == status:
            args.append("fbb_status")
        elif target_interface:
            args.append(f"fbbridge::ToLinuxAs({pname}, {desc(target_interface)})")
        else:
            args.append(pname)
    call = f"static_cast<{i}::VTable*>(fbb_target->cloopVTable)->{method.name}({', '.join(args)})"
    if key == ("IReferenceCounted", "addRef"):
        out += [f"  {call};", "  fbbridge::Retained(self);", "}"]
        return out
    if key == ("IReferenceCounted", "release"):
        out += ["  const auto fbb_handouts = fbbridge::Handouts(self);",
                f"  const int fbb_count = {call};",
                "  fbbridge::Released(self, fbb_count, fbb_handouts);",
                "  return fbb_count;", "}"]
        return out
    if key == ("IDisposable", "dispose"):
        out += ["  const auto fbb_handouts = fbbridge::Handouts(self);",
                f"  {call};",
                "  fbbridge::Forget(self, fbb_handouts);", "}"]
        return out
    if releases:
        # A reference of the bridge's own across the call: its release
        # says what is left of the object afterwards.
        out += ["  const auto fbb_handouts = fbbridge::Handouts(self);",
                "  fbb_target->addRef();"]
    result_interface = interface_of(method.result, interfaces)
    if method.result == "void":
        out.append(f"  {call};")
    else:
        out.append(f"  {method.result} fbb_result = {call};")
    if releases:
        out += ["  const int fbb_count = fbb_target->release();",
                "  if (!fbbridge::Failed(fbb_status)) fbbridge::Released(self, fbb_count, fbb_handouts);"]
    if result_interface:
        out.append(f"  return fbbridge::ToWindowsAs(fbb_result, {desc(result_interface)}, /*reference=*/true);")
    elif method.result != "void":
        out.append("  return fbb_result;")
    out.append("}")
    return out


def reverse_thunk(method, interfaces):
    """Called by Linux on a reverse proxy; calls the Windows object."""
    i = method.interface.name
    const = "const " if method.self_type.startswith("const ") else ""
    params = ", ".join([f"{method.self_type} self"] + [f"{t} {n}" for t, n in method.params])
    types = ", ".join([method.self_type] + [t for t, _ in method.params])
    out = [f"// {i}::{method.name}, Linux calling Windows",
           f"{method.result} rev_{i}_{method.name}({params}) {{",
           f"  {const}{i}* fbb_target = static_cast<{const}{i}*>(fbbridge::Target(self));"]
    status = status_param(method, interfaces)
    fail = "return;" if method.result == "void" else "return {};"
    out.append(f"  if (fbbridge::TableVersion(fbb_target) < {method.since}) {{")
    if status:
        out.append(f"    fbbridge::SetVersionError({status}, \"{i}\", fbbridge::TableVersion(fbb_target), "
                   f"{method.since});")
    out.append(f"    {fail}")
    out.append("  }")
    out.append(f"  typedef {method.result} (FBBRIDGE_WINDOWS_CALL *FbbFunction)({types});")
    out.append(f"  const auto fbb_function = reinterpret_cast<FbbFunction>(fbbridge::TableSlot(fbb_target, {method.slot}));")
    args = ["fbb_target"]
    for ptype, pname in method.params:
        target_interface = interface_of(ptype, interfaces)
        args.append(f"fbbridge::ToWindowsAs({pname}, {desc(target_interface)})" if target_interface else pname)
    call = f"fbb_function({', '.join(args)})"
    key = (i, method.name)
    if key == ("IReferenceCounted", "release"):
        out += ["  const auto fbb_handouts = fbbridge::Handouts(self);",
                f"  const int fbb_count = {call};",
                "  if (fbb_count == 0) fbbridge::Forget(self, fbb_handouts);",
                "  return fbb_count;", "}"]
        return out
    if key == ("IDisposable", "dispose"):
        out += ["  const auto fbb_handouts = fbbridge::Handouts(self);",
                f"  {call};",
                "  fbbridge::Forget(self, fbb_handouts);", "}"]
        return out
    result_interface = interface_of(method.result, interfaces)
    if method.result == "void":
        out.append(f"  {call};")
    elif result_interface:
        out.append(f"  return fbbridge::ToLinuxAs({call}, {desc(result_interface)});")
    else:
        out.append(f"  return {call};")
    out.append("}")
    return out


def generate(order, interfaces, header):
    out = [
        f"// Generated by scripts/windows/make-fbclient-bridge.py from {header}: do not edit.",
        "// The thunks and interface descriptions of the test-only fbclient.dll bridge",
        "// (see testing/windows/fbclient_bridge/proxies.h).",
        "#include <firebird/Interface.h>",
        "",
        "#include <cstddef>",
        "",
        "#include \"proxies.h\"",
        "",
        "namespace Firebird {",
        "namespace {",
        "",
    ]
    for interface in order:
        out.append(f"extern const fbbridge::Interface {desc(interface)};")
    out.append("")
    opaque = []
    for interface in order:
        for method in interface.methods:
            for ptype, pname in method.params:
                if re.fullmatch(r"(?:const )?I\w+\*\*+", ptype):
                    opaque.append(f"{interface.name}::{method.name}({pname})")
            out += [f"static_assert(offsetof({interface.name}::VTable, {method.name}) == "
                    f"(2 + {method.slot}) * sizeof(void*));"]
            out += forward_thunk(method, interfaces)
            out += reverse_thunk(method, interfaces)
            out.append("")
    for interface in order:
        methods = interface.all_methods()
        for direction in ("fwd", "rev"):
            entries = "".join(
                f"\n    reinterpret_cast<void*>(&{direction}_{m.interface.name}_{m.name})," for m in methods)
            out.append(f"void* const {direction}_table_{interface.name}[] = {{{entries or ' nullptr'}\n}};")
        parent = f"&{desc(interface.parent)}" if interface.parent else "nullptr"
        counted = "true" if any(m.interface.name == "IReferenceCounted" for m in methods) else "false"
        out.append(f"const fbbridge::Interface {desc(interface)} = {{\"{interface.name}\", {parent}, "
                   f"{interface.version}, {len(methods)}, {counted}, fwd_table_{interface.name}, "
                   f"rev_table_{interface.name}}};")
        out.append("")
    out += ["}  // namespace", "}  // namespace Firebird", "",
            "namespace fbbridge {",
            "const Interface& MasterInterface() { return Firebird::desc_IMaster; }",
            "}  // namespace fbbridge", ""]
    if opaque:
        out.insert(3, "// Passed unconverted (arrays of interface pointers, which no client-side")
        out.insert(4, "// caller passes): " + ", ".join(opaque) + ".")
    return "\n".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make-fbclient-bridge.py HEADER OUTPUT.cc")
    header, output = sys.argv[1], sys.argv[2]
    with open(header, encoding="utf-8") as f:
        order, interfaces = parse(f.read())
    for needed in ("IVersioned", "IReferenceCounted", "IDisposable", "IStatus", "IMaster"):
        if needed not in interfaces:
            sys.exit(f"make-fbclient-bridge: the header declares no {needed}")
    text = generate(order, interfaces, header)
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)
    methods = sum(len(i.methods) for i in order)
    print(f"make-fbclient-bridge: {len(order)} interfaces, {methods} methods", file=sys.stderr)


if __name__ == "__main__":
    main()
