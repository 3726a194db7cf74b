#!/usr/bin/env python3
"""compare_reports.py: every scenario on both builds, the same reports.

Runs each scenario file under tests/scenarios/ (recursively) and each
examples/*.json with the native quorline-host and with quorline-host.exe
under wine, both with `--report -`, and requires of each pair:

- the same exit code;
- the same report, bit for bit in every number (doubles are compared by
  their bits, so -0.0 is not 0.0) and exactly in everything else, except
  at the JSON pointers the scenario lists in `windowsDiffers`; each listed
  pointer must exist in both reports (a stale entry fails);
- with no declared difference, the same bytes.

Both reports of every scenario are written under --out (native/, windows/).
Prints "N scenarios identical, M with declared differences" and exits 1
when any pair differs, 0 otherwise.

  compare_reports.py --source DIR --native-host FILE --native-module FILE
                     --windows-host FILE.exe --windows-module FILE
                     --wine-env tests/windows/wine-env.sh --prefix PREFIX
                     --out DIR [--jobs N] [--timeout SECONDS]
  compare_reports.py --self-test     the comparison's own checks
"""
import argparse
import concurrent.futures
import json
import math
import os
import struct
import subprocess
import sys


class Float:
    """A JSON number written with a fraction or exponent, kept as its double
    so that two of them compare by their bits."""

    __slots__ = ("text", "bits")

    def __init__(self, text):
        self.text = text
        self.bits = struct.pack("<d", float(text))

    def __eq__(self, other):
        return isinstance(other, Float) and self.bits == other.bits

    def __repr__(self):
        value = struct.unpack("<d", self.bits)[0]
        return "%s (%s)" % (self.text, value.hex() if math.isfinite(value) else value)


def parse_report(text):
    return json.loads(text, parse_float=Float)


def pointer_token(key):
    return key.replace("~", "~0").replace("/", "~1")


def resolve(document, pointer):
    """True when the JSON pointer names a part of the document."""
    if pointer == "":
        return True
    node = document
    for token in pointer[1:].split("/"):
        token = token.replace("~1", "/").replace("~0", "~")
        if isinstance(node, dict) and token in node:
            node = node[token]
        elif isinstance(node, list) and token.isdigit() and int(token) < len(node):
            node = node[int(token)]
        else:
            return False
    return True


def describe(value):
    text = repr(value) if isinstance(value, Float) else json.dumps(value, default=repr)
    return text if len(text) <= 120 else text[:117] + "..."


def differences(native, windows, skipped, pointer=""):
    """The pointers where the two reports differ, outside `skipped`, each
    with both values."""
    if pointer in skipped:
        return []
    if type(native) is not type(windows):
        return ["%s: native %s, windows %s" % (pointer or "/", describe(native),
                                                describe(windows))]
    if isinstance(native, dict):
        found = []
        for key in sorted(set(native) | set(windows)):
            at = pointer + "/" + pointer_token(key)
            if at in skipped:
                continue
            if key not in native or key not in windows:
                side = "native" if key not in native else "windows"
                found.append("%s: missing from the %s report" % (at, side))
            else:
                found += differences(native[key], windows[key], skipped, at)
        return found
    if isinstance(native, list):
        if len(native) != len(windows):
            return ["%s: native has %d elements, windows %d" %
                    (pointer or "/", len(native), len(windows))]
        found = []
        for index, (a, b) in enumerate(zip(native, windows)):
            found += differences(a, b, skipped, "%s/%d" % (pointer, index))
        return found
    # bool is an int in Python: the type check above keeps them apart.
    if native != windows:
        return ["%s: native %s, windows %s" % (pointer or "/", describe(native),
                                                describe(windows))]
    return []


def compare(native_run, windows_run, declared):
    """Problems of one scenario's pair of runs. Each run is (exit code,
    stdout bytes); `declared` lists the windowsDiffers pointers."""
    problems = []
    (native_code, native_text), (windows_code, windows_text) = native_run, windows_run
    if native_code != windows_code:
        problems.append("exit code: native %d, windows %d" % (native_code, windows_code))
    if not native_text and not windows_text:
        if declared:
            problems.append("windowsDiffers is declared but neither run wrote a report")
        return problems
    try:
        native = parse_report(native_text.decode("utf-8"))
        windows = parse_report(windows_text.decode("utf-8"))
    except ValueError as error:
        problems.append("a report is not JSON: %s" % error)
        return problems
    for pointer in declared:
        for side, report in (("native", native), ("windows", windows)):
            if not resolve(report, pointer):
                problems.append("windowsDiffers %s: no such part in the %s report "
                                "(a stale entry)" % (pointer, side))
    problems += differences(native, windows, set(declared))
    if not declared and not problems and native_text != windows_text:
        problems.append("the reports hold the same values but not the same bytes")
    return problems


def scenario_files(source):
    files = []
    for folder, _, names in os.walk(os.path.join(source, "tests", "scenarios")):
        files += [os.path.join(folder, n) for n in names if n.endswith(".json")]
    examples = os.path.join(source, "examples")
    if os.path.isdir(examples):
        files += [os.path.join(examples, n) for n in os.listdir(examples)
                  if n.endswith(".json")]
    return sorted(files)


def declared_differences(file):
    """The windowsDiffers pointers of a scenario file (none when it does not
    parse: both builds then have to reject it alike)."""
    try:
        with open(file, encoding="utf-8") as stream:
            doc = json.load(stream)
    except ValueError:
        return []
    return [entry.get("path", "") for entry in doc.get("windowsDiffers", [])
            if isinstance(entry, dict)]


def run(command, timeout, env=None):
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, env=env)
        return done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired as expired:
        return 124, b"", (expired.stderr or b"") + b"\n(timed out)"


def run_pair(args, file):
    native = run([args.native_host, "--module", args.native_module, "scenario",
                  file, "--report", "-"], args.timeout)
    env = dict(os.environ, QL_WINE_TIMEOUT=str(args.timeout))
    windows = run(["bash", args.wine_env, args.prefix, "run", args.windows_host,
                   "--module", args.windows_module, "scenario", file,
                   "--report", "-"], args.timeout + 30, env)
    return native, windows


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--self-test", action="store_true")
    for name in ("source", "native-host", "native-module", "windows-host",
                 "windows-module", "wine-env", "prefix", "out"):
        parser.add_argument("--" + name)
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--timeout", type=int, default=120)
    args = parser.parse_args(argv)
    if args.self_test:
        return self_test()
    missing = [name for name in ("source", "native_host", "native_module",
                                 "windows_host", "windows_module", "wine_env",
                                 "prefix", "out") if not getattr(args, name)]
    if missing:
        parser.error("missing --" + ", --".join(m.replace("_", "-") for m in missing))

    files = scenario_files(args.source)
    if not files:
        print("compare_reports: no scenario files under %s" % args.source)
        return 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        runs = list(pool.map(lambda file: run_pair(args, file), files))

    identical = declared_count = 0
    failed = []
    for file, (native, windows) in zip(files, runs):
        name = os.path.relpath(file, args.source)
        for side, result in (("native", native), ("windows", windows)):
            write(os.path.join(args.out, side, name), result[1])
        declared = declared_differences(file)
        problems = compare(native[:2], windows[:2], declared)
        if problems:
            failed.append(name)
            print("DIFFERS: %s" % name)
            for problem in problems[:20]:
                print("  %s" % problem)
            if len(problems) > 20:
                print("  ... and %d more" % (len(problems) - 20))
            for side, result in (("native", native), ("windows", windows)):
                if result[0] not in (0, 1, 3) and result[2]:
                    print("  %s stderr: %s" % (side, result[2].decode("utf-8", "replace")
                                               .strip()[-400:]))
        elif declared:
            declared_count += 1
        else:
            identical += 1
    print("%d scenarios identical, %d with declared differences%s" %
          (identical, declared_count,
           ", %d DIFFER: %s" % (len(failed), " ".join(failed)) if failed else ""))
    print("reports: %s/native and %s/windows" % (args.out, args.out))
    return 1 if failed else 0


def self_test():
    """The comparison must catch what it is there to catch."""
    base = {"activations": [{"dialogs": [{"x": 800, "y": 415}],
                             "moves": [{"to": [0.1, -0.0, 1e300]}]}],
            "exitCode": 0}

    def text(report):
        return json.dumps(report, sort_keys=True).encode()

    def variant(change):
        report = json.loads(json.dumps(base))
        change(report)
        return text(report)

    same = (0, text(base))
    # name, native run, windows run, declared pointers, whether they pass
    cases = [
        ("identical", same, same, [], True),
        ("one ulp off", same,
         (0, variant(lambda r: r["activations"][0]["moves"][0]["to"]
                     .__setitem__(0, 0.10000000000000002))), [], False),
        ("signed zero", same,
         (0, variant(lambda r: r["activations"][0]["moves"][0]["to"]
                     .__setitem__(1, 0.0))), [], False),
        ("integer for double", same,
         (0, variant(lambda r: r["activations"][0]["dialogs"][0]
                     .__setitem__("x", 800.0))), [], False),
        ("missing key", same,
         (0, variant(lambda r: r["activations"][0].pop("moves"))), [], False),
        ("declared difference", same,
         (0, variant(lambda r: r["activations"][0]["dialogs"][0]
                     .__setitem__("x", 352))),
         ["/activations/0/dialogs/0/x"], True),
        ("undeclared next to a declared one", same,
         (0, variant(lambda r: r["activations"][0]["dialogs"][0]
                     .update(x=352, y=259))),
         ["/activations/0/dialogs/0/x"], False),
        ("stale declaration", same, same, ["/activations/0/dialogs/1/x"], False),
        ("exit code", same, (1, text(base)), [], False),
        ("same values, other bytes", same,
         (0, json.dumps(base, indent=2, sort_keys=True).encode()), [], False),
        ("rejected alike on both", (2, b""), (2, b""), [], True),
        ("a report on one side only", same, (2, b""), [], False),
    ]
    failures = 0
    for name, native, windows, declared, should_pass in cases:
        problems = compare(native, windows, declared)
        if (not problems) != should_pass:
            failures += 1
            print("FAIL: %s: expected %s, got %s" %
                  (name, "no difference" if should_pass else "a difference",
                   problems or "no difference"))
        else:
            print("ok: %s%s" % (name, ": " + problems[0] if problems else ""))
    print("compare_reports self-test: %s" % ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
